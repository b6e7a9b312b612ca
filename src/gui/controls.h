// SPDX-License-Identifier: MIT
// The controls of the window layer, as a form's code sees them: an edit
// field, a label, a push button and a memo, each a small handle on the
// backend's own control with the few operations the program needs.
//
// The backend's control belongs to its form; a handle neither owns nor
// outlives it. Each backend implements these operations once (gui/qt_*.cpp
// over Qt Widgets, gui/win32/ over the system's own controls).
#pragma once

#include <string>
#include <string_view>

#ifdef HOF_GUI_WIN32
struct HWND__;
#else
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
#endif

namespace gui {

#ifdef HOF_GUI_WIN32
namespace native {
using edit = HWND__*;
using label = HWND__*;
using button = HWND__*;
using memo = HWND__*;
}  // namespace native
#else
namespace native {
using edit = QLineEdit*;
using label = QLabel*;
using button = QPushButton*;
using memo = QPlainTextEdit*;
}  // namespace native
#endif

// A single-line edit field.
class Edit {
 public:
  explicit Edit(native::edit w) : w_(w) {}
  native::edit native() const { return w_; }

  std::u16string text() const;
  void clear();
  // Moves the focus here, which selects the whole text.
  void set_focus();

 private:
  native::edit w_;
};

// A label, sized to its text.
class Label {
 public:
  explicit Label(native::label w) : w_(w) {}
  native::label native() const { return w_; }

 private:
  native::label w_;
};

// A push button; its form binds the handler of its click.
class Button {
 public:
  explicit Button(native::button w) : w_(w) {}
  native::button native() const { return w_; }

 private:
  native::button w_;
};

// A multi-line memo that wraps its lines.
class Memo {
 public:
  explicit Memo(native::memo w) : w_(w) {}
  native::memo native() const { return w_; }

  // Replaces the whole text; lines end in CR LF.
  void set_text(std::u16string_view text);

 private:
  native::memo w_;
};

}  // namespace gui
