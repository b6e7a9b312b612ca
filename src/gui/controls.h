// SPDX-License-Identifier: MIT
// The controls of the window layer, as a form's code sees them: an edit
// field, a label, a push button and a memo, each a small handle with the few
// operations the program needs. No toolkit type shows through: a handle is
// its form and the control's index in the form's layout.
//
// The control belongs to its form; a handle neither owns nor outlives it.
// The operations go to the form's backend (gui/backend.h), which each of
// gui/qt/ and gui/win32/ implements once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "gui/layout.h"

namespace gui {

class Form;

class Control {
 public:
  Control(Form& form, std::size_t index) : form_(&form), index_(index) {}
  Form& form() const { return *form_; }
  std::size_t index() const { return index_; }

 private:
  Form* form_;
  std::size_t index_;
};

// A single-line edit field.
class Edit : public Control {
 public:
  using Control::Control;
  std::u16string text() const;
  void clear();
  // Moves the focus here, which selects the whole text.
  void set_focus();
};

// A label, sized to its text.
class Label : public Control {
 public:
  using Control::Control;
};

// A push button; its form binds the handler of its click.
class Button : public Control {
 public:
  using Control::Control;
};

// A multi-line memo that wraps its lines.
class Memo : public Control {
 public:
  using Control::Control;
  // Replaces the whole text; lines end in CR LF.
  void set_text(std::u16string_view text);
};

// The handle of each kind.
template <Kind K>
using handle_of = std::conditional_t<
    K == Kind::edit, Edit,
    std::conditional_t<K == Kind::label, Label, std::conditional_t<K == Kind::button, Button, Memo>>>;

}  // namespace gui
