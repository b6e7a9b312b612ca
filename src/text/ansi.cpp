// SPDX-License-Identifier: MIT
#include "text/ansi.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "text/cp1252_table.h"
#endif

namespace uhigh {

#ifdef _WIN32

namespace {
// The code page as the system reports it at start-up; the program never
// changes it while it runs.
const UINT start_code_page = GetACP();

int as_int(std::size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n); }
}  // namespace

std::size_t to_ansi(std::u16string_view text, std::span<char> out) {
  if (text.empty() || out.empty()) return 0;
  const int n = WideCharToMultiByte(start_code_page, 0, reinterpret_cast<LPCWCH>(text.data()),
                                    as_int(text.size()), out.data(), as_int(out.size()), nullptr, nullptr);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void append_utf16(std::span<const char> ansi, std::u16string& out) {
  if (ansi.empty()) return;
  // No code page gives more code units than it has bytes.
  const std::size_t at = out.size();
  out.resize(at + ansi.size());
  const int n = MultiByteToWideChar(start_code_page, 0, ansi.data(), as_int(ansi.size()),
                                    reinterpret_cast<LPWSTR>(out.data() + at), as_int(ansi.size()));
  out.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
}

#else

std::size_t to_ansi(std::u16string_view text, std::span<char> out) {
  // A single-byte code page: one byte per code unit.
  if (text.size() > out.size()) return 0;
  char* o = out.data();
  for (const char16_t u : text) {
    *o++ = static_cast<char>(cp1252::pages[cp1252::page_of[u >> 8]][u & 0xFF]);
  }
  return text.size();
}

void append_utf16(std::span<const char> ansi, std::u16string& out) {
  for (const char b : ansi) out += cp1252::to_utf16[static_cast<unsigned char>(b)];
}

#endif

}  // namespace uhigh
