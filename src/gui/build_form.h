// SPDX-License-Identifier: MIT
// How the window layer builds a form, on every backend.
#pragma once

#include <memory>

namespace gui {

// Builds a form of class F: its constructor creates the controls of its
// layout and binds the handlers, then the layer finishes the layout (scaled
// to the screen, the focus on the first control) and fires the form's
// OnCreate event, all before the form is shown.
template <class F>
std::unique_ptr<F> build_form() {
  auto form = std::make_unique<F>();
  form->finish_layout();
  form->created();
  return form;
}

}  // namespace gui
