// SPDX-License-Identifier: MIT
#include "text/points.h"

#include "text/utf8.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace uhigh {

namespace {

bool is_digit(char16_t c, int base) {
  if (c >= u'0' && c <= u'9') return true;
  return base == 16 && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
}

// Built by appending: GCC 12 at -O3 warns wrongly (-Wrestrict) about
// "'" + std::string.
std::string message(std::u16string_view text) {
  std::string m(1, '\'');
  m += to_utf8(text);
  m += "' ist kein gültiger Integerwert";
  return m;
}

}  // namespace

not_an_integer::not_an_integer(std::u16string_view text) : std::runtime_error(message(text)), text_(text) {}

std::int32_t str_to_int(std::u16string_view text) {
  std::u16string_view s = text;
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);

  bool negative = false;
  if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) {
    negative = s.front() == u'-';
    s.remove_prefix(1);
  }

  int base = 10;
  if (!s.empty() && (s.front() == u'$' || s.front() == u'x' || s.front() == u'X')) {
    base = 16;
    s.remove_prefix(1);
  } else if (s.starts_with(u"0x") || s.starts_with(u"0X")) {
    base = 16;
    s.remove_prefix(2);
  }

  if (s.empty()) throw not_an_integer(text);
  for (char16_t c : s) {
    if (!is_digit(c, base)) throw not_an_integer(text);
  }

  // Leading zeros never count, in either base, but the last digit stays;
  // what is left is one to eight hexadecimal or ten decimal digits, which
  // fit in 64 bits.
  while (s.size() > 1 && s.front() == u'0') s.remove_prefix(1);
  if (s.size() > (base == 16 ? 8u : 10u)) throw not_an_integer(text);

  char digits[10];
  for (std::size_t i = 0; i < s.size(); ++i) digits[i] = static_cast<char>(s[i]);
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits, digits + s.size(), magnitude, base);
  // Every digit is read, or the text is refused: never a value made up for
  // digits that were not read.
  if (error != std::errc{} || end != digits + s.size()) throw not_an_integer(text);

  if (base == 16) {
    // The digits are a 32-bit pattern; "-" negates it modulo 2^32.
    auto pattern = static_cast<std::uint32_t>(magnitude);
    if (negative) pattern = 0u - pattern;
    return static_cast<std::int32_t>(pattern);
  }

  constexpr std::uint64_t max = std::numeric_limits<std::int32_t>::max();
  if (magnitude > max + (negative ? 1 : 0)) throw not_an_integer(text);
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace uhigh
