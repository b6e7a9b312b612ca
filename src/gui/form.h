// SPDX-License-Identifier: MIT
// A form of the window layer: a top-level window built from its layout
// table, with the controls of gui/controls.h, on whichever backend is built
// in. A form's code sees only this vocabulary, never the toolkit.
//
// What a form does beyond its controls' own behaviour:
//  - its font is sized as designed at 96 dpi (8 points are 11 pixels) and
//    scaled to the screen with the layout;
//  - a label sizes itself to its text, keeping its left and top;
//  - an edit field selects its whole text whenever the focus comes to it
//    from elsewhere in the window, unless by a click of the left button;
//  - the push button marked "default" in the layout is pressed by Enter in
//    an edit field or on a button, but not with Shift, Ctrl or Alt held,
//    and looks the default button wherever the focus is not on another
//    push button;
//  - the focus starts on the first control in tab order.
//
// Handlers are bound with on_click() and on_create(), and run inside
// guarded(), so an exception in them reaches the application's default
// handler instead of the toolkit's event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "gui/backend.h"
#include "gui/controls.h"
#include "gui/guarded.h"
#include "gui/layout.h"

namespace gui {

class Form {
 public:
  // Creates the window, hidden, and the controls of the layout, which must
  // outlive the form (a form's table is a constant).
  explicit Form(const FormLayout& layout);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const FormLayout& layout() const { return layout_; }

  // The control of an id from the form's table. An id that is not one of
  // this form's controls of that kind is an error in every build: it throws
  // std::logic_error.
  template <Kind K>
  handle_of<K> control(Id<K> id) {
    check(id.index, K);
    return handle_of<K>(*this, id.index);
  }

  // Binds a handler of the form to the click of one of its buttons.
  template <class Receiver>
  void on_click(const Button& b, Receiver* form, void (Receiver::*handler)()) {
    clicks_.at(b.index()) = [form, handler] { (form->*handler)(); };
  }

  // Binds the OnCreate handler, run once by created().
  template <class Receiver>
  void on_create(Receiver* form, void (Receiver::*handler)()) {
    on_create_ = [form, handler] { (form->*handler)(); };
  }

  // The steps after the controls exist, in this order (build_form does
  // both): fit the layout to the screen and put the focus on the first
  // control; then fire OnCreate.
  void finish_layout() { backend_->finish_layout(); }
  void created();

  void show() { backend_->show(); }

  // The index of the button that Enter presses: the first button that the
  // layout marks as default; npos if it marks none.
  std::size_t default_button() const { return default_button_; }

  // Called by the backend when a button is clicked: runs its handler.
  void clicked(std::size_t index);

  FormBackend& backend() const { return *backend_; }

 private:
  void check(std::size_t index, Kind kind) const;

  const FormLayout& layout_;
  std::size_t default_button_;
  std::unique_ptr<FormBackend> backend_;
  std::vector<std::function<void()>> clicks_;  // by control index
  std::function<void()> on_create_;
};

// Builds a form of class F: its constructor creates the controls of its
// layout and binds the handlers, then the layer finishes the layout and
// fires the form's OnCreate event, all before the form is shown.
template <class F>
std::unique_ptr<F> build_form() {
  auto form = std::make_unique<F>();
  form->finish_layout();
  form->created();
  return form;
}

// The index of a control in a layout by its name; npos for none.
std::size_t find_control(const FormLayout& layout, std::u16string_view name);

// The indexes of a layout's controls in the order that Tab runs through
// them: those in tab order, then the rest as declared.
std::vector<std::size_t> tab_order(const FormLayout& layout);

}  // namespace gui
