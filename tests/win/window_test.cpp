// SPDX-License-Identifier: MIT
// The main window on Windows, driven as a person would: real key and mouse
// input (SendInput) into the real window, read back with GetWindowTextW,
// GetWindowRect and EM_GETSEL. The error box is found by its window class,
// read and closed with a key, as a person closes it.
//
// The test runs on the window's own thread, like the program: after each
// input it runs the message loop until the input is handled. A press that
// opens the modal box runs the box's own loop; a timer on this thread reads
// the box there and closes it, so that no row can hang on a box.
//
// HOF_DPI (default 96) is the dpi that the window is expected at: the test
// command runs the test once with Wine's dpi set to 192.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>

#include "gui/window.h"
#include "uGUI.h"
#include "window_cases.h"

namespace {

namespace wc = window_cases;
using std::u16string;
using std::u16string_view;

const wchar_t* w(const u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

u16string text_of(HWND h) {
  u16string s(static_cast<std::size_t>(GetWindowTextLengthW(h)), u'\0');
  const int n = GetWindowTextW(h, reinterpret_cast<wchar_t*>(s.data()), static_cast<int>(s.size() + 1));
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::string utf8(u16string_view s) {
  std::string out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(s.data()),
                                    static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(s.data()), static_cast<int>(s.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

// A row as gtest shows it in a failure: by its name.
namespace window_cases {
template <class Row>
void print_row(const Row& row, std::ostream* os) {
  if constexpr (std::is_same_v<decltype(row.name), const char*>) {
    *os << row.name;
  } else {
    *os << utf8(row.name);
  }
}
void PrintTo(const Control& r, std::ostream* os) { print_row(r, os); }
void PrintTo(const Accepted& r, std::ostream* os) { print_row(r, os); }
void PrintTo(const Refused& r, std::ostream* os) { print_row(r, os); }
void PrintTo(const Presses& r, std::ostream* os) { print_row(r, os); }
void PrintTo(const Enter& r, std::ostream* os) { print_row(r, os); }
void PrintTo(const Selection& r, std::ostream* os) { print_row(r, os); }
void PrintTo(const Title& r, std::ostream* os) { print_row(r, os); }
void PrintTo(const Message& r, std::ostream* os) { print_row(r, os); }
}  // namespace window_cases

namespace {

int expected_dpi() {
  const char* v = std::getenv("HOF_DPI");
  return v ? std::atoi(v) : 96;
}

int scaled(int v) { return MulDiv(v, expected_dpi(), 96); }

// Runs the message loop until nothing is left to do: the input sent before
// is handled. Timers do not count: the box's poll and the caret's blink
// would keep it busy for ever.
void settle() {
  constexpr UINT work = QS_INPUT | QS_POSTMESSAGE | QS_SENDMESSAGE | QS_PAINT;
  const DWORD give_up = GetTickCount() + 10000;
  int quiet = 0;
  while (quiet < 3 && GetTickCount() < give_up) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) gui::dispatch(msg);
    if (HIWORD(GetQueueStatus(work)) == 0) {
      ++quiet;
      Sleep(2);
    } else {
      quiet = 0;
    }
  }
}

// --- input, as from the keyboard and the mouse ------------------------------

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

// A key, with the modifiers of window_cases held.
void press(WORD vk, int modifiers = wc::none, bool extended = false) {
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

// Typed character by character. A tab cannot be typed into a field (it
// moves the focus): such text is pasted.
void type(HWND edit, u16string_view text) {
  if (text.find(u'\t') != u16string_view::npos) {
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(w(u16string(text))));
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

enum class Mouse { left, right, middle };

// A click at a point of a control, in its client coordinates; then the
// keys of after, before the click is handled (for a menu that the click
// opens, which runs a loop of its own).
void click(HWND h, Mouse button = Mouse::left, POINT at = {-1, -1}, const std::vector<INPUT>& after = {}) {
  RECT r;
  GetClientRect(h, &r);
  POINT p = at.x < 0 ? POINT{(r.right) / 2, (r.bottom) / 2} : at;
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
  in.insert(in.end(), after.begin(), after.end());
  send(in);
  settle();
}

// --- the error box ------------------------------------------------------------

// What an error box showed, read while it was open.
struct Box {
  bool shown = false;
  u16string text;
  u16string title;
  bool error_icon = false;
  int buttons = 0;
  u16string button_text;
  bool owner_disabled = false;
  HWND owner = nullptr;
  u16string edit2_while_shown;
};

HWND find_box() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM lp) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(h, cls, 16);
        if (std::wstring(cls) == L"#32770" && IsWindowVisible(h)) {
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
    box.owner = GetWindow(mb, GW_OWNER);
    box.owner_disabled = !IsWindowEnabled(Form1->handle());
    for (HWND c = GetWindow(mb, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[16] = {};
      GetClassNameW(c, cls, 16);
      const std::wstring name(cls);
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
    box.edit2_while_shown = text_of(Form1->Edit2.native());
    SetForegroundWindow(mb);
    send({key_input(VK_RETURN, false), key_input(VK_RETURN, true)});
  } else if (box_ticks > 50) {
    PostMessageW(mb, WM_COMMAND, IDOK, 0);
  }
}

// Runs action, which may open the error box.
Box with_box(const std::function<void()>& action) {
  Box box;
  current_box = &box;
  box_ticks = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, &poll_box);
  action();
  settle();
  KillTimer(nullptr, timer);
  current_box = nullptr;
  return box;
}

// --- the window ---------------------------------------------------------------

HWND control(u16string_view name) {
  if (name == u"Edit1") return Form1->Edit1.native();
  if (name == u"Edit2") return Form1->Edit2.native();
  if (name == u"Label1") return Form1->Label1.native();
  if (name == u"Label2") return Form1->Label2.native();
  if (name == u"Button1") return Form1->Button1.native();
  return Form1->Memo1.native();
}

// A control's rectangle in its form's client coordinates.
RECT place(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::pair<DWORD, DWORD> selection(HWND h) {
  DWORD from = 0, to = 0;
  SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  return {from, to};
}

u16string selected_text(HWND h) {
  const auto [from, to] = selection(h);
  return text_of(h).substr(from, to - from);
}

SIZE text_extent(HWND h, const u16string& text) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
  SIZE s{};
  GetTextExtentPoint32W(dc, w(text), static_cast<int>(text.size()), &s);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return s;
}

HWND focus() { return GetFocus(); }

void type_score(u16string_view name, u16string_view points) {
  SetWindowTextW(Form1->Edit1.native(), L"");
  SetWindowTextW(Form1->Edit2.native(), L"");
  click(Form1->Edit1.native());
  type(Form1->Edit1.native(), name);
  click(Form1->Edit2.native());
  type(Form1->Edit2.native(), points);
}

std::u16string ranking() { return h1->ausgeben(); }

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    form = gui::build_form<TForm1>();
    Form1 = form.get();
    form->show(SW_SHOWNORMAL);
    SetForegroundWindow(form->handle());
    settle();
    ASSERT_EQ(GetForegroundWindow(), form->handle());
  }
  void TearDown() override {
    Form1 = nullptr;
    form.reset();
    settle();
  }
  std::unique_ptr<TForm1> form;
};

template <class Row>
class WindowRows : public Window, public ::testing::WithParamInterface<Row> {};

std::string test_name(std::string_view name) {
  std::string s;
  for (char c : name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

template <class Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  if constexpr (std::is_same_v<decltype(info.param.name), const char*>) {
    return test_name(info.param.name);
  } else {
    return utf8(info.param.name);
  }
}

// --- layout ---------------------------------------------------------------------

using Layout = WindowRows<wc::Control>;

// Each control's kind, place, size, text and font at the expected dpi, and
// no text clipped: a label is as large as its text, its left and top kept.
TEST_P(Layout, Control) {
  const wc::Control& c = GetParam();
  HWND h = control(c.name);
  ASSERT_TRUE(h);
  EXPECT_EQ(GetParent(h), form->handle());
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  const LONG style = GetWindowLongW(h, GWL_STYLE);
  EXPECT_EQ(text_of(h), c.text);

  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_EQ(lf.lfHeight, -scaled(wc::font_pixels));
  EXPECT_EQ(std::wstring(lf.lfFaceName), L"Tahoma");
  EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);

  const RECT r = place(h);
  EXPECT_EQ(r.left, scaled(c.left));
  EXPECT_EQ(r.top, scaled(c.top));
  const SIZE text = text_extent(h, u16string(c.text));
  TEXTMETRICW tm{};
  {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &tm);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    EXPECT_EQ(std::wstring(face), L"Tahoma");
    SelectObject(dc, old);
    ReleaseDC(h, dc);
  }
  // At 96 dpi the font is 13 pixels high, at 192 twice that.
  EXPECT_NEAR(tm.tmHeight, scaled(13), scaled(1));
  if (c.kind == wc::Kind::label) {
    EXPECT_EQ(std::wstring(cls), L"Static");
    EXPECT_GE(r.right - r.left, text.cx);
    EXPECT_GE(r.bottom - r.top, tm.tmHeight);
    EXPECT_NEAR(r.right - r.left, scaled(c.width), scaled(8));
    return;
  }
  EXPECT_EQ(r.right - r.left, scaled(c.width));
  EXPECT_EQ(r.bottom - r.top, scaled(c.height));
  RECT client;
  GetClientRect(h, &client);
  switch (c.kind) {
    case wc::Kind::edit:
      EXPECT_EQ(std::wstring(cls), L"Edit");
      EXPECT_FALSE(style & ES_MULTILINE);
      EXPECT_TRUE(style & WS_TABSTOP);
      EXPECT_LT(text.cx, client.right - 4);
      EXPECT_LE(tm.tmHeight, client.bottom);
      break;
    case wc::Kind::button:
      EXPECT_EQ(std::wstring(cls), L"Button");
      EXPECT_EQ(style & BS_TYPEMASK, BS_DEFPUSHBUTTON);
      EXPECT_LT(text.cx, client.right - scaled(8));
      EXPECT_LT(tm.tmHeight, client.bottom - scaled(8));
      break;
    case wc::Kind::memo:
      EXPECT_EQ(std::wstring(cls), L"Edit");
      EXPECT_TRUE(style & ES_MULTILINE);
      EXPECT_TRUE(style & ES_WANTRETURN);
      // Lines break at word boundaries, and there are no scroll bars.
      EXPECT_FALSE(style & ES_AUTOHSCROLL);
      EXPECT_FALSE(style & (WS_HSCROLL | WS_VSCROLL));
      EXPECT_FALSE(style & ES_READONLY);
      break;
    case wc::Kind::label:
      break;
  }
}
INSTANTIATE_TEST_SUITE_P(Rows, Layout, ::testing::ValuesIn(wc::controls), row_name<wc::Control>);

TEST_F(Window, Form) {
  HWND h = form->handle();
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  EXPECT_EQ(std::wstring(cls), L"TForm1");
  EXPECT_EQ(text_of(h), u"Form1");
  EXPECT_EQ(form->dpi(), static_cast<UINT>(expected_dpi()));
  RECT client;
  GetClientRect(h, &client);
  EXPECT_EQ(client.right, scaled(wc::client_width));
  EXPECT_EQ(client.bottom, scaled(wc::client_height));
  const LONG style = GetWindowLongW(h, GWL_STYLE);
  for (LONG s : {WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_THICKFRAME, WS_CAPTION}) {
    EXPECT_EQ(style & s, s) << std::hex << s;
  }
  EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  EXPECT_EQ(GetClassLongPtrW(h, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  EXPECT_EQ(form->default_button(), form->Button1.native());
  EXPECT_EQ(SendMessageW(h, DM_GETDEFID, 0, 0),
            MAKELRESULT(GetDlgCtrlID(form->Button1.native()), DC_HASDEFID));

  // The icon of MAINICON, large and small.
  for (int which : {GCLP_HICON, GCLP_HICONSM}) {
    HICON icon = reinterpret_cast<HICON>(GetClassLongPtrW(h, which));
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

TEST_F(Window, KeepsPlacesWhenResized) {
  std::vector<RECT> before;
  for (const auto& c : wc::controls) before.push_back(place(control(c.name)));
  for (SIZE s : {SIZE{900, 640}, SIZE{300, 150}}) {
    SetWindowPos(form->handle(), nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER);
    settle();
    for (std::size_t i = 0; i < wc::controls.size(); ++i) {
      const RECT r = place(control(wc::controls[i].name));
      EXPECT_TRUE(EqualRect(&r, &before[i])) << utf8(wc::controls[i].name);
    }
  }
}

TEST_F(Window, OpensWithEdit1Selected) {
  EXPECT_EQ(focus(), form->Edit1.native());
  EXPECT_EQ(selected_text(form->Edit1.native()), u"Edit1");
  type(form->Edit1.native(), u"Anna");
  EXPECT_EQ(text_of(form->Edit1.native()), u"Anna");
}

// --- points taken and refused --------------------------------------------------------

using Accepted = WindowRows<wc::Accepted>;

// Typed into Edit2 and taken with Enter: the score is ranked and shown.
TEST_P(Accepted, ByEnter) {
  type_score(u"N", GetParam().points);
  const Box box = with_box([] { press(VK_RETURN); });
  EXPECT_FALSE(box.shown) << utf8(box.text);
  EXPECT_EQ(text_of(form->Memo1.native()),
            u16string(wc::header) + u"Platz 1: N : " + wc::to_u16(GetParam().value) + u"\r\n");
}
INSTANTIATE_TEST_SUITE_P(Rows, Accepted, ::testing::ValuesIn(wc::accepted), row_name<wc::Accepted>);

using Refused = WindowRows<wc::Refused>;

// The error box, and nothing changed by the refused press: the list, the
// memo and both fields keep what they had, and the focus is back where it
// was, in Edit2 without its text selected, so that the next key does not
// replace what was typed.
TEST_P(Refused, ShowsTheErrorBox) {
  const wc::Refused& row = GetParam();
  const u16string memo = text_of(form->Memo1.native());
  const u16string name = text_of(form->Edit1.native());
  HWND focused = row.at_once ? form->Button1.native() : form->Edit2.native();
  const Box box = with_box([&] {
    if (row.at_once) {
      click(form->Button1.native());
    } else {
      press(VK_TAB);
      SetWindowTextW(form->Edit2.native(), L"");
      type(form->Edit2.native(), row.points);
      press(VK_RETURN);
    }
  });
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.text, wc::refused_message(row.points));
  EXPECT_EQ(box.title, u"Window_test");
  EXPECT_TRUE(box.error_icon);
  EXPECT_EQ(box.buttons, 1);
  EXPECT_EQ(box.button_text, u"OK");
  EXPECT_EQ(box.owner, form->handle());
  EXPECT_TRUE(box.owner_disabled);
  EXPECT_EQ(box.edit2_while_shown, row.points);
  EXPECT_FALSE(find_box());

  EXPECT_EQ(ranking(), wc::header);
  EXPECT_EQ(text_of(form->Memo1.native()), memo);
  EXPECT_EQ(text_of(form->Edit1.native()), name);
  EXPECT_EQ(text_of(form->Edit2.native()), row.points);
  EXPECT_EQ(focus(), focused);
  if (!row.at_once) {
    const auto [from, to] = selection(form->Edit2.native());
    EXPECT_EQ(from, to) << "Edit2's text is selected after the box";
  }

  // The window works as before.
  type_score(u"Anna", u"50");
  const Box none = with_box([] { press(VK_RETURN); });
  EXPECT_FALSE(none.shown);
  EXPECT_EQ(text_of(form->Memo1.native()), u16string(wc::header) + u"Platz 1: Anna : 50\r\n");
}
INSTANTIATE_TEST_SUITE_P(Rows, Refused, ::testing::ValuesIn(wc::refused), row_name<wc::Refused>);

// --- presses, memo, keys, focus ---------------------------------------------------------

using Presses = WindowRows<wc::Presses>;

// Each press by mouse click: the memo shows the whole ranking, both fields
// are empty and the focus is back in Edit1.
TEST_P(Presses, ByClick) {
  const auto& scores = GetParam().scores;
  for (std::size_t i = 0; i < scores.size(); i += 2) {
    type_score(scores[i], scores[i + 1]);
    const Box box = with_box([&] { click(form->Button1.native()); });
    ASSERT_FALSE(box.shown) << utf8(box.text);
    EXPECT_EQ(text_of(form->Edit1.native()), u"");
    EXPECT_EQ(text_of(form->Edit2.native()), u"");
    EXPECT_EQ(focus(), form->Edit1.native());
  }
  EXPECT_EQ(text_of(form->Memo1.native()), GetParam().memo);
}
INSTANTIATE_TEST_SUITE_P(Rows, Presses, ::testing::ValuesIn(wc::presses()), row_name<wc::Presses>);

TEST_F(Window, MemoTextIsReplaced) {
  HWND memo = form->Memo1.native();
  click(memo);
  press(VK_END, wc::ctrl, true);
  type(memo, u" getippt");
  press(VK_RETURN);
  type(memo, u"noch mehr Text");
  const u16string typed = u"Memo1 getippt\r\nnoch mehr Text";
  EXPECT_EQ(text_of(memo), typed);

  // A refused press keeps it; the next good press replaces all of it.
  const Box box = with_box([&] { click(form->Button1.native()); });
  EXPECT_TRUE(box.shown);
  EXPECT_EQ(text_of(memo), typed);
  type_score(u"Anna", u"50");
  const Box none = with_box([&] { click(form->Button1.native()); });
  EXPECT_FALSE(none.shown);
  EXPECT_EQ(text_of(memo), u16string(wc::header) + u"Platz 1: Anna : 50\r\n");
}

// A name of twenty wide letters (Æ, one byte each in the ANSI code page) is broken where it must, not
// clipped: every line of the memo fits its width.
TEST_F(Window, MemoWrapsWithoutClipping) {
  type_score(std::u16string(20, u'\u00C6'), u"5");
  const Box box = with_box([&] { click(form->Button1.native()); });
  EXPECT_FALSE(box.shown);
  HWND memo = form->Memo1.native();
  RECT area;
  SendMessageW(memo, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
  const auto lines = static_cast<int>(SendMessageW(memo, EM_GETLINECOUNT, 0, 0));
  EXPECT_GE(lines, 3);
  for (int i = 0; i < lines; ++i) {
    wchar_t buffer[128] = {};
    buffer[0] = 127;
    const auto n = static_cast<std::size_t>(
        SendMessageW(memo, EM_GETLINE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer)));
    const u16string line(reinterpret_cast<const char16_t*>(buffer), n);
    EXPECT_LE(text_extent(memo, line).cx, area.right - area.left) << utf8(line);
  }
}

using EnterKeys = WindowRows<wc::Enter>;

// Enter in a field or on the button presses the default button, without
// Shift, Ctrl or Alt; in the memo it makes a line break.
TEST_P(EnterKeys, PressesTheDefaultButton) {
  const wc::Enter& row = GetParam();
  SetWindowTextW(form->Edit2.native(), L"5");
  HWND target = control(row.target);
  SetFocus(target);
  if (row.target == u"Memo1") SendMessageW(target, EM_SETSEL, 5, 5);
  settle();
  WORD vk = row.key == wc::Key::space ? VK_SPACE : VK_RETURN;
  const Box box = with_box([&] { press(vk, row.modifiers, row.key == wc::Key::keypad_enter); });
  EXPECT_FALSE(box.shown) << utf8(box.text);
  if (row.presses) {
    EXPECT_EQ(text_of(form->Memo1.native()), u16string(wc::header) + u"Platz 1: Edit1 : 5\r\n");
  } else {
    EXPECT_EQ(ranking(), wc::header);
    EXPECT_EQ(text_of(form->Memo1.native()), row.target == u"Memo1" ? u"Memo1\r\n" : u"Memo1");
  }
}
INSTANTIATE_TEST_SUITE_P(Rows, EnterKeys, ::testing::ValuesIn(wc::enter), row_name<wc::Enter>);

// Tab runs Edit1, Edit2, Button1, Memo1 and back, through the memo too,
// each field with its whole text selected; Shift+Tab goes back.
TEST_F(Window, TabOrder) {
  for (u16string_view name : wc::tab_order) {
    press(VK_TAB);
    HWND next = control(name);
    EXPECT_EQ(focus(), next) << utf8(name);
    if (next == form->Edit1.native() || next == form->Edit2.native()) {
      EXPECT_EQ(selected_text(next), text_of(next)) << utf8(name);
    }
  }
  EXPECT_EQ(text_of(form->Memo1.native()), u"Memo1");
  press(VK_TAB, wc::shift);
  EXPECT_EQ(focus(), form->Memo1.native());
}

using Selection = WindowRows<wc::Selection>;

// Edit2 selects its whole text when the focus comes to it from Edit1, unless
// by a click of the left button.
TEST_P(Selection, WhenTheFocusComes) {
  HWND edit2 = form->Edit2.native();
  ASSERT_EQ(focus(), form->Edit1.native());
  const POINT near_left{scaled(4), scaled(10)};
  switch (GetParam().how) {
    case wc::How::tab_after_part:
      SendMessageW(edit2, EM_SETSEL, 1, 2);
      [[fallthrough]];
    case wc::How::tab:
      press(VK_TAB);
      break;
    case wc::How::program:
      form->Edit2.set_focus();
      settle();
      break;
    case wc::How::left_click:
      click(edit2, Mouse::left, near_left);
      break;
    case wc::How::right_click:
      // The edit field's context menu opens; Escape closes it.
      click(edit2, Mouse::right, near_left, {key_input(VK_ESCAPE, false), key_input(VK_ESCAPE, true)});
      break;
    case wc::How::middle_click:
      // The system's edit field takes no focus from the middle button.
      click(edit2, Mouse::middle, near_left);
      EXPECT_EQ(focus(), form->Edit1.native());
      return;
  }
  EXPECT_EQ(focus(), edit2);
  EXPECT_EQ(selected_text(edit2), GetParam().selected ? u"Edit1" : u"");
}
INSTANTIATE_TEST_SUITE_P(Rows, Selection, ::testing::ValuesIn(wc::selection), row_name<wc::Selection>);

// Moved to a monitor of another dpi, the form scales layout and font again
// and takes the rectangle that Windows suggests.
TEST_F(Window, ScalesAgainWhenTheDpiChanges) {
  const int dpi = expected_dpi() * 2;
  RECT suggested{10, 20, 10 + 1000, 20 + 600};
  SendMessageW(form->handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  settle();
  RECT r;
  GetWindowRect(form->handle(), &r);
  EXPECT_TRUE(EqualRect(&r, &suggested));
  EXPECT_EQ(form->dpi(), static_cast<UINT>(dpi));
  const RECT button = place(form->Button1.native());
  EXPECT_EQ(button.left, MulDiv(336, dpi, 96));
  EXPECT_EQ(button.right - button.left, MulDiv(129, dpi, 96));
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form->Edit1.native(), WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_EQ(lf.lfHeight, -MulDiv(wc::font_pixels, dpi, 96));
}

// --- the program ------------------------------------------------------------------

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
          wchar_t cls[16] = {};
          GetClassNameW(h, cls, 16);
          if (pid == f.pid && std::wstring(cls) == L"TForm1" && IsWindowVisible(h)) {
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
INSTANTIATE_TEST_SUITE_P(Rows, Starts, ::testing::ValuesIn(starts), row_name<Start>);

// --- the application ----------------------------------------------------------------

using Titles = ::testing::TestWithParam<wc::Title>;
TEST_P(Titles, Rule) { EXPECT_EQ(gui::title_from_path(GetParam().path), GetParam().title); }
INSTANTIATE_TEST_SUITE_P(Rows, Titles, ::testing::ValuesIn(wc::titles), row_name<wc::Title>);

using Messages = ::testing::TestWithParam<wc::Message>;
TEST_P(Messages, FullStop) { EXPECT_EQ(gui::message_text(GetParam().message), GetParam().shown); }
INSTANTIATE_TEST_SUITE_P(Rows, Messages, ::testing::ValuesIn(wc::messages), row_name<wc::Message>);

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gui::Application app(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
  app.initialize();
  app.set_main_form_on_taskbar(true);
  return RUN_ALL_TESTS();
}
