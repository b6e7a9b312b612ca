#include "gui/form.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace gui {

Form::Form() {
  // Forms have the button-face colour behind their controls.
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now->window() == this) last_focus_ = now;
  });
}

Form::~Form() = default;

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
    if (edit && reason != Qt::MouseFocusReason && edit != last_focus_) edit->selectAll();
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
