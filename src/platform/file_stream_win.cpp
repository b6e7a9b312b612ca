// SPDX-License-Identifier: MIT
// File streams on Windows: what reading and saving share. Reading is in
// file_input_win.cpp, saving in file_output_win.cpp.
#include <windows.h>

#include <string>

#include "platform/file_error.h"
#include "platform/file_stream.h"

namespace uhigh {

std::string system_reason(int err) {
  // In the user's language (language 0: the system picks the user's).
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(err), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string s;
  if (n > 0) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(len > 0 ? len : 0));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), s.data(), len, nullptr, nullptr);
  }
  LocalFree(text);
  // A code without a text still names itself.
  if (s.empty()) s = "Fehler " + std::to_string(static_cast<DWORD>(err));
  return detail::trim_reason(std::move(s));
}

int file_handle::reset() {
  if (!valid()) return 0;
  const BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = -1;
  return ok ? 0 : static_cast<int>(GetLastError());
}

}  // namespace uhigh
