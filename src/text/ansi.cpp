// SPDX-License-Identifier: MIT
#include "text/ansi.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "text/code_pages.h"
#endif

namespace uhigh {

#ifdef _WIN32

namespace {
// The code page as the system reports it at start-up; the program never
// changes it while it runs.
const UINT start_code_page = GetACP();

int as_int(std::size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n); }
}  // namespace

unsigned ansi_code_page() { return start_code_page; }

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

namespace {
// The code page of the locale that the program starts in; the program
// never changes it while it runs, whatever the environment becomes.
const code_pages::CodePage& start_code_page() {
  static const code_pages::CodePage& cp =
      *code_pages::find(code_pages::of_locale(code_pages::ctype_locale()));
  return cp;
}
// Read when the program starts, not when the first name is converted.
[[maybe_unused]] const code_pages::CodePage& read_at_start = start_code_page();
}  // namespace

unsigned ansi_code_page() { return start_code_page().number; }

std::size_t to_ansi(std::u16string_view text, std::span<char> out) {
  return code_pages::to_ansi(start_code_page(), text, out);
}

void append_utf16(std::span<const char> ansi, std::u16string& out) {
  code_pages::append_utf16(start_code_page(), ansi, out);
}

#endif

}  // namespace uhigh
