// SPDX-License-Identifier: MIT
// Running an event handler so that no exception crosses the toolkit's event
// loop or the system's frames (which neither allows): a std::exception ends
// the handler and goes to the application's default handler.
#pragma once

#include <exception>

namespace gui {

// The application's default handler (Application::show_exception); without
// an application object the error is dropped, as there is nothing to show
// it with.
void handle_exception(const std::exception& e) noexcept;

// Runs fn. Anything that is not a std::exception ends the program
// (noexcept), since it must not unwind through the toolkit either.
template <class Fn>
void guarded(Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    handle_exception(e);
  }
}

}  // namespace gui
