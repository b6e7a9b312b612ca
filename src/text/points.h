// SPDX-License-Identifier: MIT
// Text to a signed 32-bit integer, the strict way the window reads points.
//
// Accepted, in this order: any number of space characters (only U+0020; a
// tab or other white space is refused), at most one sign "+" or "-", then
// either decimal digits, or one of the prefixes "$", "x", "X", "0x", "0X"
// followed by hexadecimal digits in either case. At least one digit follows
// the sign or prefix and the digits run to the end of the text.
//
// A decimal number, sign included, lies within -2147483648 to 2147483647.
// A hexadecimal number may have any number of leading zeros and at most
// eight further digits, which are its 32-bit pattern ("$FFFFFFFF" is -1); a
// "-" before it negates that pattern in two's complement ("-$FFFFFFFF" is 1).
//
// Everything else throws not_an_integer, and nothing is returned.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace uhigh {

// what() is UTF-8: "'<text>' ist kein gültiger Integerwert", the text as it
// was given, blanks included.
class not_an_integer : public std::runtime_error {
 public:
  explicit not_an_integer(std::u16string_view text);

  // The refused text itself, for callers that want it back as UTF-16.
  const std::u16string& text() const { return text_; }

 private:
  std::u16string text_;
};

std::int32_t str_to_int(std::u16string_view text);

}  // namespace uhigh
