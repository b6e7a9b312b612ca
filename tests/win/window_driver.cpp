// SPDX-License-Identifier: MIT
// The window tests' driver on Windows: real key and mouse input (SendInput)
// into the form's window, read back with GetWindowTextW, GetWindowRect,
// EM_GETSEL and the controls' styles. The error box is found by its window
// class, read and closed with a key, as a person closes it.
//
// The tests run on the window's own thread, like the program: after each
// input the driver runs the message loop until the input is handled. A
// press that opens the modal box runs the box's own loop; a timer on this
// thread reads the box there and closes it, so that no row can hang on it.
//
// HOF_DPI (default 96) is the dpi that the window is expected at: the test
// command runs the test once with Wine's dpi set to 192. Also what only the
// Windows program has: its window class and icons, scaling again when the
// dpi changes, and the program started minimised, maximised or normal.
#include <gtest/gtest.h>
#include <windows.h>

#include <oleacc.h>

#include <cstdlib>
#include <string>

#include "gui/win32/native.h"
#include "gui/win32/start.h"
#include "gui/win32/system.h"
#include "gui/window.h"
#include "support.h"
#include "text/utf8.h"
#include "uGUI.h"
#include "uGUI_layout.h"
#include "window_driver.h"

namespace wc = window_cases;

namespace driver {

namespace {

gui::Form* form = nullptr;

const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

HWND top() { return gui::win32::window_of(*form); }

HWND hwnd(std::u16string_view name) {
  const std::size_t i = gui::find_control(form->layout(), name);
  if (i >= form->layout().controls.size()) {
    ADD_FAILURE() << "no control " << uhigh::to_utf8(name);
    return top();
  }
  return gui::win32::control_of(*form, i);
}

std::u16string text_of(HWND h) {
  std::u16string s(static_cast<std::size_t>(GetWindowTextLengthW(h)), u'\0');
  const int n = GetWindowTextW(h, reinterpret_cast<wchar_t*>(s.data()), static_cast<int>(s.size() + 1));
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::wstring class_of(HWND h) {
  wchar_t cls[32] = {};
  GetClassNameW(h, cls, 32);
  return cls;
}

int expected_dpi() {
  const char* v = std::getenv("HOF_DPI");
  return v ? std::atoi(v) : 96;
}

// Runs the message loop until nothing is left to do: the input sent before
// is handled. Timers do not count: the box's poll and the caret's blink
// would keep it busy for ever.
void settle() {
  constexpr UINT work = QS_INPUT | QS_POSTMESSAGE | QS_SENDMESSAGE | QS_PAINT;
  const DWORD give_up = GetTickCount() + 10000;
  int quiet = 0;
  while (quiet < 3 && GetTickCount() < give_up) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) gui::win32::dispatch(msg);
    if (HIWORD(GetQueueStatus(work)) == 0) {
      ++quiet;
      Sleep(2);
    } else {
      quiet = 0;
    }
  }
}

INPUT key_input(WORD vk, bool up, bool extended = false) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
  return in;
}

void send(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void show_form() {
  ShowWindow(top(), SW_SHOWNORMAL);
  SetForegroundWindow(top());
  settle();
  EXPECT_EQ(GetForegroundWindow(), top());
  if (HWND first = GetNextDlgTabItem(top(), nullptr, FALSE); first && GetFocus() != first) {
    // Shown behind a window of the last test that was still going away.
    SetFocus(first);
    settle();
  }
}

std::pair<DWORD, DWORD> selection(HWND h) {
  DWORD from = 0, to = 0;
  SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  return {from, to};
}

HFONT font_of(HWND h) { return reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)); }

SIZE extent(HWND h, std::u16string_view text) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, font_of(h));
  SIZE s{};
  const std::u16string t(text);
  GetTextExtentPoint32W(dc, w(t), static_cast<int>(t.size()), &s);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return s;
}

}  // namespace

void show(gui::Form* f) {
  form = f;
  if (form) {
    show_form();
  } else {
    settle();
  }
}

void key(Key k, int modifiers) {
  WORD vk = VK_RETURN;
  bool extended = false;
  switch (k) {
    case Key::enter:
      break;
    case Key::keypad_enter:
      extended = true;
      break;
    case Key::space:
      vk = VK_SPACE;
      break;
    case Key::tab:
      vk = VK_TAB;
      break;
    case Key::end:
      vk = VK_END;
      extended = true;
      break;
    case Key::nine:
      vk = '9';
      break;
  }
  std::vector<INPUT> in;
  const WORD mods[] = {VK_SHIFT, VK_CONTROL, VK_MENU};
  for (int i = 0; i < 3; ++i) {
    if (modifiers & (1 << i)) in.push_back(key_input(mods[i], false));
  }
  in.push_back(key_input(vk, false, extended));
  in.push_back(key_input(vk, true, extended));
  for (int i = 2; i >= 0; --i) {
    if (modifiers & (1 << i)) in.push_back(key_input(mods[i], true));
  }
  send(in);
  settle();
}

void type(std::u16string_view text) {
  if (text.find(u'\t') != std::u16string_view::npos) {
    SendMessageW(GetFocus(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(w(std::u16string(text))));
    return;
  }
  std::vector<INPUT> in;
  for (char16_t c : text) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wScan = c;
    i.ki.dwFlags = KEYEVENTF_UNICODE;
    in.push_back(i);
    i.ki.dwFlags |= KEYEVENTF_KEYUP;
    in.push_back(i);
  }
  send(in);
  settle();
}

namespace {

// A click at a point of a control, in its client coordinates; a right
// click's menu, which runs a loop of its own, is closed with Escape before
// the click is handled.
void click_point(HWND h, Mouse button, POINT p) {
  ClientToScreen(h, &p);
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  INPUT move{};
  move.type = INPUT_MOUSE;
  move.mi.dx = MulDiv(p.x, 65535, sw - 1);
  move.mi.dy = MulDiv(p.y, 65535, sh - 1);
  move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  DWORD down = MOUSEEVENTF_LEFTDOWN, up = MOUSEEVENTF_LEFTUP;
  if (button == Mouse::right) down = MOUSEEVENTF_RIGHTDOWN, up = MOUSEEVENTF_RIGHTUP;
  if (button == Mouse::middle) down = MOUSEEVENTF_MIDDLEDOWN, up = MOUSEEVENTF_MIDDLEUP;
  INPUT d = move, u = move;
  d.mi.dwFlags = down;
  u.mi.dwFlags = up;
  std::vector<INPUT> in{move, d, u};
  if (button == Mouse::right) {
    in.push_back(key_input(VK_ESCAPE, false));
    in.push_back(key_input(VK_ESCAPE, true));
  }
  send(in);
  settle();
}

}  // namespace

void click(std::u16string_view control, Mouse button) {
  HWND h = hwnd(control);
  RECT r;
  GetClientRect(h, &r);
  click_point(h, button, {r.right / 2, r.bottom / 2});
}

void click_at(std::u16string_view control, Mouse button, int x, int y) {
  click_point(hwnd(control), button, {x, y});
}

void set_text(std::u16string_view control, std::u16string_view text) {
  SetWindowTextW(hwnd(control), w(std::u16string(text)));
}

void set_focus(std::u16string_view control) {
  SetFocus(hwnd(control));
  settle();
}

void select(std::u16string_view control, int from, int to) {
  SendMessageW(hwnd(control), EM_SETSEL, from, to);
}

void caret_to_end(std::u16string_view control) {
  const int n = GetWindowTextLengthW(hwnd(control));
  SendMessageW(hwnd(control), EM_SETSEL, n, n);
}

void enable(std::u16string_view control, bool on) { EnableWindow(hwnd(control), on); }

void resize(int width, int height) {
  SetWindowPos(top(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  settle();
}

std::u16string text(std::u16string_view control) { return text_of(hwnd(control)); }

std::u16string focus() {
  HWND f = GetFocus();
  if (!f || GetParent(f) != top()) return {};
  const auto index = static_cast<std::size_t>(GetDlgCtrlID(f) - 100);
  return index < form->layout().controls.size() ? std::u16string(form->layout().controls[index].name)
                                                : std::u16string();
}

std::u16string selected(std::u16string_view control) {
  const auto [from, to] = selection(hwnd(control));
  return text(control).substr(from, to - from);
}

// A control's rectangle in its form's client coordinates.
Rect place(std::u16string_view control) {
  HWND h = hwnd(control);
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Traits traits(std::u16string_view control) {
  HWND h = hwnd(control);
  const std::wstring cls = class_of(h);
  const LONG style = GetWindowLongW(h, GWL_STYLE);
  Traits t{Kind::label};
  t.tab_stop = style & WS_TABSTOP;
  t.scroll_bars = style & (WS_HSCROLL | WS_VSCROLL);
  if (cls == L"Edit") {
    t.kind = style & ES_MULTILINE ? Kind::memo : Kind::edit;
    t.multi_line = style & ES_MULTILINE;
    t.read_only = style & ES_READONLY;
    // Lines break at word boundaries where the text does not scroll
    // sideways; Enter is a line break.
    t.wraps_words = t.multi_line && !(style & ES_AUTOHSCROLL) && (style & ES_WANTRETURN);
  } else if (cls == L"Button") {
    t.kind = Kind::button;
    t.looks_default = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  }
  return t;
}

Font font(std::u16string_view control) {
  HWND h = hwnd(control);
  LOGFONTW lf{};
  GetObjectW(font_of(h), sizeof lf, &lf);
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, font_of(h));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  // The face asked for is the face used; the character set is the system's.
  EXPECT_EQ(std::wstring(face), std::wstring(lf.lfFaceName));
  EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
  return {reinterpret_cast<const char16_t*>(face), MulDiv(-lf.lfHeight, 96, expected_dpi()),
          static_cast<int>(tm.tmHeight)};
}

int text_width(std::u16string_view control, std::u16string_view text) {
  return extent(hwnd(control), text).cx;
}

std::vector<std::u16string> lines(std::u16string_view memo) {
  HWND h = hwnd(memo);
  std::vector<std::u16string> out;
  const auto count = static_cast<int>(SendMessageW(h, EM_GETLINECOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t buffer[128] = {};
    buffer[0] = 127;
    const auto n = static_cast<std::size_t>(
        SendMessageW(h, EM_GETLINE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer)));
    out.emplace_back(reinterpret_cast<const char16_t*>(buffer), n);
  }
  return out;
}

int line_room(std::u16string_view memo) {
  RECT area;
  SendMessageW(hwnd(memo), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
  return area.right - area.left;
}

Window window() {
  HWND h = top();
  RECT client;
  GetClientRect(h, &client);
  const LONG style = GetWindowLongW(h, GWL_STYLE);
  Window out{text_of(h),
             client.right,
             client.bottom,
             (style & WS_THICKFRAME) != 0,
             (style & WS_MINIMIZEBOX) != 0,
             (style & WS_MAXIMIZEBOX) != 0,
             (style & WS_SYSMENU) != 0,
             {}};
  const LRESULT def = SendMessageW(h, DM_GETDEFID, 0, 0);
  if (HIWORD(def) == DC_HASDEFID) {
    const auto index = static_cast<std::size_t>(LOWORD(def) - 100);
    if (index < form->layout().controls.size()) out.default_button = form->layout().controls[index].name;
  }
  return out;
}

int scaled(int length) { return MulDiv(length, expected_dpi(), 96); }

bool middle_button_focuses() { return false; }

namespace {

HWND find_box() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM lp) -> BOOL {
        if (class_of(h) == L"#32770" && IsWindowVisible(h)) {
          *reinterpret_cast<HWND*>(lp) = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

Box* current_box = nullptr;
int box_ticks = 0;

// Reads the box, then (a tick later) sends it a key meant for the window
// behind it, then closes it with Enter on its OK button; a box that is not
// closed by then gets its OK by message, so that no row hangs.
void CALLBACK poll_box(HWND, UINT, UINT_PTR, DWORD) {
  Box& box = *current_box;
  HWND mb = find_box();
  if (!mb) return;
  ++box_ticks;
  if (box_ticks == 1) {
    box.shown = true;
    box.title = text_of(mb);
    box.owned_by_form = GetWindow(mb, GW_OWNER) == top();
    box.form_blocked = !IsWindowEnabled(top());
    box.plain_text = true;  // a message box has no markup
    for (HWND c = GetWindow(mb, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      const std::wstring name = class_of(c);
      if (name == L"Button") {
        ++box.buttons;
        box.button_text = text_of(c);
      } else if (name == L"Static") {
        if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
          box.error_icon =
              reinterpret_cast<HICON>(SendMessageW(c, STM_GETICON, 0, 0)) == LoadIconW(nullptr, IDI_ERROR);
        } else if (GetWindowTextLengthW(c) > 0) {
          box.text = text_of(c);
        }
      }
    }
    // The window takes no input now.
    send({key_input('9', false), key_input('9', true)});
  } else if (box_ticks == 3) {
    box.edit2_while_shown = text(u"Edit2");
    SetForegroundWindow(mb);
    send({key_input(VK_RETURN, false), key_input(VK_RETURN, true)});
  } else if (box_ticks > 50) {
    PostMessageW(mb, WM_COMMAND, IDOK, 0);
  }
}

}  // namespace

Box with_box(const std::function<void()>& action) {
  Box box;
  current_box = &box;
  box_ticks = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, &poll_box);
  action();
  settle();
  KillTimer(nullptr, timer);
  current_box = nullptr;
  EXPECT_FALSE(find_box()) << "the box is still open";
  return box;
}

}  // namespace driver

namespace {

using test::PrintTo;

class Win32Window : public driver::MainForm {
 protected:
  HWND window() const { return gui::win32::window_of(*form); }
};

// The window's class is the layout's, with the button face behind the
// controls and the icon of MAINICON, large and small; the form says which
// button Enter presses as a dialog box does.
TEST_F(Win32Window, ClassAndIcon) {
  EXPECT_EQ(driver::class_of(window()), L"TForm1");
  EXPECT_EQ(gui::win32::dpi_of(*form), static_cast<UINT>(driver::expected_dpi()));
  EXPECT_TRUE(GetWindowLongW(window(), GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  EXPECT_EQ(GetClassLongPtrW(window(), GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  for (int which : {GCLP_HICON, GCLP_HICONSM}) {
    HICON icon = reinterpret_cast<HICON>(GetClassLongPtrW(window(), which));
    ASSERT_TRUE(icon) << which;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, GetSystemMetrics(which == GCLP_HICON ? SM_CXICON : SM_CXSMICON));
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
}

// The common controls, which the backend loads from the system at run
// time, are the side-by-side copy of version 6 that the manifest asks for
// (the themed ones), not the system folder's older one. (Wine's copy says
// 5 in DllGetVersion; its folder's name is Windows' own.)
TEST_F(Win32Window, CommonControlsOfVersionSix) {
  HMODULE comctl32 = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(gui::win32::common_controls().subclass)), &comctl32));
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(comctl32, path.data(), MAX_PATH));
  CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
  EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos)
      << uhigh::to_utf8(std::u16string(path.begin(), path.end()));
  EXPECT_NE(path.find(L"common-controls"), std::wstring::npos);
  EXPECT_NE(path.find(L"_6.0."), std::wstring::npos);
}

// DM_SETDEFID makes another button the default one, in look too; the
// focus moving on keeps it so.
TEST_F(Win32Window, SetDefId) {
  HWND button = gui::win32::control_of(*form, layouts::TForm1::Button1.index);
  EXPECT_TRUE(SendMessageW(window(), DM_SETDEFID, 0, 0));
  driver::settle();
  EXPECT_EQ(GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  driver::key(driver::Key::tab);
  EXPECT_EQ(GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  SendMessageW(window(), DM_SETDEFID, static_cast<WPARAM>(GetDlgCtrlID(button)), 0);
  EXPECT_EQ(GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(SendMessageW(window(), DM_GETDEFID, 0, 0), MAKELRESULT(GetDlgCtrlID(button), DC_HASDEFID));
}

// Moved to a monitor of another dpi, the form scales layout and font again
// and takes the rectangle that Windows suggests.
TEST_F(Win32Window, ScalesAgainWhenTheDpiChanges) {
  const int dpi = driver::expected_dpi() * 2;
  RECT suggested{10, 20, 10 + 1000, 20 + 600};
  SendMessageW(window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  driver::settle();
  RECT r;
  GetWindowRect(window(), &r);
  EXPECT_TRUE(EqualRect(&r, &suggested));
  EXPECT_EQ(gui::win32::dpi_of(*form), static_cast<UINT>(dpi));
  const driver::Rect button = driver::place(u"Button1");
  EXPECT_EQ(button.left, MulDiv(336, dpi, 96));
  EXPECT_EQ(button.width, MulDiv(129, dpi, 96));
  LOGFONTW lf{};
  GetObjectW(driver::font_of(gui::win32::control_of(*form, layouts::TForm1::Edit1.index)), sizeof lf, &lf);
  EXPECT_EQ(lf.lfHeight, -MulDiv(wc::font_pixels, dpi, 96));
}

// What a screen reader reads of a control through Active Accessibility,
// blanks at either end dropped.
struct Read {
  std::wstring name, description;
};
std::wstring trimmed(BSTR s) {
  std::wstring t = s ? s : L"";
  SysFreeString(s);
  const auto first = t.find_first_not_of(L' '), last = t.find_last_not_of(L' ');
  return first == std::wstring::npos ? L"" : t.substr(first, last - first + 1);
}
Read read(HWND h) {
  IAccessible* acc = nullptr;
  if (FAILED(AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&acc))) ||
      !acc) {
    ADD_FAILURE() << "no accessible object";
    return {};
  }
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr, description = nullptr;
  acc->get_accName(self, &name);
  acc->get_accDescription(self, &description);
  acc->Release();
  return {trimmed(name), trimmed(description)};
}

// What a screen reader reads of each control. Windows names an edit field
// by the label just before it in the z-order, which is the order of
// creation: each label comes right before the control it names (its
// buddy). The button and the memo say what they do and show, and the memo
// has the name of its layout.
struct Named {
  const char* name;
  std::u16string_view control;
  std::wstring_view accessible_name;
  std::wstring_view description;
};
void PrintTo(const Named& r, std::ostream* os) { *os << r.name; }
const Named named[] = {
    {"Edit1", u"Edit1", L"Name Spieler:", L""},
    {"Edit2", u"Edit2", L"Punkte", L""},
    {"Button1", u"Button1", L"Button1", L"Trägt den Namen und die Punkte in die Rangliste ein"},
    {"Memo1", u"Memo1", L"Rangliste",
     L"Zeigt die Rangliste: jeder Platz mit Name und Punkten, die meisten Punkte zuerst"},
};
class Names : public Win32Window, public ::testing::WithParamInterface<Named> {};
TEST_P(Names, AsAScreenReaderReadsThem) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const Read r = read(driver::hwnd(GetParam().control));
  EXPECT_EQ(r.name, GetParam().accessible_name);
  EXPECT_EQ(r.description, GetParam().description);
  CoUninitialize();
}
INSTANTIATE_TEST_SUITE_P(Rows, Names, ::testing::ValuesIn(named),
                         [](const auto& info) { return std::string(info.param.name); });

// The form answers a control's WM_GETOBJECT for its client object alone
// (read above): for every other object id the control's own window
// procedure answers, as it does for a control of its class that is none
// of ours.
TEST_F(Win32Window, OtherObjectsAreTheControlsOwn) {
  const LONG others[] = {OBJID_WINDOW,
                         OBJID_SYSMENU,
                         OBJID_TITLEBAR,
                         OBJID_MENU,
                         OBJID_VSCROLL,
                         OBJID_HSCROLL,
                         OBJID_SIZEGRIP,
                         OBJID_CARET,
                         OBJID_CURSOR,
                         OBJID_ALERT,
                         OBJID_SOUND,
                         OBJID_QUERYCLASSNAMEIDX,
                         OBJID_NATIVEOM,
                         -25 /* UI Automation's root */,
                         1};
  for (const gui::ControlLayout& c : form->layout().controls) {
    HWND h = driver::hwnd(c.name);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExW(nullptr, driver::class_of(h).c_str(), &wc));
    for (LONG id : others) {
      EXPECT_EQ(SendMessageW(h, WM_GETOBJECT, 0, id), CallWindowProcW(wc.lpfnWndProc, h, WM_GETOBJECT, 0, id))
          << uhigh::to_utf8(c.name) << ", object id " << id;
    }
  }
}

TEST_F(Win32Window, EachLabelJustBeforeItsField) {
  int labels = 0;
  for (const gui::ControlLayout& c : form->layout().controls) {
    if (c.buddy.empty()) continue;
    ++labels;
    EXPECT_EQ(GetWindow(driver::hwnd(c.name), GW_HWNDNEXT), driver::hwnd(c.buddy)) << uhigh::to_utf8(c.name);
  }
  EXPECT_EQ(labels, 2);
}

// The program itself, started as Windows starts it when asked to show its
// window minimised, maximised or normal; closing its window ends it.
struct Start {
  const char* name;
  WORD show;
};
using Starts = ::testing::TestWithParam<Start>;
TEST_P(Starts, AsAsked) {
  std::wstring command = L"\"" HOF_PROGRAM "\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = GetParam().show;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  struct Found {
    DWORD pid;
    HWND hwnd = nullptr;
  } found{pi.dwProcessId};
  for (int i = 0; i < 200 && !found.hwnd; ++i) {
    Sleep(50);
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
          auto& f = *reinterpret_cast<Found*>(lp);
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          if (pid == f.pid && driver::class_of(h) == L"TForm1" && IsWindowVisible(h)) {
            f.hwnd = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
  }
  ASSERT_TRUE(found.hwnd);
  WaitForInputIdle(pi.hProcess, 5000);
  EXPECT_EQ(IsIconic(found.hwnd) != FALSE, GetParam().show == SW_SHOWMINIMIZED);
  EXPECT_EQ(IsZoomed(found.hwnd) != FALSE, GetParam().show == SW_SHOWMAXIMIZED);
  PostMessageW(found.hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}
const Start starts[] = {
    {"normal", SW_SHOWNORMAL}, {"minimised", SW_SHOWMINIMIZED}, {"maximised", SW_SHOWMAXIMIZED}};
INSTANTIATE_TEST_SUITE_P(Rows, Starts, ::testing::ValuesIn(starts), test::row_name());

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gui::Application app({SW_SHOWNORMAL});
  app.initialize();
  app.set_main_form_on_taskbar(true);
  return RUN_ALL_TESTS();
}
