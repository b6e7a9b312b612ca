// SPDX-License-Identifier: MIT
// The window tests' driver on Qt: real key and mouse events through Qt Test
// to the form's widgets in this process, on the offscreen platform (unless
// QT_QPA_PLATFORM names another). Also what only the Qt window has: its
// scaling by the device pixel ratio, the application's name and icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtTest>
#include <algorithm>

#include "gui/qt/native.h"
#include "gui/qt/start.h"
#include "gui/qt/text.h"
#include "gui/window.h"
#include "uGUI.h"
#include "window_driver.h"

namespace wc = window_cases;

namespace driver {

namespace {

gui::Form* form = nullptr;

using gui::qt::q;
std::u16string u(const QString& s) { return s.toStdU16String(); }

QWidget* top() { return gui::qt::window_of(*form); }

QWidget* widget(std::u16string_view name) {
  const std::size_t i = gui::find_control(form->layout(), name);
  if (i >= form->layout().controls.size()) {
    ADD_FAILURE() << "no control " << q(name).toStdString();
    return top();
  }
  return gui::qt::control_of(*form, i);
}

Qt::MouseButton qt_button(Mouse m) {
  return m == Mouse::right ? Qt::RightButton : m == Mouse::middle ? Qt::MiddleButton : Qt::LeftButton;
}

}  // namespace

void show(gui::Form* f) {
  form = f;
  if (!form) return;
  top()->show();
  EXPECT_TRUE(QTest::qWaitForWindowActive(top()));
}

void key(Key k, int modifiers) {
  Qt::KeyboardModifiers m;
  if (modifiers & wc::shift) m |= Qt::ShiftModifier;
  if (modifiers & wc::ctrl) m |= Qt::ControlModifier;
  if (modifiers & wc::alt) m |= Qt::AltModifier;
  Qt::Key key = Qt::Key_Return;
  switch (k) {
    case Key::enter:
      break;
    case Key::keypad_enter:
      key = Qt::Key_Enter;
      m |= Qt::KeypadModifier;
      break;
    case Key::space:
      key = Qt::Key_Space;
      break;
    case Key::tab:
      key = (modifiers & wc::shift) ? Qt::Key_Backtab : Qt::Key_Tab;
      break;
    case Key::end:
      key = Qt::Key_End;
      break;
    case Key::nine:
      key = Qt::Key_9;
      break;
  }
  QWidget* target = QApplication::focusWidget();
  QTest::keyClick(target ? target : top(), key, m);
}

// Qt Test types ASCII only: other text is pasted.
void type(std::u16string_view text) {
  const QString t = q(text);
  QWidget* target = QApplication::focusWidget();
  if (!target) {
    ADD_FAILURE() << "no control has the focus to type into";
    return;
  }
  const bool typeable =
      std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
  if (typeable) {
    QTest::keyClicks(target, t);
  } else if (auto* edit = qobject_cast<QLineEdit*>(target)) {
    edit->insert(t);
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(target)) {
    memo->insertPlainText(t);
  }
}

// A memo takes the mouse in its viewport, inside its frame.
QWidget* mouse_target(std::u16string_view control) {
  QWidget* w = widget(control);
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) return memo->viewport();
  return w;
}

void click(std::u16string_view control, Mouse button) {
  QTest::mouseClick(mouse_target(control), qt_button(button));
}

void click_at(std::u16string_view control, Mouse button, int x, int y) {
  QTest::mouseClick(mouse_target(control), qt_button(button), {}, QPoint(x, y));
}

void set_text(std::u16string_view control, std::u16string_view text) {
  form->backend().set_text(gui::find_control(form->layout(), control), text);
}

void set_focus(std::u16string_view control) { widget(control)->setFocus(Qt::OtherFocusReason); }

void select(std::u16string_view control, int from, int to) {
  qobject_cast<QLineEdit*>(widget(control))->setSelection(from, to - from);
}

void caret_to_end(std::u16string_view control) {
  qobject_cast<QPlainTextEdit*>(widget(control))->moveCursor(QTextCursor::End);
}

void enable(std::u16string_view control, bool on) { widget(control)->setEnabled(on); }

void resize(int width, int height) {
  top()->resize(width, height);
  EXPECT_EQ(top()->size(), QSize(width, height));
}

// A text document's line breaks read back as LF.
std::u16string text(std::u16string_view control) {
  QString t = q(form->backend().text(gui::find_control(form->layout(), control)));
  if (qobject_cast<QPlainTextEdit*>(widget(control))) t.replace(u'\n', QStringLiteral("\r\n"));
  return u(t);
}

std::u16string focus() {
  QWidget* w = QApplication::focusWidget();
  return w && w->window() == top() && w != top() ? u(w->objectName()) : std::u16string();
}

std::u16string selected(std::u16string_view control) {
  QWidget* w = widget(control);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return u(edit->selectedText());
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) return u(memo->textCursor().selectedText());
  return {};
}

Rect place(std::u16string_view control) {
  const QRect r = widget(control)->geometry();
  return {r.left(), r.top(), r.width(), r.height()};
}

Traits traits(std::u16string_view control) {
  QWidget* w = widget(control);
  Traits t{Kind::label};
  t.tab_stop = (w->focusPolicy() & Qt::TabFocus) != 0;
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    t.kind = Kind::edit;
    t.read_only = edit->isReadOnly();
  } else if (auto* button = qobject_cast<QPushButton*>(w)) {
    t.kind = Kind::button;
    t.looks_default = button->isDefault();
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
    t.kind = Kind::memo;
    t.multi_line = true;
    t.read_only = memo->isReadOnly();
    t.scroll_bars = memo->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
                    memo->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    t.wraps_words = memo->lineWrapMode() == QPlainTextEdit::WidgetWidth &&
                    memo->wordWrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;
  }
  return t;
}

Font font(std::u16string_view control) {
  const QFont f = widget(control)->font();
  return {u(QFontInfo(f).family()), f.pixelSize(), QFontMetrics(f).height()};
}

int text_width(std::u16string_view control, std::u16string_view text) {
  return QFontMetrics(widget(control)->font()).horizontalAdvance(q(text));
}

std::vector<std::u16string> lines(std::u16string_view memo) {
  std::vector<std::u16string> out;
  QTextDocument* doc = qobject_cast<QPlainTextEdit*>(widget(memo))->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    QTextLayout* layout = b.layout();
    for (int i = 0; layout && i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      out.push_back(u(b.text().mid(line.textStart(), line.textLength()).trimmed()));
    }
  }
  return out;
}

int line_room(std::u16string_view memo) {
  auto* m = qobject_cast<QPlainTextEdit*>(widget(memo));
  return m->viewport()->width() - 2 * static_cast<int>(m->document()->documentMargin());
}

Window window() {
  QWidget* w = top();
  const Qt::WindowFlags flags = w->windowFlags();
  Window out{u(w->windowTitle()),
             w->width(),
             w->height(),
             w->minimumSize() == QSize(0, 0) && w->maximumSize() == QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
             (flags & Qt::WindowMinimizeButtonHint) != 0,
             (flags & Qt::WindowMaximizeButtonHint) != 0,
             (flags & Qt::WindowSystemMenuHint) != 0,
             {}};
  const std::size_t i = form->default_button();
  if (i < form->layout().controls.size()) out.default_button = form->layout().controls[i].name;
  return out;
}

int scaled(int length) { return length; }

bool middle_button_focuses() { return true; }

Box with_box(const std::function<void()>& action) {
  Box box;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!mb || !mb->isVisible()) return;
    poll.stop();
    box.shown = true;
    box.text = u(mb->text());
    box.title = u(mb->windowTitle());
    box.error_icon = mb->icon() == QMessageBox::Critical;
    box.buttons = static_cast<int>(mb->buttons().size());
    if (QAbstractButton* ok = mb->button(QMessageBox::Ok)) box.button_text = u(ok->text().remove(u'&'));
    box.owned_by_form = mb->parentWidget() == top();
    box.plain_text = mb->textFormat() == Qt::PlainText;
    box.form_blocked = mb->isModal();
    // The window takes no input now: a key from the window system for the
    // form (which has the focus in Edit2) is not delivered.
    QTest::keyClick(top()->windowHandle(), Qt::Key_9);
    box.edit2_while_shown = text(u"Edit2");
    QTest::mouseClick(mb->button(QMessageBox::Ok), Qt::LeftButton);
  });
  poll.start();
  action();
  poll.stop();
  // The form is active again, with its focus back, once the window system
  // has said so.
  if (box.shown) {
    EXPECT_TRUE(
        QTest::qWaitFor([] { return QApplication::activeWindow() == top() && QApplication::focusWidget(); }));
  }
  return box;
}

}  // namespace driver

namespace {

class QtWindow : public driver::MainForm {
 protected:
  QWidget* window() const { return gui::qt::window_of(*form); }
};

// Qt scales the whole layout with its font by the device pixel ratio: the
// test runs once at scale 1 and once with QT_SCALE_FACTOR=2.
TEST_F(QtWindow, Scales) {
  const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
  EXPECT_EQ(window()->devicePixelRatioF(), scale);
  const QPixmap shot = window()->grab();
  EXPECT_EQ(shot.size(), QSize(window_cases::client_width, window_cases::client_height) * scale);
}

// The form's look: the button face behind the controls, and the
// application's icon in every size the desktop asks for.
TEST_F(QtWindow, LookAndIcon) {
  EXPECT_EQ(window()->backgroundRole(), QPalette::Button);
  EXPECT_TRUE(window()->autoFillBackground());
  EXPECT_EQ(window()->objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("ruhmeshalle"));
  const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
  for (int s : {16, 24, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
  EXPECT_EQ(window()->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

// A middle press that brings the focus to a field pastes nothing: on X11 its
// release would paste the selection, so the form eats the press and the
// release after it, and no other. The offscreen platform has no selection,
// so the release is handed to the form's own filter, which must take it.
TEST_F(QtWindow, MiddleClickIntoAFieldPastesNothing) {
  QWidget* edit2 = driver::widget(u"Edit2");
  const QPoint at(4, 10);
  const auto event = [&](QEvent::Type type, Qt::MouseButtons held) {
    return QMouseEvent(type, at, edit2->mapToGlobal(at), Qt::MiddleButton, held, Qt::NoModifier);
  };
  QObject* filter = window();
  QTest::mousePress(edit2, Qt::MiddleButton, {}, at);
  ASSERT_EQ(QApplication::focusWidget(), edit2);
  QMouseEvent release = event(QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_TRUE(filter->eventFilter(edit2, &release)) << "the release would paste";
  // The window system's own release, which Qt Test expects, now passes.
  QTest::mouseRelease(edit2, Qt::MiddleButton, {}, at);

  // With the focus there already, a middle click is the field's own.
  QMouseEvent press = event(QEvent::MouseButtonPress, Qt::MiddleButton);
  EXPECT_FALSE(filter->eventFilter(edit2, &press));
  QMouseEvent again = event(QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_FALSE(filter->eventFilter(edit2, &again));
}

// The manifest must be well-formed XML, or Windows refuses to start the
// program; windres does not read it (see the windows_resources test).
TEST(Manifest, IsWellFormed) {
  QFile file(QStringLiteral(HOF_RESOURCES "/ruhmeshalle.manifest"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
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
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(dpi, QStringLiteral("True/PM"));
  EXPECT_EQ(awareness, QStringLiteral("PerMonitorV2"));
  EXPECT_EQ(supported, 5);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  gui::Application app({argc, argv});
  app.initialize();
  app.set_main_form_on_taskbar(true);
  return RUN_ALL_TESTS();
}
