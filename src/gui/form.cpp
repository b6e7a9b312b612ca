// SPDX-License-Identifier: MIT
#include "gui/form.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>

namespace gui {

Form::Form(const FormLayout& layout) {
  layout.designer(this);
  setObjectName(QString::fromUtf16(layout.name.data(), static_cast<qsizetype>(layout.name.size())));
  // Forms have the button-face colour behind their controls.
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now->window() == this) last_focus_ = now;
  });
}

Form::~Form() = default;

template <class W>
W* Form::control(std::u16string_view name) const {
  const QString n = QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
  W* w = findChild<W*>(n, Qt::FindDirectChildrenOnly);
  Q_ASSERT_X(w, "Form::control", "the layout has no such control");
  return w;
}

Edit Form::edit(std::u16string_view name) const { return Edit(control<QLineEdit>(name)); }
Label Form::label(std::u16string_view name) const { return Label(control<QLabel>(name)); }
Button Form::button(std::u16string_view name) const { return Button(control<QPushButton>(name)); }
Memo Form::memo(std::u16string_view name) const { return Memo(control<QPlainTextEdit>(name)); }

void Form::finish_layout() {
  // The layout gives the font in points as designed at 96 dpi, where 8
  // points are 11 pixels. Qt would size points by the screen's logical dpi;
  // pixels it scales by the screen's device pixel ratio, like the layout.
  QFont f = font();
  if (f.pointSizeF() > 0) {
    f.setPixelSize(qRound(f.pointSizeF() * 96.0 / 72.0));
    setFont(f);
  }

  for (QLabel* label : findChildren<QLabel*>()) {
    label->resize(label->sizeHint());
  }
  for (QLineEdit* edit : findChildren<QLineEdit*>()) {
    edit->installEventFilter(this);
  }
  for (QPushButton* button : findChildren<QPushButton*>()) {
    button->installEventFilter(this);
    if (button->isDefault() && !default_button_) default_button_ = button;
  }

  // The first control in tab order has the focus when the window opens.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->window() == this) {
      w->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
}

void Form::created() {
  if (on_create_) guarded(on_create_);
}

bool Form::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (edit && edit != last_focus_) {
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
      if (plain && default_button_ && default_button_->isEnabled()) default_button_->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace gui
