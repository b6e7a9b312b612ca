// SPDX-License-Identifier: MIT
// The application object of the window layer's Win32 backend: what the
// program needs from Windows to start, run and report errors.
//
// It gives the program its title (from the running file's name) and its
// icon (the resource MAINICON), creates and owns the forms, runs the message
// loop with the dialog manager, and is the default handler for errors that
// end an event handler: a message box owned by the active form.
#pragma once

#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/build_form.h"
#include "gui/win32/form.h"

namespace gui {

// The title rule: the file's name without its folder, cut before its first
// full stop, every character after the first in lower case.
std::u16string title_from_path(std::u16string_view path);

// An error's message as the handler shows it: with a full stop appended
// when its last character's code is above that of the full stop.
std::u16string message_text(std::u16string_view message);

class Application {
 public:
  // show: how the main form is first shown, as the program was asked to
  // (wWinMain's last argument).
  Application(HINSTANCE instance, int show);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* instance() { return instance_; }

  void initialize();

  // A top-level window owned by no other has its own taskbar button on
  // Windows, as every form here is; the setting is kept for the program to
  // state it before the main form is created, as the start-up does.
  void set_main_form_on_taskbar(bool on) { main_form_on_taskbar_ = on; }
  bool main_form_on_taskbar() const { return main_form_on_taskbar_; }

  template <class F>
  void create_form(F*& ref) {
    std::unique_ptr<F> form = build_form<F>();
    ref = form.get();
    forms_.push_back(std::move(form));
  }

  // Shows the main form and runs the message loop until it is closed;
  // returns the loop's exit code.
  int run();

  const std::u16string& title() const { return title_; }

  // The default handler: a modal MessageBoxW owned by the active form, with
  // the error icon and an OK button, the title as caption and
  // message_text(e.what()) as text. When it closes, the form has its focus
  // back where it was.
  void show_exception(const std::exception& e);

 private:
  static Application* instance_;

  HINSTANCE instance_handle_;
  int show_;
  std::u16string title_;
  bool main_form_on_taskbar_ = false;
  std::vector<std::unique_ptr<Form>> forms_;
};

// One turn of a message loop for the forms of this layer: the dialog
// manager's keys (Tab, Shift+Tab, Enter for the default button) for the
// form that the message is for, then the message itself.
void dispatch(MSG& msg);

}  // namespace gui
