// SPDX-License-Identifier: MIT
// The form of the window layer's Win32 backend: a top-level window of its
// own class with the system's controls on it, built from the form's layout
// table (gui/layout.h) as designed at 96 dpi.
//
// What the system's controls and its dialog manager do not give by
// themselves, the form adds:
//  - layout and font are scaled to the dpi of the window's monitor when the
//    form is created and again when it moves to a monitor of another dpi
//    (WM_DPICHANGED), taking the rectangle that Windows suggests;
//  - a label sizes itself to its text, keeping its left and top;
//  - an edit field selects its whole text whenever the focus comes to it
//    from another control of the window, unless by a click of the left
//    button;
//  - the focus is kept while the window is inactive (behind a message box,
//    say) and given back when it is active again;
//  - the dialog manager's Enter, which ignores Shift, Ctrl and Alt, is no
//    press of the default button while one of them is held.
//
// Handlers are bound with on_click() and on_create() and run inside
// guarded(), so no exception crosses the message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>
#include <vector>

#include "gui/controls.h"
#include "gui/guarded.h"
#include "gui/layout.h"

namespace gui {

class Form {
 public:
  // Creates the window, hidden, and its controls.
  explicit Form(const FormLayout& layout);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  HWND handle() const { return hwnd_; }

  // The layout's controls, by name.
  Edit edit(std::u16string_view name) const;
  Label label(std::u16string_view name) const;
  Button button(std::u16string_view name) const;
  Memo memo(std::u16string_view name) const;

  template <class Receiver>
  void on_click(const Button& b, Receiver* form, void (Receiver::*handler)()) {
    clicks_.push_back({b.native(), [form, handler] { (form->*handler)(); }});
  }

  template <class Receiver>
  void on_create(Receiver* form, void (Receiver::*handler)()) {
    on_create_ = [form, handler] { (form->*handler)(); };
  }

  // The steps after the controls exist, in this order (build_form does
  // both): scale the layout to the window's dpi and put the focus on the
  // first control in tab order with its text selected; then fire OnCreate.
  void finish_layout();
  void created();

  // Shows the window as ShowWindow's how, the focus on its control.
  void show(int how);

  // The dpi that the layout is scaled to.
  UINT dpi() const { return dpi_; }

  // The button that Enter presses; none if the layout marks none.
  HWND default_button() const { return default_button_; }

  // Whether msg is a key that the dialog manager must not have: Enter with
  // Shift, Ctrl or Alt held, for a control that does not take Enter itself.
  bool swallows(const MSG& msg) const;

  // Closing this form ends the message loop: the application's main form.
  void set_ends_loop(bool on) { ends_loop_ = on; }

  // The form whose window hwnd is, or none.
  static Form* of(HWND hwnd);

  static constexpr const wchar_t* window_class = L"TForm1";

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR form);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void lay_out(UINT dpi, bool window);
  HWND control(std::u16string_view name, Kind kind) const;

  const FormLayout& layout_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  std::vector<HWND> controls_;  // as layout_.controls
  HWND default_button_ = nullptr;
  HWND focus_ = nullptr;     // the control to give the focus back to
  bool left_click_ = false;  // a left press is giving an edit field the focus
  bool ends_loop_ = false;
  std::vector<std::pair<HWND, std::function<void()>>> clicks_;
  std::function<void()> on_create_;
};

}  // namespace gui
