// SPDX-License-Identifier: MIT
// The application over the system's own windows: common controls 6 (which
// the manifest asks for), the icon of the resource MAINICON (the forms'
// window class has it), a message loop with the dialog manager, and the
// error box owned by the active form.
#include <windows.h>

#include <commctrl.h>

#include "gui/backend.h"
#include "gui/win32/native.h"
#include "gui/win32/start.h"
#include "gui/win32/system.h"

namespace gui {

namespace {

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

class Win32App final : public AppBackend {
 public:
  explicit Win32App(const Start& start) : show_(start.show) {}

  void initialize() override {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    win32::common_controls().initialize(&icc);
  }
  std::u16string program_path() const override;
  int run(FormBackend& main) override;
  void show_error(FormBackend* main, const std::u16string& title, const std::u16string& text) override;

 private:
  int show_;
};

std::u16string Win32App::program_path() const {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n =
        GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

int Win32App::run(FormBackend& main) {
  win32::show_main(main, show_);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) win32::dispatch(msg);
  return static_cast<int>(msg.wParam);
}

void Win32App::show_error(FormBackend* main, const std::u16string& title, const std::u16string& text) {
  // Owned by the active form, the box is modal to it: the form takes no
  // input until the box is closed, then has its focus back.
  HWND owner = GetActiveWindow();
  if (!win32::is_form(owner)) owner = main ? win32::window_of(*main) : nullptr;
  MessageBoxW(owner, wide(text), wide(title), MB_OK | MB_ICONERROR);
}

}  // namespace

std::unique_ptr<AppBackend> make_app_backend(const Start& start) { return std::make_unique<Win32App>(start); }

std::u16string to_lower(std::u16string_view s) {
  std::u16string lower(s);
  if (!lower.empty()) {
    CharLowerBuffW(reinterpret_cast<wchar_t*>(lower.data()), static_cast<DWORD>(lower.size()));
  }
  return lower;
}

std::u16string from_utf8(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string text(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                        reinterpret_cast<wchar_t*>(text.data()), n);
  }
  return text;
}

}  // namespace gui
