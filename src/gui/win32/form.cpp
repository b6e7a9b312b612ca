// SPDX-License-Identifier: MIT
// Forms and their controls over the system's own: a top-level window of the
// layout's class with EDIT, STATIC and BUTTON windows on it, driven by the
// dialog manager's keys (IsDialogMessage) from the message loop.
//
// What the system's controls and its dialog manager do not give by
// themselves, the form adds:
//  - layout and font are scaled to the dpi of the window's monitor when the
//    form is created and again when it moves to a monitor of another dpi
//    (WM_DPICHANGED), taking the rectangle that Windows suggests;
//  - the focus is kept while the window is inactive (behind a message box,
//    say) and given back when it is active again;
//  - the default button keeps BS_DEFPUSHBUTTON whenever the focus is not on
//    another push button, as in a dialog box (whose window procedure this
//    is not): DM_SETDEFID and DM_GETDEFID, and the styles put right after
//    every change of focus;
//  - the dialog manager's Enter, which ignores Shift, Ctrl and Alt, is no
//    press of the default button while one of them is held.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/form.h"
#include "gui/win32/accessible.h"
#include "gui/win32/native.h"
#include "gui/win32/system.h"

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

// What a kind of control is on Windows: the system's window class and
// styles it is created with, and what the form adds to it. Its text is the
// window's text, whatever the kind. One row per kind, in the order of Kind.
struct KindRow {
  Kind kind;
  const wchar_t* window_class;
  DWORD style;  // besides WS_CHILD | WS_VISIBLE
  DWORD ex_style = 0;
  DWORD default_style = 0;  // for the button that the layout marks default
  // Selects its whole text when the focus comes from another control of the
  // window, unless by a left click.
  bool selects_on_focus = false;
  // Tab brings the focus without selecting the text, which the dialog
  // manager would select.
  bool tab_selects_nothing = false;
  bool keeps_escape = false;  // Escape, which closes a dialog box, is its own key
  bool push_button = false;   // styled the default button with the focus
  bool fits_text = false;     // as large as its text, its left and top kept
};

constexpr KindRow kinds[] = {
    {
        .kind = Kind::edit,
        .window_class = L"EDIT",
        .style = WS_TABSTOP | ES_AUTOHSCROLL,
        .ex_style = WS_EX_CLIENTEDGE,
        .selects_on_focus = true,
    },
    {
        .kind = Kind::label,
        .window_class = L"STATIC",
        .style = SS_LEFTNOWORDWRAP,
        .fits_text = true,
    },
    {
        .kind = Kind::button,
        .window_class = L"BUTTON",
        .style = WS_TABSTOP | BS_PUSHBUTTON,
        .default_style = BS_DEFPUSHBUTTON,
        .push_button = true,
    },
    {
        // Without ES_AUTOHSCROLL it breaks lines at word boundaries, and a
        // word wider than a line anywhere; without WS_VSCROLL and WS_HSCROLL
        // it has no scroll bars.
        .kind = Kind::memo,
        .window_class = L"EDIT",
        .style = WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL,
        .ex_style = WS_EX_CLIENTEDGE,
        .tab_selects_nothing = true,
        .keeps_escape = true,
    },
};
static_assert(one_row_per_kind(kinds));

const KindRow& row_of(Kind k) { return kinds[static_cast<std::size_t>(k)]; }

// The order in which the controls are created, which is their z-order:
// the dialog manager tabs through them in it, and Windows names an edit
// field by the label just before it. Those in tab order, then the rest;
// each label (or other control that is no tab stop) that names a control
// comes just before that control, which leaves Tab as it is.
std::vector<std::size_t> creation_order(const FormLayout& layout) {
  std::vector<std::size_t> order = tab_order(layout);
  for (std::size_t i = 0; i < layout.controls.size(); ++i) {
    const ControlLayout& c = layout.controls[i];
    if ((row_of(c.kind).style & WS_TABSTOP) || c.buddy.empty()) continue;
    const std::size_t buddy = find_control(layout, c.buddy);
    if (buddy >= layout.controls.size() || buddy == i) continue;
    order.erase(std::find(order.begin(), order.end(), i));
    order.insert(std::find(order.begin(), order.end(), buddy), i);
  }
  return order;
}

bool selects_on_tab(HWND w) { return SendMessageW(w, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL; }

class Win32Form final : public FormBackend {
 public:
  explicit Win32Form(Form& form);
  ~Win32Form() override;

  void finish_layout() override;
  void show() override;
  bool has_control(std::size_t index) const override { return index < controls_.size() && controls_[index]; }
  std::u16string text(std::size_t index) const override;
  void set_text(std::size_t index, std::u16string_view text) override;
  void focus(std::size_t index) override;

  // The form whose window hwnd is, or none.
  static Win32Form* of(HWND hwnd);

  // Whether msg is a key that the dialog manager must not have: Enter with
  // Shift, Ctrl or Alt held, for a control that does not take Enter itself.
  bool swallows(const MSG& msg) const;
  // The push buttons' styles for where the focus is now: the focused push
  // button is the default one, and with the focus elsewhere the form's.
  void restyle_buttons() const;

  Form& form_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  std::vector<HWND> controls_;  // as the layout's
  int default_id_ = 0;          // the id of the button that Enter presses; 0 for none
  HWND focus_ = nullptr;        // the control to give the focus back to
  bool left_click_ = false;     // a left press is giving an edit field the focus
  bool ends_loop_ = false;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK control_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR form);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void command(WPARAM wp);
  void next_control(WPARAM wp, LPARAM lp);
  bool activate(WPARAM wp);
  void lay_out(UINT dpi, bool window);
  const std::u16string class_name_;
};

ATOM register_class(const std::u16string& name) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  if (const ATOM atom =
          static_cast<ATOM>(GetClassInfoExW(instance, reinterpret_cast<const wchar_t*>(name.c_str()), &wc))) {
    return atom;
  }
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;  // replaced by the form's own on creation
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = reinterpret_cast<const wchar_t*>(name.c_str());
  // The application's icon, in the sizes that the system shows it.
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  return RegisterClassExW(&wc);
}

// The property that marks a form's window as one of ours.
constexpr const wchar_t* form_property = L"hof.form";

Win32Form::Win32Form(Form& form) : form_(form), class_name_(form.layout().class_name) {
  const FormLayout& layout = form.layout();
  if (!register_class(class_name_)) throw std::runtime_error("RegisterClassExW failed");
  std::u16string buffer;
  constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  hwnd_ =
      CreateWindowExW(WS_EX_CONTROLPARENT, reinterpret_cast<const wchar_t*>(class_name_.c_str()),
                      wide(layout.caption, buffer), style, CW_USEDEFAULT, CW_USEDEFAULT, layout.client.width,
                      layout.client.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) throw std::runtime_error("CreateWindowExW failed for the form");
  SetPropW(hwnd_, form_property, reinterpret_cast<HANDLE>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_proc));

  const std::vector<std::size_t> order = creation_order(layout);
  controls_.resize(order.size());
  for (std::size_t i : order) {
    const ControlLayout& c = layout.controls[i];
    const KindRow& row = row_of(c.kind);
    const DWORD cs = WS_CHILD | WS_VISIBLE | row.style | (c.is_default ? row.default_style : 0);
    const int id = first_id + static_cast<int>(i);
    HWND w =
        CreateWindowExW(row.ex_style, row.window_class, wide(c.text, buffer), cs, c.rect.left, c.rect.top,
                        c.rect.width, c.rect.height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        GetModuleHandleW(nullptr), nullptr);
    if (!w) throw std::runtime_error("CreateWindowExW failed for a control");
    controls_[i] = w;
    win32::common_controls().subclass(w, &control_proc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  if (form.default_button() < controls_.size())
    default_id_ = first_id + static_cast<int>(form.default_button());
}

Win32Form::~Win32Form() {
  if (hwnd_) {
    RemovePropW(hwnd_, form_property);
    DestroyWindow(hwnd_);
  }
  if (font_) DeleteObject(font_);
}

Win32Form* Win32Form::of(HWND hwnd) {
  return hwnd ? reinterpret_cast<Win32Form*>(GetPropW(hwnd, form_property)) : nullptr;
}

void Win32Form::finish_layout() {
  lay_out(window_dpi(hwnd_), true);
  // The first control in tab order has the focus when the window opens, an
  // edit field with its text selected.
  focus_ = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
  if (focus_ && selects_on_tab(focus_)) SendMessageW(focus_, EM_SETSEL, 0, -1);
}

void Win32Form::show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  if (focus_ && GetActiveWindow() == hwnd_) SetFocus(focus_);
}

std::u16string Win32Form::text(std::size_t index) const {
  HWND w = controls_.at(index);
  std::u16string s(static_cast<std::size_t>(GetWindowTextLengthW(w)), u'\0');
  const int n = GetWindowTextW(w, reinterpret_cast<wchar_t*>(s.data()), static_cast<int>(s.size() + 1));
  s.resize(static_cast<std::size_t>(n));
  return s;
}

// The memo's line breaks are CR LF, as the text's.
void Win32Form::set_text(std::size_t index, std::u16string_view text) {
  std::u16string buffer;
  SetWindowTextW(controls_.at(index), wide(text, buffer));
}

void Win32Form::focus(std::size_t index) {
  HWND w = controls_.at(index);
  SetFocus(w);
  if (selects_on_tab(w)) SendMessageW(w, EM_SETSEL, 0, -1);
}

// The whole layout at a dpi, from the table at 96: places, sizes and the
// font; with window, the window's client size too (at creation; when the
// dpi changes, Windows suggests the window's new rectangle itself).
void Win32Form::lay_out(UINT dpi, bool window) {
  const FormLayout& layout = form_.layout();
  dpi_ = dpi;
  // 72 points are 96 pixels at 96 dpi.
  const int px = (layout.font.points * 96 + 36) / 72;
  std::u16string buffer;
  HFONT font = CreateFontW(-scaled(px, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, wide(layout.font.family, buffer));
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old_font = SelectObject(dc, font);
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const ControlLayout& c = layout.controls[i];
    int width = scaled(c.rect.width, dpi), height = scaled(c.rect.height, dpi);
    if (row_of(c.kind).fits_text) {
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
    RECT r{0, 0, scaled(layout.client.width, dpi), scaled(layout.client.height, dpi)};
    adjust_window_rect(r, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi);
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

bool Win32Form::swallows(const MSG& msg) const {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN) return false;
  const bool modified = GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
  if (!modified) return false;
  MSG copy = msg;
  const LRESULT code = SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&copy));
  return !(code & DLGC_WANTMESSAGE);
}

void Win32Form::restyle_buttons() const {
  const FormLayout& layout = form_.layout();
  HWND focus = GetFocus();
  bool on_button = false;
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (row_of(layout.controls[i].kind).push_button && controls_[i] == focus) on_button = true;
  }
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (!row_of(layout.controls[i].kind).push_button) continue;
    HWND b = controls_[i];
    const bool is_default = on_button ? b == focus : GetDlgCtrlID(b) == default_id_;
    const LONG_PTR want = is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if ((GetWindowLongPtrW(b, GWL_STYLE) & BS_TYPEMASK) != want) {
      SendMessageW(b, BM_SETSTYLE, static_cast<WPARAM>(want), TRUE);
    }
  }
}

LRESULT CALLBACK Win32Form::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32Form* form = of(hwnd);
  if (!form) return DefWindowProcW(hwnd, msg, wp, lp);
  // No exception may unwind through the system's frames: whatever a message
  // raises ends it here, shown by the default handler.
  LRESULT result = 0;
  guarded([&] { result = form->handle(msg, wp, lp); });
  return result;
}

// A push button pressed (WM_COMMAND's BN_CLICKED) is the form's click of
// the control, if it is one of the form's and enabled.
void Win32Form::command(WPARAM wp) {
  if (HIWORD(wp) != BN_CLICKED) return;
  const int index = LOWORD(wp) - first_id;
  HWND sender = GetDlgItem(hwnd_, LOWORD(wp));
  if (index >= 0 && sender && IsWindowEnabled(sender)) form_.clicked(static_cast<std::size_t>(index));
}

// WM_NEXTDLGCTL, sent by a memo for Tab and Shift+Tab, as in a dialog box:
// the next control in tab order (or the one in wp) gets the focus.
void Win32Form::next_control(WPARAM wp, LPARAM lp) {
  HWND next = LOWORD(lp) ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(hwnd_, GetFocus(), wp != 0);
  if (!next) return;
  if (selects_on_tab(next)) SendMessageW(next, EM_SETSEL, 0, -1);
  SetFocus(next);
}

// WM_ACTIVATE: the focus kept while the window is inactive, and given back
// when it is active again (not minimised); whether that answered it.
bool Win32Form::activate(WPARAM wp) {
  if (LOWORD(wp) == WA_INACTIVE) {
    HWND f = GetFocus();
    if (f && IsChild(hwnd_, f)) focus_ = f;
    return false;
  }
  if (!focus_ || HIWORD(wp)) return false;
  SetFocus(focus_);
  return true;
}

LRESULT Win32Form::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case DM_GETDEFID:
      return default_id_ ? MAKELRESULT(default_id_, DC_HASDEFID) : 0;
    case DM_SETDEFID:
      default_id_ = static_cast<int>(wp);
      restyle_buttons();
      return TRUE;
    case WM_COMMAND:
      command(wp);
      return 0;
    case WM_NEXTDLGCTL:
      next_control(wp, lp);
      return 0;
    case WM_ACTIVATE:
      if (activate(wp)) return 0;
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
      RemovePropW(hwnd_, form_property);
      hwnd_ = nullptr;
      if (ends_loop_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

// Each control's own additions, by its kind.
LRESULT CALLBACK Win32Form::control_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                         DWORD_PTR data) {
  auto* form = reinterpret_cast<Win32Form*>(data);
  const auto id = static_cast<std::size_t>(GetDlgCtrlID(hwnd) - first_id);
  const KindRow& row = row_of(form->form_.layout().controls[id].kind);
  switch (msg) {
    case WM_LBUTTONDOWN:
      if (row.selects_on_focus && GetFocus() != hwnd) {
        form->left_click_ = true;
        const LRESULT r = win32::common_controls().next(hwnd, msg, wp, lp);
        form->left_click_ = false;
        return r;
      }
      break;
    case WM_SETFOCUS: {
      // An edit field selects its whole text when the focus comes from
      // another control of the window, unless by a left click.
      const auto from = reinterpret_cast<HWND>(wp);
      if (row.selects_on_focus && !form->left_click_ && from && from != hwnd && IsChild(form->hwnd_, from)) {
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
      }
      const LRESULT r = win32::common_controls().next(hwnd, msg, wp, lp);
      form->restyle_buttons();
      return r;
    }
    case WM_GETDLGCODE:
      // The dialog manager selects a control's text when Tab brings the
      // focus to it, unless the control says it has none to select.
      if (row.tab_selects_nothing) return win32::common_controls().next(hwnd, msg, wp, lp) & ~DLGC_HASSETSEL;
      break;
    case WM_KEYDOWN:
      // A memo in a dialog box closes it with Escape; not this one.
      if (row.keeps_escape && wp == VK_ESCAPE) return 0;
      break;
    case WM_GETOBJECT: {
      const ControlLayout& c = form->form_.layout().controls[id];
      if (const LRESULT r =
              win32::accessible_object(hwnd, wp, lp, c.accessible_name, c.accessible_description)) {
        return r;
      }
      break;
    }
    case WM_NCDESTROY:
      win32::common_controls().unsubclass(hwnd, &control_proc, 1);
      break;
    default:
      break;
  }
  return win32::common_controls().next(hwnd, msg, wp, lp);
}

}  // namespace

std::unique_ptr<FormBackend> make_form_backend(Form& form) { return std::make_unique<Win32Form>(form); }

namespace win32 {

HWND window_of(const Form& form) { return static_cast<Win32Form&>(form.backend()).hwnd_; }

HWND control_of(const Form& form, std::size_t index) {
  return static_cast<Win32Form&>(form.backend()).controls_.at(index);
}

UINT dpi_of(const Form& form) { return static_cast<Win32Form&>(form.backend()).dpi_; }

bool is_form(HWND hwnd) { return Win32Form::of(hwnd) != nullptr; }

HWND window_of(FormBackend& form) { return static_cast<Win32Form&>(form).hwnd_; }

void show_main(FormBackend& form, int how) {
  auto& f = static_cast<Win32Form&>(form);
  f.ends_loop_ = true;
  ShowWindow(f.hwnd_, how);
  UpdateWindow(f.hwnd_);
  if (f.focus_ && GetActiveWindow() == f.hwnd_) SetFocus(f.focus_);
}

void dispatch(MSG& msg) {
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (Win32Form* form = Win32Form::of(root)) {
    if (form->swallows(msg)) return;
    if (IsDialogMessageW(root, &msg)) {
      // The dialog manager restyles push buttons as it moves the focus, as
      // for a dialog box; the form's default button gets its style back.
      form->restyle_buttons();
      return;
    }
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

}  // namespace win32
}  // namespace gui
