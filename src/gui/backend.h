// SPDX-License-Identifier: MIT
// What the window layer's core (gui/form.h, gui/application.h) needs from a
// backend: the toolkit's own calls, and nothing the backends could share.
// Each backend folder (gui/qt/, gui/win32/) implements this interface once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace gui {

class Form;

// What the program's entry hands the application at start-up, as the
// backend needs it: each backend defines it in its start.h, which only the
// entry and the backend itself include.
struct Start;

// A form's window and its controls.
class FormBackend {
 public:
  virtual ~FormBackend() = default;

  // Scales the layout to the screen, sizes each label to its text and puts
  // the focus on the first control in tab order, its text selected.
  virtual void finish_layout() = 0;
  virtual void show() = 0;
  // Whether the control of that index was built.
  virtual bool has_control(std::size_t index) const = 0;

  virtual std::u16string text(std::size_t index) const = 0;
  virtual void set_text(std::size_t index, std::u16string_view text) = 0;
  // Moves the focus to the control; an edit field selects its whole text.
  virtual void focus(std::size_t index) = 0;
};

// Creates the form's window, hidden, with the controls of its layout; a
// click of a button is reported to Form::clicked.
std::unique_ptr<FormBackend> make_form_backend(Form& form);

// The application's side of the toolkit.
class AppBackend {
 public:
  virtual ~AppBackend() = default;

  // The toolkit's set-up: the icon, the fonts, the system's settings.
  virtual void initialize() = 0;
  // The path of the running program's file.
  virtual std::u16string program_path() const = 0;
  // Shows the main form and runs the message loop until it is closed;
  // returns the loop's exit code.
  virtual int run(FormBackend& main) = 0;
  // A modal box with the error icon and an OK button, owned by the active
  // form or else by main; when it closes, the focus is back where it was.
  virtual void show_error(FormBackend* main, const std::u16string& title, const std::u16string& text) = 0;
};

std::unique_ptr<AppBackend> make_app_backend(const Start& start);

// s in lower case, by the system's rules.
std::u16string to_lower(std::u16string_view s);
// UTF-8 (an error's what()) as UTF-16, by the system's rules.
std::u16string from_utf8(std::string_view s);

}  // namespace gui
