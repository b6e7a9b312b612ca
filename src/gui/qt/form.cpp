// SPDX-License-Identifier: MIT
// Forms and their controls over Qt Widgets: each control a widget of its
// kind at a fixed place, as designed at 96 dpi.
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "gui/form.h"
#include "gui/qt/native.h"
#include "gui/qt/text.h"

namespace gui {

namespace {

using qt::q;

// The form's top-level widget; it watches its controls' events for what Qt
// does not do by itself.
class Window : public QWidget {
 public:
  explicit Window(Form& form) : form_(form) {}
  Form& form() const { return form_; }

  QPushButton* default_button = nullptr;
  // The control that last had the focus in this window: focus coming back
  // to it (after a message box, say) is no move from elsewhere.
  QPointer<QWidget> last_focus;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Form& form_;
  // The edit field that a press of another button than the left one has
  // just brought the focus to; it selects its text when that press comes.
  QPointer<QWidget> mouse_focus_;
  bool eat_release_ = false;
};

// The widget of each kind, with that kind's behaviour.
QWidget* make_control(const ControlLayout& c, QWidget* parent) {
  switch (c.kind) {
    case Kind::edit:
      return new QLineEdit(q(c.text), parent);
    case Kind::label:
      return new QLabel(q(c.text), parent);
    case Kind::button: {
      auto* button = new QPushButton(q(c.text), parent);
      // Looks the default while the focus is not on another push button.
      button->setDefault(c.is_default);
      return button;
    }
    case Kind::memo: {
      // Lines break at word boundaries, a word wider than a line anywhere;
      // no scroll bars; Tab moves the focus on instead of typing a tab.
      auto* memo = new QPlainTextEdit(q(c.text), parent);
      memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      memo->setTabChangesFocus(true);
      return memo;
    }
  }
  return nullptr;
}

class QtForm final : public FormBackend {
 public:
  explicit QtForm(Form& form);

  void finish_layout() override;
  void show() override { window_.show(); }
  bool has_control(std::size_t index) const override { return index < controls_.size() && controls_[index]; }
  std::u16string text(std::size_t index) const override;
  void set_text(std::size_t index, std::u16string_view text) override;
  void focus(std::size_t index) override { controls_.at(index)->setFocus(Qt::OtherFocusReason); }

  Window window_;
  std::vector<QWidget*> controls_;  // as the layout's, owned by window_
};

QtForm::QtForm(Form& form) : window_(form) {
  const FormLayout& layout = form.layout();
  window_.setObjectName(q(layout.name));
  window_.setWindowTitle(q(layout.caption));
  window_.resize(layout.client.width, layout.client.height);
  // 72 points are 96 pixels as designed; Qt would size points by the
  // screen's logical dpi, pixels it scales by the device pixel ratio, like
  // the layout.
  QFont font(q(layout.font.family));
  font.setPixelSize((layout.font.points * 96 + 36) / 72);
  window_.setFont(font);
  // Forms have the button-face colour behind their controls.
  window_.setBackgroundRole(QPalette::Button);
  window_.setAutoFillBackground(true);

  for (const ControlLayout& c : layout.controls) {
    QWidget* w = make_control(c, &window_);
    w->setObjectName(q(c.name));
    w->setGeometry(c.rect.left, c.rect.top, c.rect.width, c.rect.height);
    if (!c.accessible_name.empty()) w->setAccessibleName(q(c.accessible_name));
    if (!c.accessible_description.empty()) w->setAccessibleDescription(q(c.accessible_description));
    controls_.push_back(w);
  }
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const ControlLayout& c = layout.controls[i];
    if (auto* label = qobject_cast<QLabel*>(controls_[i]); label && !c.buddy.empty()) {
      label->setBuddy(controls_.at(find_control(layout, c.buddy)));
    }
    if (c.kind == Kind::edit || c.kind == Kind::button) controls_[i]->installEventFilter(&window_);
    if (c.kind == Kind::button) {
      auto* button = static_cast<QPushButton*>(controls_[i]);
      QObject::connect(button, &QPushButton::clicked, &window_, [&form, i] { form.clicked(i); });
    }
  }
  if (form.default_button() < controls_.size()) {
    window_.default_button = static_cast<QPushButton*>(controls_[form.default_button()]);
  }

  // Tab runs through those in tab order, then the rest as declared.
  const std::vector<std::size_t> order = tab_order(layout);
  for (std::size_t i = 1; i < order.size(); ++i) {
    QWidget::setTabOrder(controls_[order[i - 1]], controls_[order[i]]);
  }

  QObject::connect(qApp, &QApplication::focusChanged, &window_, [this](QWidget*, QWidget* now) {
    if (now && now->window() == &window_) window_.last_focus = now;
  });
}

void QtForm::finish_layout() {
  for (QWidget* w : controls_) {
    if (auto* label = qobject_cast<QLabel*>(w)) label->resize(label->sizeHint());
  }
  // The first control in tab order has the focus when the window opens.
  for (QWidget* w = window_.nextInFocusChain(); w && w != &window_; w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->window() == &window_) {
      w->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
}

std::u16string QtForm::text(std::size_t index) const {
  QWidget* w = controls_.at(index);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdU16String();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) return memo->toPlainText().toStdU16String();
  if (auto* button = qobject_cast<QPushButton*>(w)) return button->text().toStdU16String();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdU16String();
  return {};
}

// A text document takes CR LF as one line break.
void QtForm::set_text(std::size_t index, std::u16string_view text) {
  QWidget* w = controls_.at(index);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(q(text));
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) memo->setPlainText(q(text));
  if (auto* button = qobject_cast<QPushButton*>(w)) button->setText(q(text));
  if (auto* label = qobject_cast<QLabel*>(w)) label->setText(q(text));
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (edit && edit != last_focus) {
      // Focus that comes with a mouse press: only a press of the left button
      // keeps the text as it is, and the press itself is delivered after
      // this event.
      if (reason == Qt::MouseFocusReason) {
        mouse_focus_ = edit;
      } else {
        edit->selectAll();
      }
    }
  } else if (event->type() == QEvent::MouseButtonPress && watched == mouse_focus_) {
    mouse_focus_ = nullptr;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
      // The press must not go on to paste the selection or place the caret.
      static_cast<QLineEdit*>(watched)->selectAll();
      eat_release_ = true;
      return true;
    }
  } else if (event->type() == QEvent::MouseButtonRelease && eat_release_) {
    eat_release_ = false;
    return true;
  } else if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter on a button presses the default button too, but a held Shift,
      // Ctrl or Alt makes it no press at all: QPushButton would click itself.
      const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
      if (plain && default_button && default_button->isEnabled()) default_button->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace

std::unique_ptr<FormBackend> make_form_backend(Form& form) { return std::make_unique<QtForm>(form); }

namespace qt {

QWidget* window_of(const Form& form) { return &static_cast<QtForm&>(form.backend()).window_; }

QWidget* window_of(FormBackend& form) { return &static_cast<QtForm&>(form).window_; }

QWidget* control_of(const Form& form, std::size_t index) {
  return static_cast<QtForm&>(form.backend()).controls_.at(index);
}

QAccessibleInterface* form_accessible(const QString& class_name, QObject* object) {
  auto* window = dynamic_cast<Window*>(object);
  if (class_name == QLatin1String("QWidget") && window && window->isWindow()) {
    return new QAccessibleWidget(window, QAccessible::Window);
  }
  return nullptr;
}

}  // namespace qt
}  // namespace gui
