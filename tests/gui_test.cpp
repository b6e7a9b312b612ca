// SPDX-License-Identifier: MIT
// The main window through real key and mouse events on Qt's offscreen
// platform: its layout, the points it takes and refuses, the error box, the
// default button, focus, selection and tab order. The rows are those of
// window_cases.h, which the Windows window test runs too.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "gui/window.h"
#include "uGUI.h"
#include "window_cases.h"

namespace {

namespace wc = window_cases;

QString q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// A text with CR LF line ends as the memo reads it back.
QString memo_text(std::u16string_view crlf) {
  return q(crlf).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

const QString header = q(wc::header);

QLineEdit* edit1() { return Form1->Edit1.native(); }
QLineEdit* edit2() { return Form1->Edit2.native(); }
QPushButton* button1() { return Form1->Button1.native(); }
QPlainTextEdit* memo1() { return Form1->Memo1.native(); }

QString ranking() { return QString::fromStdU16String(h1->ausgeben()); }

std::u16string_view view(const QString& s) {
  return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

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
    box.edit2_while_shown = edit2()->text();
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
  enter_text(edit1(), name);
  enter_text(edit2(), points);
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
    const char* kinds[] = {"QLineEdit", "QLabel", "QPushButton", "QPlainTextEdit"};
    for (const wc::Control& c : wc::controls) {
      QTest::newRow(qPrintable(q(c.name))) << q(c.name) << kinds[static_cast<int>(c.kind)]
                                           << QRect(c.left, c.top, c.width, c.height) << q(c.text);
    }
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
    QCOMPARE(QFontInfo(w->font()).pixelSize(), wc::font_pixels);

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

  void formAndMemo() {
    QStringList declared;
    for (QObject* o : form->children()) {
      if (o->isWidgetType()) declared << o->objectName();
    }
    QStringList names;
    for (const wc::Control& c : wc::controls) names << q(c.name);
    QCOMPARE(declared, names);

    QCOMPARE(form->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form->size(), QSize(wc::client_width, wc::client_height));
    QCOMPARE(QFontInfo(form->font()).family(), QStringLiteral("Tahoma"));
    QCOMPARE(form->font().pixelSize(), wc::font_pixels);
    QCOMPARE(form->backgroundRole(), QPalette::Button);
    QVERIFY(form->autoFillBackground());
    QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(form->windowFlags() & Qt::WindowSystemMenuHint);
    QCOMPARE(form->minimumSize(), QSize(0, 0));
    QCOMPARE(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(form->default_button(), button1());
    QVERIFY(button1()->isDefault());

    QCOMPARE(memo1()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo1()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    QCOMPARE(memo1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo1()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!memo1()->isReadOnly());
  }

  // Qt scales the whole layout with its font by the device pixel ratio: the
  // test runs once at scale 1 and once with QT_SCALE_FACTOR=2.
  void scales() {
    const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    QCOMPARE(form->devicePixelRatioF(), scale);
    const QPixmap shot = form->grab();
    QCOMPARE(shot.size(), QSize(wc::client_width, wc::client_height) * scale);
    QCOMPARE(QFontInfo(edit1()->font()).pixelSize(), wc::font_pixels);
  }

  void application() {
    const auto* app = gui::Application::instance();
    QVERIFY(app);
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
    QCOMPARE(QApplication::focusWidget(), edit1());
    QCOMPARE(edit1()->selectedText(), QStringLiteral("Edit1"));
    QTest::keyClicks(edit1(), "Anna");
    QCOMPARE(edit1()->text(), QStringLiteral("Anna"));
  }

  void accepted_data() {
    QTest::addColumn<QString>("points");
    QTest::addColumn<int>("value");
    for (const wc::Accepted& r : wc::accepted) QTest::newRow(r.name) << q(r.points) << int(r.value);
  }

  // Typed into Edit2 and taken with Enter: the score is ranked and shown.
  void accepted() {
    QFETCH(QString, points);
    QFETCH(int, value);
    type_score(QStringLiteral("N"), points);
    const Box box = with_box([&] { QTest::keyClick(edit2(), Qt::Key_Return); });
    QVERIFY2(!box.shown, qPrintable(box.text));
    QCOMPARE(memo1()->toPlainText(), header + QStringLiteral("Platz 1: N : %1\n").arg(value));
  }

  void refused_data() {
    QTest::addColumn<QString>("points");
    QTest::addColumn<bool>("atOnce");
    for (const wc::Refused& r : wc::refused) QTest::newRow(r.name) << q(r.points) << r.at_once;
  }

  // The error box, and nothing changed by the refused press: the list, the
  // memo and both fields keep what they had, and the focus is back where it
  // was, in Edit2 without its text selected, so that the next key does not
  // replace what was typed.
  void refused() {
    QFETCH(QString, points);
    QFETCH(bool, atOnce);
    const QString memo = memo1()->toPlainText();
    const QString name = edit1()->text();
    QWidget* focused = atOnce ? static_cast<QWidget*>(button1()) : edit2();
    const Box box = with_box([&] {
      if (atOnce) {
        QTest::mouseClick(button1(), Qt::LeftButton);
      } else {
        QTest::keyClick(edit1(), Qt::Key_Tab);
        enter_text(edit2(), points);
        QTest::keyClick(edit2(), Qt::Key_Return);
      }
    });
    QVERIFY(box.shown);
    QCOMPARE(box.text, q(wc::refused_message(view(points))));
    QCOMPARE(box.title, QStringLiteral("gui_test"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.button_count, 1);
    QVERIFY(box.modal);
    QCOMPARE(box.format, Qt::PlainText);
    QCOMPARE(box.edit2_while_shown, points);

    QCOMPARE(ranking(), header);
    QCOMPARE(memo1()->toPlainText(), memo);
    QCOMPARE(edit1()->text(), name);
    QCOMPARE(edit2()->text(), points);
    QTRY_COMPARE(QApplication::focusWidget(), focused);
    if (!atOnce) QVERIFY2(!edit2()->hasSelectedText(), "Edit2's text is selected after the box");

    // The window works as before.
    type_score(QStringLiteral("Anna"), QStringLiteral("50"));
    const Box none = with_box([&] { QTest::keyClick(edit2(), Qt::Key_Return); });
    QVERIFY(!none.shown);
    QCOMPARE(memo1()->toPlainText(), header + QStringLiteral("Platz 1: Anna : 50\n"));
  }

  void presses_data() {
    QTest::addColumn<QStringList>("scores");  // name, points, name, points ...
    QTest::addColumn<QString>("memo");
    for (const wc::Presses& r : wc::presses()) {
      QStringList scores;
      for (const auto& s : r.scores) scores << q(s);
      QTest::newRow(r.name) << scores << memo_text(r.memo);
    }
  }

  // Each press by mouse click: the memo shows the whole ranking, both fields
  // are empty and the focus is back in Edit1.
  void presses() {
    QFETCH(QStringList, scores);
    QFETCH(QString, memo);
    for (qsizetype i = 0; i < scores.size(); i += 2) {
      type_score(scores[i], scores[i + 1]);
      const Box box = with_box([&] { QTest::mouseClick(button1(), Qt::LeftButton); });
      QVERIFY2(!box.shown, qPrintable(box.text));
      QCOMPARE(edit1()->text(), QString());
      QCOMPARE(edit2()->text(), QString());
      QCOMPARE(QApplication::focusWidget(), edit1());
    }
    QCOMPARE(memo1()->toPlainText(), memo);
  }

  void memoTextIsReplaced() {
    memo1()->setFocus();
    memo1()->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo1(), " getippt");
    QTest::keyClick(memo1(), Qt::Key_Return);
    QTest::keyClicks(memo1(), "noch mehr Text");
    const QString typed = QStringLiteral("Memo1 getippt\nnoch mehr Text");
    QCOMPARE(memo1()->toPlainText(), typed);

    // A refused press keeps it; the next good press replaces all of it.
    const Box box = with_box([&] { QTest::mouseClick(button1(), Qt::LeftButton); });
    QVERIFY(box.shown);
    QCOMPARE(memo1()->toPlainText(), typed);
    type_score(QStringLiteral("Anna"), QStringLiteral("50"));
    const Box none = with_box([&] { QTest::mouseClick(button1(), Qt::LeftButton); });
    QVERIFY(!none.shown);
    QCOMPARE(memo1()->toPlainText(), header + QStringLiteral("Platz 1: Anna : 50\n"));
  }

  // A name of twenty wide letters (Æ, one byte each in the ANSI code page) is broken where it must, not
  // clipped: every line of the memo fits its width.
  void memoWrapsWithoutClipping() {
    type_score(QString(20, QChar(0x00C6)), QStringLiteral("5"));
    const Box box = with_box([&] { QTest::mouseClick(button1(), Qt::LeftButton); });
    QVERIFY(!box.shown);
    QTextDocument* doc = memo1()->document();
    const qreal width = memo1()->viewport()->width() - 2 * doc->documentMargin();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      QTextLayout* layout = b.layout();
      QVERIFY(layout);
      const QFontMetricsF fm(memo1()->font());
      for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const QString text = b.text().mid(line.textStart(), line.textLength()).trimmed();
        QVERIFY2(fm.horizontalAdvance(text) <= width, qPrintable(text));
      }
    }
  }

  void enter_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("presses");
    for (const wc::Enter& r : wc::enter) {
      Qt::KeyboardModifiers m;
      if (r.modifiers & wc::shift) m |= Qt::ShiftModifier;
      if (r.modifiers & wc::ctrl) m |= Qt::ControlModifier;
      if (r.modifiers & wc::alt) m |= Qt::AltModifier;
      int key = Qt::Key_Return;
      if (r.key == wc::Key::keypad_enter) {
        key = Qt::Key_Enter;
        m |= Qt::KeypadModifier;
      }
      if (r.key == wc::Key::space) key = Qt::Key_Space;
      QTest::newRow(r.name) << q(r.target) << key << m << r.presses;
    }
  }

  // Enter in a field or on the button presses the default button, without
  // Shift, Ctrl or Alt; in the memo it makes a line break.
  void enter() {
    QFETCH(QString, target);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, presses);
    edit2()->setText(QStringLiteral("5"));
    auto* w = form->findChild<QWidget*>(target);
    w->setFocus(Qt::TabFocusReason);
    memo1()->moveCursor(QTextCursor::End);
    QSignalSpy clicked(button1(), &QPushButton::clicked);

    const Box box = with_box([&] { QTest::keyClick(w, Qt::Key(key), modifiers); });
    QVERIFY2(!box.shown, qPrintable(box.text));

    QCOMPARE(clicked.count(), presses ? 1 : 0);
    if (presses) {
      QCOMPARE(memo1()->toPlainText(), header + QStringLiteral("Platz 1: Edit1 : 5\n"));
    } else {
      QCOMPARE(ranking(), header);
      QCOMPARE(memo1()->toPlainText(),
               target == QStringLiteral("Memo1") ? QStringLiteral("Memo1\n") : QStringLiteral("Memo1"));
    }
  }

  // Tab runs Edit1, Edit2, Button1, Memo1 and back, through the memo too,
  // each field with its whole text selected.
  void tabOrder() {
    for (std::u16string_view name : wc::tab_order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* next = form->findChild<QWidget*>(q(name));
      QCOMPARE(QApplication::focusWidget(), next);
      if (auto* edit = qobject_cast<QLineEdit*>(next)) QCOMPARE(edit->selectedText(), edit->text());
    }
    QCOMPARE(memo1()->toPlainText(), QStringLiteral("Memo1"));
    QTest::keyClick(edit1(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), memo1());
  }

  void selection_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("selected");
    for (const wc::Selection& r : wc::selection) QTest::newRow(r.name) << int(r.how) << r.selected;
  }

  // Edit2 selects its whole text when the focus comes to it from Edit1,
  // unless by a click of the left button.
  void selection() {
    QFETCH(int, how);
    QFETCH(bool, selected);
    QCOMPARE(QApplication::focusWidget(), edit1());
    const QPoint near_left(4, 10);
    switch (static_cast<wc::How>(how)) {
      case wc::How::tab_after_part:
        edit2()->setSelection(1, 2);
        QTest::keyClick(edit1(), Qt::Key_Tab);
        break;
      case wc::How::tab:
        QTest::keyClick(edit1(), Qt::Key_Tab);
        break;
      case wc::How::program:
        Form1->Edit2.set_focus();
        break;
      case wc::How::left_click:
        QTest::mouseClick(edit2(), Qt::LeftButton, {}, near_left);
        break;
      case wc::How::right_click:
        QTest::mouseClick(edit2(), Qt::RightButton, {}, near_left);
        break;
      case wc::How::middle_click:
        QTest::mouseClick(edit2(), Qt::MiddleButton, {}, near_left);
        break;
    }
    QCOMPARE(QApplication::focusWidget(), edit2());
    QCOMPARE(edit2()->text(), QStringLiteral("Edit1"));
    QCOMPARE(edit2()->selectedText(), selected ? QStringLiteral("Edit1") : QString());
  }

  void title_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    for (const wc::Title& r : wc::titles) {
      if (!r.windows_only) QTest::newRow(r.name) << q(r.path) << q(r.title);
    }
  }

  void title() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(gui::title_from_path(path), title);
  }

  void message_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    for (const wc::Message& r : wc::messages) QTest::newRow(r.name) << q(r.message) << q(r.shown);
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
    QString awareness;
    int supported = 0;
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      if (xml.name() == u"dpiAware") dpi = xml.readElementText();
      if (xml.name() == u"dpiAwareness") awareness = xml.readElementText();
      if (xml.name() == u"supportedOS") ++supported;
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(dpi, QStringLiteral("True/PM"));
    QCOMPARE(awareness, QStringLiteral("PerMonitorV2"));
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
