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
#include <functional>
#include <utility>
#include <vector>

#include "gui/form.h"
#include "gui/qt/native.h"
#include "gui/qt/text.h"

namespace gui {

namespace {

using qt::q;

// What a kind of control is on Qt: its widget, made with its text and the
// kind's own behaviour, and the kind's calls. One row per kind (kinds below).
struct KindRow {
  Kind kind;
  QWidget* (*make)(const ControlLayout& c, QWidget* parent);
  QString (*text)(const QWidget* w);
  void (*set_text)(QWidget* w, const QString& text);
  // The control's click, reported to clicked; none for a kind without one.
  void (*on_click)(QWidget* w, QObject* context, std::function<void()> clicked) = nullptr;
  // Names another control, its buddy; none for a kind that names none.
  void (*set_buddy)(QWidget* w, QWidget* buddy) = nullptr;
  // Selects the whole text when the focus comes to the control from
  // elsewhere in the window, unless by a left click; none for a kind that
  // keeps its selection.
  void (*select_all)(QWidget* w) = nullptr;
  bool presses_default = false;  // Enter on it presses the default button
  bool fits_text = false;        // as large as its text, its left and top kept
};

template <class W>
W* as(QWidget* w) {
  return static_cast<W*>(w);
}
template <class W>
const W* as(const QWidget* w) {
  return static_cast<const W*>(w);
}

constexpr KindRow kinds[] = {
    {
        .kind = Kind::edit,
        .make = [](const ControlLayout& c, QWidget* parent) -> QWidget* {
          return new QLineEdit(q(c.text), parent);
        },
        .text = [](const QWidget* w) { return as<QLineEdit>(w)->text(); },
        .set_text = [](QWidget* w, const QString& text) { as<QLineEdit>(w)->setText(text); },
        .select_all = [](QWidget* w) { as<QLineEdit>(w)->selectAll(); },
        .presses_default = true,
    },
    {
        .kind = Kind::label,
        .make = [](const ControlLayout& c, QWidget* parent) -> QWidget* {
          return new QLabel(q(c.text), parent);
        },
        .text = [](const QWidget* w) { return as<QLabel>(w)->text(); },
        .set_text = [](QWidget* w, const QString& text) { as<QLabel>(w)->setText(text); },
        .set_buddy = [](QWidget* w, QWidget* buddy) { as<QLabel>(w)->setBuddy(buddy); },
        .fits_text = true,
    },
    {
        .kind = Kind::button,
        .make = [](const ControlLayout& c, QWidget* parent) -> QWidget* {
          auto* button = new QPushButton(q(c.text), parent);
          // Looks the default while the focus is not on another push button.
          button->setDefault(c.is_default);
          return button;
        },
        .text = [](const QWidget* w) { return as<QPushButton>(w)->text(); },
        .set_text = [](QWidget* w, const QString& text) { as<QPushButton>(w)->setText(text); },
        .on_click =
            [](QWidget* w, QObject* context, std::function<void()> clicked) {
              QObject::connect(as<QPushButton>(w), &QPushButton::clicked, context, std::move(clicked));
            },
        .presses_default = true,
    },
    {
        .kind = Kind::memo,
        .make = [](const ControlLayout& c, QWidget* parent) -> QWidget* {
          // Lines break at word boundaries, a word wider than a line
          // anywhere; no scroll bars; Tab moves the focus on instead of
          // typing a tab.
          auto* memo = new QPlainTextEdit(q(c.text), parent);
          memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
          memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
          memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          memo->setTabChangesFocus(true);
          return memo;
        },
        .text = [](const QWidget* w) { return as<QPlainTextEdit>(w)->toPlainText(); },
        // A text document takes CR LF as one line break.
        .set_text = [](QWidget* w, const QString& text) { as<QPlainTextEdit>(w)->setPlainText(text); },
    },
};
static_assert(one_row_per_kind(kinds));

const KindRow& row_of(Kind k) { return kinds[static_cast<std::size_t>(k)]; }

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
  // The rows of the controls it watches: those that select their text or
  // press the default button.
  std::vector<std::pair<const QObject*, const KindRow*>> watched_rows;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const KindRow* watched_row(const QObject* control) const;

  Form& form_;
  // The edit field that a press of another button than the left one has
  // just brought the focus to; it selects its text when that press comes.
  QPointer<QWidget> mouse_focus_;
  bool eat_release_ = false;
};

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
    QWidget* w = row_of(c.kind).make(c, &window_);
    w->setObjectName(q(c.name));
    w->setGeometry(c.rect.left, c.rect.top, c.rect.width, c.rect.height);
    if (!c.accessible_name.empty()) w->setAccessibleName(q(c.accessible_name));
    if (!c.accessible_description.empty()) w->setAccessibleDescription(q(c.accessible_description));
    controls_.push_back(w);
  }
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const ControlLayout& c = layout.controls[i];
    const KindRow& row = row_of(c.kind);
    if (row.set_buddy && !c.buddy.empty())
      row.set_buddy(controls_[i], controls_.at(find_control(layout, c.buddy)));
    if (row.select_all || row.presses_default) {
      window_.watched_rows.emplace_back(controls_[i], &row);
      controls_[i]->installEventFilter(&window_);
    }
    if (row.on_click) row.on_click(controls_[i], &window_, [&form, i] { form.clicked(i); });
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
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (row_of(window_.form().layout().controls[i].kind).fits_text)
      controls_[i]->resize(controls_[i]->sizeHint());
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
  return row_of(window_.form().layout().controls[index].kind).text(controls_.at(index)).toStdU16String();
}

void QtForm::set_text(std::size_t index, std::u16string_view text) {
  row_of(window_.form().layout().controls[index].kind).set_text(controls_.at(index), q(text));
}

const KindRow* Window::watched_row(const QObject* control) const {
  for (const auto& [w, row] : watched_rows) {
    if (w == control) return row;
  }
  return nullptr;
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
  const KindRow* row = watched_row(watched);
  if (!row) return QWidget::eventFilter(watched, event);
  auto* control = static_cast<QWidget*>(watched);
  if (event->type() == QEvent::FocusIn) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (row->select_all && control != last_focus) {
      // Focus that comes with a mouse press: only a press of the left button
      // keeps the text as it is, and the press itself is delivered after
      // this event.
      if (reason == Qt::MouseFocusReason) {
        mouse_focus_ = control;
      } else {
        row->select_all(control);
      }
    }
  } else if (event->type() == QEvent::MouseButtonPress && control == mouse_focus_) {
    mouse_focus_ = nullptr;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
      // The press must not go on to paste the selection or place the caret.
      row->select_all(control);
      eat_release_ = true;
      return true;
    }
  } else if (event->type() == QEvent::MouseButtonRelease && eat_release_) {
    eat_release_ = false;
    return true;
  } else if (event->type() == QEvent::KeyPress && row->presses_default) {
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
