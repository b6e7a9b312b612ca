// SPDX-License-Identifier: MIT
// The form of the window layer's Qt backend: a top-level widget whose
// controls come from its Qt Designer layout, placed at fixed positions as
// designed at 96 dpi.
//
// On top of Qt's defaults a form gives its controls the behaviour that the
// program relies on:
//  - its font is sized in pixels as designed at 96 dpi (8 points are 11
//    pixels), so Qt's scaling to the screen scales layout and font alike;
//  - a label sizes itself to its text, keeping its left and top;
//  - an edit field selects its whole text whenever the focus comes to it
//    from elsewhere in the window, unless by a click of the left button;
//  - the push button marked "default" in the layout is pressed by Enter in
//    an edit field or on a button, but not with Shift, Ctrl or Alt held
//    (Qt has default buttons only inside dialogs);
//  - the focus starts on the first control in tab order.
//
// Handlers are bound with on_click(), bind() and on_create(), so an exception
// in them reaches the application's default handler instead of Qt's event
// loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "gui/controls.h"
#include "gui/guarded.h"
#include "gui/layout.h"

namespace gui {

class Form : public QWidget {
 public:
  // Builds the controls of the layout with its Designer file.
  explicit Form(const FormLayout& layout);
  ~Form() override;

  // The layout's controls, by name.
  Edit edit(std::u16string_view name) const;
  Label label(std::u16string_view name) const;
  Button button(std::u16string_view name) const;
  Memo memo(std::u16string_view name) const;

  // Binds a handler of the form to the click of one of its buttons.
  template <class Receiver>
  void on_click(const Button& b, Receiver* form, void (Receiver::*handler)()) {
    bind(b.native(), &QPushButton::clicked, form, handler);
  }

  // Binds a parameterless handler of the form to a signal of one of its
  // controls.
  template <class Sender, class Signal, class Receiver>
  void bind(Sender* sender, Signal signal, Receiver* form, void (Receiver::*handler)()) {
    QObject::connect(sender, signal, this, [form, handler] { guarded([&] { (form->*handler)(); }); });
  }

  // Binds the OnCreate handler, run once by created().
  template <class Receiver>
  void on_create(Receiver* form, void (Receiver::*handler)()) {
    on_create_ = [form, handler] { (form->*handler)(); };
  }

  // The steps after the layout is read, in this order (build_form does
  // both): fit fonts, labels, focus and key handling to the controls; then
  // fire OnCreate.
  void finish_layout();
  void created();

  // The button that Enter presses; none if the layout marks none.
  QPushButton* default_button() const { return default_button_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  template <class W>
  W* control(std::u16string_view name) const;

  std::function<void()> on_create_;
  QPushButton* default_button_ = nullptr;
  // The control that last had the focus in this window: focus coming back
  // to it (after a message box, say) is no move from elsewhere.
  QPointer<QWidget> last_focus_;
  // The edit field that a press of another button than the left one has
  // just brought the focus to; it selects its text when that press comes.
  QPointer<QWidget> mouse_focus_;
  bool eat_release_ = false;
};

}  // namespace gui
