// SPDX-License-Identifier: MIT
// Windows' ANSI code pages as tables, for the systems that have none: 1250,
// 1251, 1252, 1253, 1254 and 1257 (one byte a character) and 932 and 936 (one
// or two), converted as Windows' WideCharToMultiByte and MultiByteToWideChar
// do with no flags and no default character of our own: best fit, the code
// page's default character for the rest, and a double-byte character cut in
// half where the bytes end. The tables come from tools/cpNNNN.txt through
// tools/gen_code_pages.py.
//
// Which one the player's locale has follows Wine, which gives a Unix locale
// the ANSI code page that Windows gives the same locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/code_page_numbers.h"

namespace uhigh::code_pages {

struct CodePage {
  std::uint16_t number;
  // UTF-16 to bytes, in a single-byte code page: code unit u becomes the
  // byte bytes[page_of[u >> 8]][u & 0xFF]. In a double-byte one it becomes
  // units()[u]: one byte where that is below 0x100, otherwise the lead byte
  // in its high half and the trail byte in its low half; units builds the
  // table when first called (turned_round).
  const std::uint8_t* page_of;
  const std::uint8_t (*bytes)[256];
  const std::uint16_t* (*units)();
  // Bytes to UTF-16: a byte on its own (and a lead byte at the end, or
  // before byte 0) becomes single[b]. In a double-byte code page lead_of[b]
  // is 0 for a byte that leads nothing, otherwise 1 + the row of trails
  // trail_first and up; a trail below trail_first becomes unicode_default.
  const char16_t* single;
  const std::uint8_t* lead_of;
  const char16_t (*trails)[256 - 0x40];
  char16_t unicode_default;

  bool double_byte() const { return lead_of != nullptr; }
};
inline constexpr unsigned trail_first = 0x40;

// The code page numbered so, or nullptr where it has no table: one of
// numbers (code_page_numbers.h).
const CodePage* find(unsigned number);

// A double-byte code page's table of UTF-16 to bytes, from its other
// direction: each code unit becomes the last of the single bytes, then of
// the lead bytes with their trails, that converts to it, or "?"; each of the
// exceptions (code unit << 16 | bytes) overrides that.
std::vector<std::uint16_t> turned_round(const CodePage& cp, std::span<const std::uint32_t> exceptions);

// The conversions of to_ansi and append_utf16 (text/ansi.h) in code page cp.
std::size_t to_ansi(const CodePage& cp, std::u16string_view text, std::span<char> out);
void append_utf16(const CodePage& cp, std::span<const char> ansi, std::u16string& out);

// The ANSI code page of a locale's name (language_TERRITORY.charset@modifier,
// as in LANG) as Wine gives it, among those with a table: 1252 for C, POSIX,
// and every locale that has another code page or none.
unsigned of_locale(std::string_view name);

// The locale of the character types as POSIX takes it from the environment:
// the first of LC_ALL, LC_CTYPE and LANG that is set and not empty, or "C".
std::string_view ctype_locale();

}  // namespace uhigh::code_pages
