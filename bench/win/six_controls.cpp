// SPDX-License-Identifier: MIT
// The second baseline of the start-up benchmark: a plain Win32 program, in C
// style, with the same window as the program's -- two labels, two edits, a
// button and a multi-line edit, themed (common controls 6, from the same
// manifest) and in Tahoma 8 -- and nothing else: no model, no layout table,
// no C++ library beyond what the compiler brings.
#include <windows.h>
// commctrl.h needs the types of windows.h.
#include <commctrl.h>

namespace {

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

struct Control {
  const wchar_t* cls;
  const wchar_t* text;
  DWORD style;
  DWORD ex_style;
  int x, y, w, h;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, L"MAINICON");
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"SixControls";
  RegisterClassW(&wc);
  RECT r{0, 0, 583, 332};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
  HWND hwnd =
      CreateWindowExW(WS_EX_CONTROLPARENT, L"SixControls", L"Form1", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                      CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, nullptr);
  HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const Control controls[] = {
      {L"EDIT", L"Edit1", child | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 384, 24, 185, 21},
      {L"STATIC", L"Name Spieler: ", child, 0, 309, 27, 69, 13},
      {L"STATIC", L"Punkte", child, 0, 336, 61, 33, 13},
      {L"EDIT", L"Edit1", child | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 384, 58, 185, 21},
      {L"BUTTON", L"Button1", child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 336, 104, 129, 33},
      {L"EDIT", L"Memo1", child | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
       WS_EX_CLIENTEDGE, 16, 8, 209, 305},
  };
  for (const Control& c : controls) {
    HWND h = CreateWindowExW(c.ex_style, c.cls, c.text, c.style, c.x, c.y, c.w, c.h, hwnd, nullptr, instance,
                             nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  ShowWindow(hwnd, show);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DeleteObject(font);
  return static_cast<int>(msg.wParam);
}
