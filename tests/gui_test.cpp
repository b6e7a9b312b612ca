// The main window through real key and mouse events on Qt's offscreen
// platform: its layout, the points it takes and refuses, the error box, the
// default button, focus, selection and tab order.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "gui/application.h"
#include "uGUI.h"

namespace {

const QString header = QStringLiteral("********HALL OF FAME*********");

QString ranking() { return QString::fromStdU16String(h1->ausgeben()); }

// What an error box showed, read while it was open.
struct Box {
  bool shown = false;
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  qsizetype button_count = 0;
  bool modal = false;
  Qt::TextFormat format = Qt::AutoText;
  QString edit2_while_shown;
};

// Runs action, which may open a modal box; the box is read, sent a key
// meant for the window behind it, and closed with its OK button.
Box with_box(const std::function<void()>& action) {
  Box box;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!mb || !mb->isVisible()) return;
    poll.stop();
    box.shown = true;
    box.text = mb->text();
    box.title = mb->windowTitle();
    box.icon = mb->icon();
    box.modal = mb->isModal();
    box.format = mb->textFormat();
    box.buttons = mb->standardButtons();
    box.button_count = mb->buttons().size();
    // The window takes no input now: a key from the window system for the
    // form (which has the focus in Edit2) is not delivered.
    QTest::keyClick(Form1->windowHandle(), Qt::Key_9);
    box.edit2_while_shown = Form1->Edit2->text();
    QTest::mouseClick(mb->button(QMessageBox::Ok), Qt::LeftButton);
  });
  poll.start();
  action();
  poll.stop();
  return box;
}

// Types text into an empty field. A tab cannot be typed into a field (it
// moves the focus), and Qt Test types ASCII only: such text is pasted.
void enter_text(QLineEdit* edit, const QString& text) {
  edit->clear();
  const bool typeable = std::all_of(text.begin(), text.end(),
                                    [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
  if (typeable) {
    QTest::keyClicks(edit, text);
  } else {
    edit->insert(text);
  }
}

void type_score(const QString& name, const QString& points) {
  enter_text(Form1->Edit1, name);
  enter_text(Form1->Edit2, points);
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TForm1> form;

 private slots:
  void init() {
    form = gui::build_form<TForm1>();
    Form1 = form.get();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
  }

  void cleanup() {
    Form1 = nullptr;
    form.reset();
  }

  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text");
    QTest::newRow("Edit1") << "Edit1" << "QLineEdit" << QRect(384, 24, 185, 21) << "Edit1";
    QTest::newRow("Label1") << "Label1" << "QLabel" << QRect(309, 27, 69, 13) << "Name Spieler: ";
    QTest::newRow("Label2") << "Label2" << "QLabel" << QRect(336, 61, 33, 13) << "Punkte";
    QTest::newRow("Edit2") << "Edit2" << "QLineEdit" << QRect(384, 58, 185, 21) << "Edit1";
    QTest::newRow("Button1") << "Button1" << "QPushButton" << QRect(336, 104, 129, 33)
                             << "Button1";
    QTest::newRow("Memo1") << "Memo1" << "QPlainTextEdit" << QRect(16, 8, 209, 305) << "Memo1";
  }

  // Each control's kind, place, size and text, and no text clipped: a label
  // is as large as its text needs, with its left and top kept.
  void controls() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, rect);
    QFETCH(QString, text);
    auto* w = form->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget(), form.get());
    QCOMPARE(w->metaObject()->className(), kind);
    QCOMPARE(QFontInfo(w->font()).pixelSize(), 11);

    const QFontMetrics fm(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
      QCOMPARE(label->text(), text);
      QCOMPARE(label->pos(), rect.topLeft());
      QVERIFY2(label->width() >= fm.horizontalAdvance(text) && label->height() >= fm.height(),
               qPrintable(QStringLiteral("%1 is %2x%3").arg(text).arg(label->width()).arg(label->height())));
      return;
    }
    QCOMPARE(w->geometry(), rect);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      QCOMPARE(edit->text(), text);
      QVERIFY(edit->sizeHint().height() <= rect.height() + 2);
      QVERIFY(fm.horizontalAdvance(text) < edit->width() - 8);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      QCOMPARE(button->text(), text);
      QVERIFY(fm.horizontalAdvance(text) < button->width() - 8);
      QVERIFY(fm.height() < button->height() - 8);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
      QCOMPARE(memo->toPlainText(), text);
    }
  }

  void form_and_memo() {
    QStringList declared;
    for (QObject* o : form->children()) {
      if (o->isWidgetType()) declared << o->objectName();
    }
    QCOMPARE(declared, QStringList({"Edit1", "Label1", "Label2", "Edit2", "Button1", "Memo1"}));

    QCOMPARE(form->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form->size(), QSize(583, 332));
    QCOMPARE(QFontInfo(form->font()).family(), QStringLiteral("Tahoma"));
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->backgroundRole(), QPalette::Button);
    QVERIFY(form->autoFillBackground());
    QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(form->windowFlags() & Qt::WindowSystemMenuHint);
    QCOMPARE(form->minimumSize(), QSize(0, 0));
    QCOMPARE(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(form->default_button(), form->Button1);
    QVERIFY(form->Button1->isDefault());

    QCOMPARE(form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form->Memo1->wordWrapMode(), QTextOption::WordWrap);
    QCOMPARE(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!form->Memo1->isReadOnly());
  }

  // Qt scales the whole layout with its font by the device pixel ratio: the
  // test runs once at scale 1 and once with QT_SCALE_FACTOR=2.
  void scales() {
    const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    QCOMPARE(form->devicePixelRatioF(), scale);
    const QPixmap shot = form->grab();
    QCOMPARE(shot.size(), QSize(583, 332) * scale);
    QCOMPARE(QFontInfo(form->Edit1->font()).pixelSize(), 11);
  }

  void application() {
    const auto* app = gui::Application::instance();
    QVERIFY(app);
    QCOMPARE(app->title(), gui::title_from_path(QCoreApplication::applicationFilePath()));
    QCOMPARE(app->title(), QStringLiteral("gui_test"));
    QVERIFY(app->main_form_on_taskbar());
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("ruhmeshalle"));
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    for (int s : {16, 24, 32, 48, 256}) QVERIFY2(sizes.contains(QSize(s, s)), qPrintable(QString::number(s)));
    QCOMPARE(form->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
  }

  void keepsPlacesWhenResized() {
    QList<QRect> before;
    for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) before << w->geometry();
    for (QSize s : {QSize(900, 640), QSize(300, 150)}) {
      form->resize(s);
      QCOMPARE(form->size(), s);
      QList<QRect> after;
      for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) after << w->geometry();
      QCOMPARE(after, before);
    }
  }

  void opensWithEdit1Selected() {
    QCOMPARE(QApplication::focusWidget(), form->Edit1);
    QCOMPARE(form->Edit1->selectedText(), QStringLiteral("Edit1"));
    QTest::keyClicks(form->Edit1, "Anna");
    QCOMPARE(form->Edit1->text(), QStringLiteral("Anna"));
  }

  void accepted_data() {
    QTest::addColumn<QString>("points");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "42" << 42;
    QTest::newRow("blank then 42") << " 42" << 42;
    QTest::newRow("minus seven") << "-7" << -7;
    QTest::newRow("plus") << "+5" << 5;
    QTest::newRow("leading zeros") << "0042" << 42;
    QTest::newRow("int32 max") << "2147483647" << INT32_MAX;
    QTest::newRow("int32 min") << "-2147483648" << INT32_MIN;
    QTest::newRow("dollar 2A") << "$2A" << 42;
    QTest::newRow("x") << "x2a" << 42;
    QTest::newRow("X") << "X2A" << 42;
    QTest::newRow("0x") << "0x2A" << 42;
    QTest::newRow("0X") << "0X2a" << 42;
    QTest::newRow("eight F is -1") << "$FFFFFFFF" << -1;
    QTest::newRow("minus eight F is 1") << "-$FFFFFFFF" << 1;
    QTest::newRow("hex leading zeros") << "$000000000FFFFFFFF" << -1;
    QTest::newRow("minus hex") << "-0x10" << -16;
  }

  // Typed into Edit2 and taken with Enter: the score is ranked and shown.
  void accepted() {
    QFETCH(QString, points);
    QFETCH(int, value);
    type_score(QStringLiteral("N"), points);
    QTest::keyClick(form->Edit2, Qt::Key_Return);
    QCOMPARE(form->Memo1->toPlainText(), header + QStringLiteral("Platz 1: N : %1\n").arg(value));
  }

  void refused_data() {
    QTest::addColumn<QString>("points");
    QTest::addColumn<bool>("atOnce");  // the button clicked right after start-up
    QTest::newRow("initial text, at once") << "Edit1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("spaces only") << "   " << false;
    QTest::newRow("trailing blank") << "42 " << false;
    QTest::newRow("fraction") << "4.2" << false;
    QTest::newRow("eleven nines") << "99999999999" << false;
    QTest::newRow("int32 max + 1") << "2147483648" << false;
    QTest::newRow("int32 min - 1") << "-2147483649" << false;
    QTest::newRow("nine hex digits") << "$1FFFFFFFF" << false;
    QTest::newRow("blank after sign") << "- 5" << false;
    QTest::newRow("sign alone") << "-" << false;
    QTest::newRow("dollar alone") << "$" << false;
    QTest::newRow("0x alone") << "0x" << false;
    QTest::newRow("tab in front") << "\t42" << false;
    QTest::newRow("umlaut") << QStringLiteral("f\u00FCnf") << false;
    QTest::newRow("markup shown as typed") << "<b>5</b>" << false;
  }

  // The error box, and nothing changed by the refused press: the list, the
  // memo and both fields keep what they had, and the focus is back.
  void refused() {
    QFETCH(QString, points);
    QFETCH(bool, atOnce);
    const QString memo = form->Memo1->toPlainText();
    const QString name = form->Edit1->text();
    QWidget* focused = atOnce ? static_cast<QWidget*>(form->Button1) : form->Edit2;
    const Box box = with_box([&] {
      if (atOnce) {
        QTest::mouseClick(form->Button1, Qt::LeftButton);
      } else {
        QTest::keyClick(form->Edit1, Qt::Key_Tab);
        enter_text(form->Edit2, points);
        QTest::keyClick(form->Edit2, Qt::Key_Return);
      }
    });
    QVERIFY(box.shown);
    QCOMPARE(box.text, QStringLiteral("'%1' ist kein g\u00FCltiger Integerwert.").arg(points));
    QCOMPARE(box.title, gui::Application::instance()->title());
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.button_count, 1);
    QVERIFY(box.modal);
    QCOMPARE(box.format, Qt::PlainText);
    QCOMPARE(box.edit2_while_shown, points);

    QCOMPARE(ranking(), header);
    QCOMPARE(form->Memo1->toPlainText(), memo);
    QCOMPARE(form->Edit1->text(), name);
    QCOMPARE(form->Edit2->text(), points);
    QTRY_COMPARE(QApplication::focusWidget(), focused);

    // The window works as before.
    type_score(QStringLiteral("Anna"), QStringLiteral("50"));
    QTest::keyClick(form->Edit2, Qt::Key_Return);
    QCOMPARE(form->Memo1->toPlainText(), header + QStringLiteral("Platz 1: Anna : 50\n"));
  }

  void presses_data() {
    QTest::addColumn<QStringList>("scores");  // name, points, name, points ...
    QTest::addColumn<QString>("memo");
    QTest::newRow("Anna and Bob") << QStringList{"Anna", "50", "Bob", "30"}
                                  << header + "Platz 1: Anna : 50\nPlatz 2: Bob : 30\n";
    QTest::newRow("-7 below 0") << QStringList{"A", "-7", "B", "0"}
                                << header + "Platz 1: B : 0\nPlatz 2: A : -7\n";
    QStringList eleven;
    QString ten = header;
    for (int i = 1; i <= 11; ++i) eleven << QStringLiteral("P%1").arg(i) << QString::number(i * 10);
    for (int i = 11; i >= 2; --i) ten += QStringLiteral("Platz %1: P%2 : %3\n").arg(12 - i).arg(i).arg(i * 10);
    QTest::newRow("eleven presses") << eleven << ten;
  }

  // Each press by mouse click: the memo shows the whole ranking, both fields
  // are empty and the focus is back in Edit1.
  void presses() {
    QFETCH(QStringList, scores);
    QFETCH(QString, memo);
    for (qsizetype i = 0; i < scores.size(); i += 2) {
      type_score(scores[i], scores[i + 1]);
      QTest::mouseClick(form->Button1, Qt::LeftButton);
      QCOMPARE(form->Edit1->text(), QString());
      QCOMPARE(form->Edit2->text(), QString());
      QCOMPARE(QApplication::focusWidget(), form->Edit1);
    }
    QCOMPARE(form->Memo1->toPlainText(), memo);
  }

  void memoTextIsReplaced() {
    form->Memo1->setFocus();
    form->Memo1->moveCursor(QTextCursor::End);
    QTest::keyClicks(form->Memo1, " getippt");
    QTest::keyClick(form->Memo1, Qt::Key_Return);
    QTest::keyClicks(form->Memo1, "noch mehr Text");
    const QString typed = QStringLiteral("Memo1 getippt\nnoch mehr Text");
    QCOMPARE(form->Memo1->toPlainText(), typed);

    // A refused press keeps it; the next good press replaces all of it.
    const Box box = with_box([&] { QTest::mouseClick(form->Button1, Qt::LeftButton); });
    QVERIFY(box.shown);
    QCOMPARE(form->Memo1->toPlainText(), typed);
    type_score(QStringLiteral("Anna"), QStringLiteral("50"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(form->Memo1->toPlainText(), header + QStringLiteral("Platz 1: Anna : 50\n"));
  }

  void enter_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("presses");
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    QTest::newRow("Return in Edit1") << "Edit1" << int(Qt::Key_Return) << none << true;
    QTest::newRow("keypad Enter in Edit2")
        << "Edit2" << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("Return on Button1") << "Button1" << int(Qt::Key_Return) << none << true;
    QTest::newRow("Space on Button1") << "Button1" << int(Qt::Key_Space) << none << true;
    QTest::newRow("Shift+Return in Edit2")
        << "Edit2" << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
    QTest::newRow("Ctrl+Return in Edit1")
        << "Edit1" << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    QTest::newRow("Alt+Return in Edit2")
        << "Edit2" << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier) << false;
    QTest::newRow("Shift+Return on Button1")
        << "Button1" << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
    QTest::newRow("Return in Memo1") << "Memo1" << int(Qt::Key_Return) << none << false;
  }

  // Enter in a field or on the button presses the default button, without
  // Shift, Ctrl or Alt; in the memo it makes a line break.
  void enter() {
    QFETCH(QString, target);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, presses);
    form->Edit2->setText(QStringLiteral("5"));
    auto* w = form->findChild<QWidget*>(target);
    w->setFocus(Qt::TabFocusReason);
    form->Memo1->moveCursor(QTextCursor::End);
    QSignalSpy clicked(form->Button1, &QPushButton::clicked);

    QTest::keyClick(w, Qt::Key(key), modifiers);

    QCOMPARE(clicked.count(), presses ? 1 : 0);
    if (presses) {
      QCOMPARE(form->Memo1->toPlainText(), header + QStringLiteral("Platz 1: Edit1 : 5\n"));
    } else {
      QCOMPARE(ranking(), header);
      QCOMPARE(form->Memo1->toPlainText(),
               target == QStringLiteral("Memo1") ? QStringLiteral("Memo1\n") : QStringLiteral("Memo1"));
    }
  }

  // Tab runs Edit1, Edit2, Button1, Memo1 and back, through the memo too,
  // each field with its whole text selected.
  void tabOrder() {
    const QList<QWidget*> order{form->Edit2, form->Button1, form->Memo1, form->Edit1};
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
      if (auto* edit = qobject_cast<QLineEdit*>(next)) QCOMPARE(edit->selectedText(), edit->text());
    }
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Memo1"));
    QTest::keyClick(form->Edit1, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), form->Memo1);
  }

  void selection_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("selected");
    QTest::newRow("by Tab") << "tab" << true;
    QTest::newRow("by Tab, a part selected before") << "tab after part" << true;
    QTest::newRow("by the program") << "program" << true;
    QTest::newRow("by a mouse click") << "mouse" << false;
  }

  // Edit2 selects its whole text when the focus comes to it from Edit1,
  // unless by a click of the mouse.
  void selection() {
    QFETCH(QString, how);
    QFETCH(bool, selected);
    QCOMPARE(QApplication::focusWidget(), form->Edit1);
    if (how == "tab after part") form->Edit2->setSelection(1, 2);
    if (how.startsWith("tab")) QTest::keyClick(form->Edit1, Qt::Key_Tab);
    if (how == "program") form->Edit2->setFocus();
    if (how == "mouse") QTest::mouseClick(form->Edit2, Qt::LeftButton, {}, QPoint(4, 10));
    QCOMPARE(QApplication::focusWidget(), form->Edit2);
    QCOMPARE(form->Edit2->selectedText(), selected ? QStringLiteral("Edit1") : QString());
  }

  void title_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("program") << "/usr/bin/ruhmeshalle" << "ruhmeshalle";
    QTest::newRow("mixed case, extension") << "C:/Programme/RuhmesHalle.EXE" << "Ruhmeshalle";
    QTest::newRow("first character kept") << "/opt/hof/hALLE" << "halle";
    QTest::newRow("cut at the first full stop") << "/opt/v1.2/Hof.Test.exe" << "Hof";
    QTest::newRow("umlaut lowered") << QStringLiteral("/x/\u00C4PFEL.exe") << QStringLiteral("\u00C4pfel");
    QTest::newRow("full stop first") << "/x/.hof" << "";
  }

  void title() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(gui::title_from_path(path), title);
  }

  void message_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Fehler" << "Fehler.";
    QTest::newRow("full stop") << "Fehler." << "Fehler.";
    QTest::newRow("hyphen, below the stop") << "Fehler-" << "Fehler-";
    QTest::newRow("exclamation, below") << "Fehler!" << "Fehler!";
    QTest::newRow("quote, below") << "'x'" << "'x'";
    QTest::newRow("slash, above") << "a/b/" << "a/b/.";
    QTest::newRow("umlaut") << QStringLiteral("gr\u00F6\u00DF") << QStringLiteral("gr\u00F6\u00DF.");
    QTest::newRow("empty") << "" << "";
  }

  void message() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(gui::message_text(message), shown);
  }

  // The manifest must be well-formed XML, or Windows refuses to start the
  // program; windres does not read it (see the windows_resources test).
  void manifest() {
    QFile file(QStringLiteral(HOF_RESOURCES "/ruhmeshalle.manifest"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString dpi;
    int supported = 0;
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      if (xml.name() == u"dpiAware") dpi = xml.readElementText();
      if (xml.name() == u"supportedOS") ++supported;
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(dpi, QStringLiteral("True/PM"));
    QCOMPARE(supported, 5);
  }
};

int main(int argc, char* argv[]) {
  gui::Application app(argc, argv);
  app.initialize();
  app.set_main_form_on_taskbar(true);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "gui_test.moc"
