// SPDX-License-Identifier: MIT
// The application object of the window layer: what the program needs from
// its platform to start, run and report errors, on every backend.
//
// It gives the program its title (from the running file's name), its icon
// and its fonts (the backend's), creates and owns the forms, runs the
// message loop, and is the default handler for errors that end an event
// handler: a modal box with the title as caption.
//
// Every handler that a form binds runs inside guarded() (gui/guarded.h),
// which hands any std::exception to the application's default handler.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/backend.h"
#include "gui/form.h"

namespace gui {

// The title rule: the file's name without its folder, cut before its first
// full stop, every character after the first in lower case.
std::u16string title_from_path(std::u16string_view path);

// An error's message as the handler shows it: with a full stop appended
// when its last character's code is above that of the full stop.
std::u16string message_text(std::u16string_view message);

class Application {
 public:
  explicit Application(const Start& start);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The one application object of the program, or none before and after it.
  static Application* instance() { return instance_; }

  void initialize();

  // Every form of this layer is a top-level window of its own and so gets
  // its own taskbar button; the setting is kept for the program to state it
  // before the main form is created, as the start-up does.
  void set_main_form_on_taskbar(bool on) { main_form_on_taskbar_ = on; }
  bool main_form_on_taskbar() const { return main_form_on_taskbar_; }

  // Creates a form of class F, owned by the application, and points ref at
  // it. The first form created is the main form.
  template <class F>
  void create_form(F*& ref) {
    std::unique_ptr<F> form = build_form<F>();
    ref = form.get();
    forms_.push_back(std::move(form));
  }

  // Shows the main form and runs the message loop until it is closed;
  // returns the loop's exit code.
  int run();

  // The program's title, the caption of its error boxes.
  const std::u16string& title() const { return title_; }

  // The default handler: a modal box with the error icon and an OK button,
  // the title as caption and message_text(e.what()) as text. When it
  // closes, the focus is back where it was.
  void show_exception(const std::exception& e);

 private:
  static Application* instance_;

  std::unique_ptr<AppBackend> backend_;
  std::u16string title_;
  bool main_form_on_taskbar_ = false;
  std::vector<std::unique_ptr<Form>> forms_;  // destroyed before backend_
};

}  // namespace gui
