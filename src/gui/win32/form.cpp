// SPDX-License-Identifier: MIT
#include "gui/win32/form.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

namespace gui {

namespace {

// Control ids: the layout's index after this one.
constexpr int first_id = 100;

const wchar_t* wide(std::u16string_view s, std::u16string& buffer) {
  buffer.assign(s);
  return reinterpret_cast<const wchar_t*>(buffer.c_str());
}

// The functions of per-monitor dpi, which Windows before 10 does not have;
// there the system's dpi holds for every window.
UINT window_dpi(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static const auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn) return fn(hwnd);
  HDC dc = GetDC(hwnd);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(hwnd, dc);
  return static_cast<UINT>(dpi);
}

void adjust_window_rect(RECT& r, DWORD style, DWORD ex_style, UINT dpi) {
  using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (fn) {
    fn(&r, style, FALSE, ex_style, dpi);
  } else {
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  }
}

int scaled(int v, UINT dpi) { return MulDiv(v, static_cast<int>(dpi), 96); }

ATOM register_class() {
  static const ATOM atom = [] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;  // replaced by the form's own on creation
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = Form::window_class;
    // The application's icon, in the sizes that the system shows it.
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    wc.hIconSm =
        static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    return RegisterClassExW(&wc);
  }();
  return atom;
}

}  // namespace

Form::Form(const FormLayout& layout) : layout_(layout) {
  register_class();
  std::u16string buffer;
  constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, window_class, wide(layout.caption, buffer), style,
                          CW_USEDEFAULT, CW_USEDEFAULT, layout.client.width, layout.client.height, nullptr,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_proc));

  // The dialog manager tabs through the controls in the order they were
  // created: those in tab order first, then the rest.
  std::vector<std::size_t> order(layout.controls.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int ta = layout.controls[a].tab_order, tb = layout.controls[b].tab_order;
    return (ta < 0 ? INT32_MAX : ta) < (tb < 0 ? INT32_MAX : tb);
  });
  controls_.resize(order.size());
  for (std::size_t i : order) {
    const ControlLayout& c = layout.controls[i];
    const wchar_t* cls = L"EDIT";
    DWORD cs = WS_CHILD | WS_VISIBLE;
    DWORD ex = 0;
    switch (c.kind) {
      case Kind::edit:
        cs |= WS_TABSTOP | ES_AUTOHSCROLL;
        ex = WS_EX_CLIENTEDGE;
        break;
      case Kind::label:
        cls = L"STATIC";
        cs |= SS_LEFTNOWORDWRAP;
        break;
      case Kind::button:
        cls = L"BUTTON";
        cs |= WS_TABSTOP | (c.is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        break;
      case Kind::memo:
        // Without ES_AUTOHSCROLL it breaks lines at word boundaries, and a
        // word wider than a line anywhere.
        cs |= WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL;
        ex = WS_EX_CLIENTEDGE;
        break;
    }
    HWND w = CreateWindowExW(
        ex, cls, wide(c.text, buffer), cs, c.rect.left, c.rect.top, c.rect.width, c.rect.height, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(first_id + i)), GetModuleHandleW(nullptr), nullptr);
    controls_[i] = w;
    if (c.kind == Kind::edit || c.kind == Kind::memo) {
      SetWindowSubclass(w, &edit_proc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    if (c.is_default && !default_button_) default_button_ = w;
  }
}

Form::~Form() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (font_) DeleteObject(font_);
}

Form* Form::of(HWND hwnd) {
  if (!hwnd || GetClassLongPtrW(hwnd, GCW_ATOM) != register_class()) return nullptr;
  return reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

HWND Form::control(std::u16string_view name, Kind kind) const {
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (layout_.controls[i].name == name && layout_.controls[i].kind == kind) return controls_[i];
  }
  return nullptr;
}

Edit Form::edit(std::u16string_view name) const { return Edit(control(name, Kind::edit)); }
Label Form::label(std::u16string_view name) const { return Label(control(name, Kind::label)); }
Button Form::button(std::u16string_view name) const { return Button(control(name, Kind::button)); }
Memo Form::memo(std::u16string_view name) const { return Memo(control(name, Kind::memo)); }

void Form::finish_layout() {
  lay_out(window_dpi(hwnd_), true);
  // The first control in tab order has the focus when the window opens, an
  // edit field with its text selected.
  focus_ = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
  if (focus_ && (SendMessageW(focus_, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)) {
    SendMessageW(focus_, EM_SETSEL, 0, -1);
  }
}

void Form::created() {
  if (on_create_) guarded(on_create_);
}

void Form::show(int how) {
  ShowWindow(hwnd_, how);
  UpdateWindow(hwnd_);
  if (focus_ && GetActiveWindow() == hwnd_) SetFocus(focus_);
}

// The whole layout at a dpi, from the table at 96: places, sizes and the
// font; with window, the window's client size too (at creation; when the
// dpi changes, Windows suggests the window's new rectangle itself).
void Form::lay_out(UINT dpi, bool window) {
  dpi_ = dpi;
  // 72 points are 96 pixels at 96 dpi.
  const int px = (layout_.font.points * 96 + 36) / 72;
  std::u16string buffer;
  HFONT font = CreateFontW(-scaled(px, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, wide(layout_.font.family, buffer));
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old_font = SelectObject(dc, font);
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const ControlLayout& c = layout_.controls[i];
    int width = scaled(c.rect.width, dpi), height = scaled(c.rect.height, dpi);
    if (c.kind == Kind::label) {
      // A label is as large as its text, its left and top kept.
      SIZE text{};
      GetTextExtentPoint32W(dc, wide(c.text, buffer), static_cast<int>(c.text.size()), &text);
      width = text.cx;
      height = text.cy;
    }
    SetWindowPos(controls_[i], nullptr, scaled(c.rect.left, dpi), scaled(c.rect.top, dpi), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  SelectObject(dc, old_font);
  ReleaseDC(hwnd_, dc);
  if (font_) DeleteObject(font_);
  font_ = font;

  if (window) {
    RECT r{0, 0, scaled(layout_.client.width, dpi), scaled(layout_.client.height, dpi)};
    adjust_window_rect(r, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi);
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

bool Form::swallows(const MSG& msg) const {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN) return false;
  const bool modified = GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
  if (!modified) return false;
  MSG copy = msg;
  const LRESULT code = SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&copy));
  return !(code & DLGC_WANTMESSAGE);
}

LRESULT CALLBACK Form::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Form* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!form) return DefWindowProcW(hwnd, msg, wp, lp);
  // No exception may unwind through the system's frames: whatever a message
  // raises ends it here, shown by the default handler.
  LRESULT result = 0;
  guarded([&] { result = form->handle(msg, wp, lp); });
  return result;
}

LRESULT Form::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case DM_GETDEFID:
      if (default_button_) {
        return MAKELRESULT(GetDlgCtrlID(default_button_), DC_HASDEFID);
      }
      return 0;
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED) {
        HWND sender = GetDlgItem(hwnd_, LOWORD(wp));
        for (auto& [button, handler] : clicks_) {
          if (button == sender && IsWindowEnabled(button)) guarded(handler);
        }
      }
      return 0;
    case WM_NEXTDLGCTL: {
      // Sent by a memo for Tab and Shift+Tab, as in a dialog box.
      HWND next = LOWORD(lp) ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(hwnd_, GetFocus(), wp != 0);
      if (next) {
        if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
          SendMessageW(next, EM_SETSEL, 0, -1);
        }
        SetFocus(next);
      }
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (f && IsChild(hwnd_, f)) focus_ = f;
      } else if (focus_ && !HIWORD(wp)) {
        SetFocus(focus_);
        return 0;
      }
      break;
    case WM_SETFOCUS:
      if (focus_) SetFocus(focus_);
      return 0;
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      lay_out(HIWORD(wp), false);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      if (ends_loop_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK Form::edit_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  Form* form = reinterpret_cast<Form*>(data);
  const bool memo = GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_MULTILINE;
  switch (msg) {
    case WM_LBUTTONDOWN:
      if (GetFocus() != hwnd) {
        form->left_click_ = true;
        const LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
        form->left_click_ = false;
        return r;
      }
      break;
    case WM_SETFOCUS: {
      const auto from = reinterpret_cast<HWND>(wp);
      if (!memo && !form->left_click_ && from && from != hwnd && IsChild(form->hwnd_, from)) {
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
      }
      break;
    }
    case WM_GETDLGCODE:
      // The dialog manager selects a control's text when Tab brings the
      // focus to it: an edit field's, not the memo's.
      if (memo) return DefSubclassProc(hwnd, msg, wp, lp) & ~DLGC_HASSETSEL;
      break;
    case WM_KEYDOWN:
      // A memo in a dialog box closes it with Escape; not this one.
      if (memo && wp == VK_ESCAPE) return 0;
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, &edit_proc, 1);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace gui
