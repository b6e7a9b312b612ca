// SPDX-License-Identifier: MIT
#include "gui/application.h"

#include <QAccessibleWidget>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTranslator>

namespace gui {

namespace {

// Debian's fonts-wine package ships a font with Tahoma's metrics in the data
// folders, outside fontconfig's; with it the forms look as designed. Without
// it fontconfig substitutes another font for Tahoma.
constexpr const char* tahoma_compatible = "wine/fonts/tahoma.ttf";

// A form is a frame to assistive tools, named by its caption; Qt would make
// a plain top-level widget a client area without a name.
QAccessibleInterface* form_accessible(const QString& class_name, QObject* object) {
  auto* form = dynamic_cast<Form*>(object);
  if (class_name == QLatin1String("QWidget") && form && form->isWindow()) {
    return new QAccessibleWidget(form, QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

Application* Application::instance_ = nullptr;

QString title_from_path(const QString& path) {
  QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString message_text(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

void handle_exception(const std::exception& e) noexcept {
  if (Application* app = Application::instance()) app->show_exception(e);
}

Application::Application(int& argc, char** argv) : qt_(argc, argv) { instance_ = this; }

Application::~Application() {
  forms_.clear();
  instance_ = nullptr;
}

void Application::initialize() {
  title_ = title_from_path(QCoreApplication::applicationFilePath());
  QCoreApplication::setApplicationName(QStringLiteral(HOF_NAME));
  QCoreApplication::setApplicationVersion(QStringLiteral(HOF_VERSION));
  // Desktops match the windows to the desktop entry of this name, and so to
  // its icon (on X11 also through StartupWMClass, the application's name).
  QGuiApplication::setDesktopFileName(QStringLiteral(HOF_APP_ID));

  // The interface is German, Qt's own texts too (the edit fields' context
  // menu), whatever the user's language.
  auto* qt_texts = new QTranslator(&qt_);
  if (qt_texts->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qt_texts);
  }
  QAccessible::installFactory(form_accessible);

  QIcon icon;
  const QDir icons(QStringLiteral(":/MAINICON"));
  for (const QString& file : icons.entryList({QStringLiteral("*.png")}, QDir::Files)) {
    icon.addFile(icons.filePath(file));
  }
  QApplication::setWindowIcon(icon);

  const QString font =
      QStandardPaths::locate(QStandardPaths::GenericDataLocation, QString::fromLatin1(tahoma_compatible));
  if (!font.isEmpty()) QFontDatabase::addApplicationFont(font);
}

int Application::run() {
  if (!forms_.empty()) forms_.front()->show();
  return QApplication::exec();
}

void Application::show_exception(const std::exception& e) {
  // The box is modal for the whole application. When it closes, the window
  // behind it is active again with the focus on the control that had it;
  // not every window system does that by itself.
  const QPointer<QWidget> window = QApplication::activeWindow();
  {
    QMessageBox box(QMessageBox::Critical, title_, QString(), QMessageBox::Ok, window);
    // A message quotes what the user typed: shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(message_text(QString::fromUtf8(e.what())));
    box.exec();
  }
  if (window) window->activateWindow();
}

}  // namespace gui
