// SPDX-License-Identifier: MIT
#include "text/points.h"

#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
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

// Takes a sign off the front of s: whether it was "-".
bool take_sign(std::u16string_view& s) {
  if (s.empty() || (s.front() != u'+' && s.front() != u'-')) return false;
  const bool negative = s.front() == u'-';
  s.remove_prefix(1);
  return negative;
}

// Takes a prefix of hexadecimal digits off the front of s: the base of the
// digits after it.
int take_base(std::u16string_view& s) {
  for (const std::u16string_view prefix : {u"$", u"x", u"X", u"0x", u"0X"}) {
    if (s.starts_with(prefix)) {
      s.remove_prefix(prefix.size());
      return 16;
    }
  }
  return 10;
}

// The value of s, digits of base to its end, or none. Leading zeros never
// count, in either base, but the last digit stays; what is left is one to
// eight hexadecimal or ten decimal digits, which fit in 64 bits.
std::optional<std::uint64_t> magnitude_of(std::u16string_view s, int base) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [base](char16_t c) { return is_digit(c, base); }))
    return std::nullopt;
  s.remove_prefix(std::min(s.find_first_not_of(u'0'), s.size() - 1));
  if (s.size() > (base == 16 ? 8u : 10u)) return std::nullopt;

  char digits[10];
  for (std::size_t i = 0; i < s.size(); ++i) digits[i] = static_cast<char>(s[i]);
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits, digits + s.size(), magnitude, base);
  // Every digit is read, or the text is refused: never a value made up for
  // digits that were not read.
  if (error != std::errc{} || end != digits + s.size()) return std::nullopt;
  return magnitude;
}

}  // namespace

not_an_integer::not_an_integer(std::u16string_view text) : std::runtime_error(message(text)), text_(text) {}

std::int32_t str_to_int(std::u16string_view text) {
  std::u16string_view s = text;
  s.remove_prefix(std::min(s.find_first_not_of(u' '), s.size()));
  const bool negative = take_sign(s);
  const int base = take_base(s);
  const std::optional<std::uint64_t> magnitude = magnitude_of(s, base);
  if (!magnitude) throw not_an_integer(text);

  if (base == 16) {
    // The digits are a 32-bit pattern; "-" negates it modulo 2^32.
    const auto pattern = static_cast<std::uint32_t>(*magnitude);
    return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
  }

  constexpr std::uint64_t max = std::numeric_limits<std::int32_t>::max();
  if (*magnitude > max + (negative ? 1 : 0)) throw not_an_integer(text);
  const auto value = static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace uhigh
