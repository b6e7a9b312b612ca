// SPDX-License-Identifier: MIT
// The system's windows behind a form, for the Win32 backend itself and for
// tests that drive the window as a person would.
#pragma once

#include <windows.h>

#include <cstddef>

namespace gui {

class Form;
class FormBackend;

namespace win32 {

// The form's window, and the window of a control by its index in the
// form's layout.
HWND window_of(const Form& form);
HWND control_of(const Form& form, std::size_t index);

// The dpi that the form's layout is scaled to.
UINT dpi_of(const Form& form);

// One turn of a message loop for the forms of this layer: the dialog
// manager's keys (Tab, Shift+Tab, Enter for the default button) for the
// form that the message is for, then the message itself.
void dispatch(MSG& msg);

// For the application: whether hwnd is a form's window; a form's window;
// showing the main form as the program was asked to, closing it then ending
// the message loop.
bool is_form(HWND hwnd);
HWND window_of(FormBackend& form);
void show_main(FormBackend& form, int how);

}  // namespace win32
}  // namespace gui
