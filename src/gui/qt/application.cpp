// SPDX-License-Identifier: MIT
// The application over Qt Widgets.
//
// Besides the core's title and forms it gives the program its icon (the
// PNGs under the resource prefix ":/MAINICON"), its name and version, and
// the Tahoma-compatible font where one is installed. For the desktop it
// names the program's desktop entry, shows Qt's own texts in German, and
// presents each form to assistive tools as a frame named by its caption.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTranslator>

#include "gui/backend.h"
#include "gui/qt/native.h"
#include "gui/qt/start.h"
#include "gui/qt/text.h"

namespace gui {

namespace {

// Debian's fonts-wine package ships a font with Tahoma's metrics in the data
// folders, outside fontconfig's; with it the forms look as designed. Without
// it fontconfig substitutes another font for Tahoma.
constexpr const char* tahoma_compatible = "wine/fonts/tahoma.ttf";

using qt::q;

class QtApp final : public AppBackend {
 public:
  explicit QtApp(const Start& start) : qt_(start.argc, start.argv) {}

  void initialize() override;
  std::u16string program_path() const override {
    return QCoreApplication::applicationFilePath().toStdU16String();
  }
  int run(FormBackend& main) override {
    main.show();
    return QApplication::exec();
  }
  void show_error(FormBackend* main, const std::u16string& title, const std::u16string& text) override;

 private:
  QApplication qt_;
};

void QtApp::initialize() {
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
  QAccessible::installFactory(qt::form_accessible);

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

void QtApp::show_error(FormBackend* main, const std::u16string& title, const std::u16string& text) {
  // The box is modal for the whole application and owned by the active
  // window, or the main form when none is active. When it closes, the window
  // behind it is active again with the focus on the control that had it; not
  // every window system does that by itself.
  QPointer<QWidget> window = QApplication::activeWindow();
  if (!window && main) window = qt::window_of(*main);
  {
    QMessageBox box(QMessageBox::Critical, q(title), QString(), QMessageBox::Ok, window);
    // A message quotes what the user typed: shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(q(text));
    box.exec();
  }
  if (window) window->activateWindow();
}

}  // namespace

std::unique_ptr<AppBackend> make_app_backend(const Start& start) { return std::make_unique<QtApp>(start); }

std::u16string to_lower(std::u16string_view s) { return q(s).toLower().toStdU16String(); }

std::u16string from_utf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdU16String();
}

}  // namespace gui
