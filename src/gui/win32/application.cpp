// SPDX-License-Identifier: MIT
#include "gui/win32/application.h"

#include <commctrl.h>

namespace gui {

Application* Application::instance_ = nullptr;

std::u16string title_from_path(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  std::u16string name(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
  const std::size_t dot = name.find(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  if (name.size() > 1) {
    CharLowerBuffW(reinterpret_cast<wchar_t*>(name.data() + 1), static_cast<DWORD>(name.size() - 1));
  }
  return name;
}

std::u16string message_text(std::u16string_view message) {
  std::u16string text(message);
  if (!text.empty() && text.back() > u'.') text += u'.';
  return text;
}

void handle_exception(const std::exception& e) noexcept {
  if (Application* app = Application::instance()) app->show_exception(e);
}

Application::Application(HINSTANCE instance, int show) : instance_handle_(instance), show_(show) {
  instance_ = this;
}

Application::~Application() {
  forms_.clear();
  instance_ = nullptr;
}

void Application::initialize() {
  // The controls of common controls 6, which the manifest asks for.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(instance_handle_, reinterpret_cast<wchar_t*>(path.data()),
                                       static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  title_ = title_from_path(path);
}

int Application::run() {
  if (forms_.empty()) return 0;
  forms_.front()->set_ends_loop(true);
  forms_.front()->show(show_);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) dispatch(msg);
  return static_cast<int>(msg.wParam);
}

void Application::show_exception(const std::exception& e) {
  const char* what = e.what();
  const int n = MultiByteToWideChar(CP_UTF8, 0, what, -1, nullptr, 0);
  std::u16string message(static_cast<std::size_t>(n > 0 ? n - 1 : 0), u'\0');
  if (n > 1) {
    MultiByteToWideChar(CP_UTF8, 0, what, -1, reinterpret_cast<wchar_t*>(message.data()), n);
  }
  const std::u16string text = message_text(message);
  // Owned by the active form, the box is modal to it: the form takes no
  // input until the box is closed, then has its focus back.
  HWND owner = GetActiveWindow();
  if (!Form::of(owner)) owner = forms_.empty() ? nullptr : forms_.front()->handle();
  MessageBoxW(owner, reinterpret_cast<const wchar_t*>(text.c_str()),
              reinterpret_cast<const wchar_t*>(title_.c_str()), MB_OK | MB_ICONERROR);
}

void dispatch(MSG& msg) {
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (const Form* form = Form::of(root)) {
    if (form->swallows(msg)) return;
    if (IsDialogMessageW(root, &msg)) return;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

}  // namespace gui
