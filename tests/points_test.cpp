// SPDX-License-Identifier: MIT
// The points text: what the window accepts as a signed 32-bit integer and
// what it refuses, with the refusal's message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support.h"
#include "text/points.h"

namespace {

using test::PrintTo;

// One row of input and the value it must give. The view points at a string literal, which lives as
// long as the program, so rows can be copied freely.
struct Accepted {
  const char* name;
  std::u16string_view text;
  std::int32_t value;
};

class Accepts : public ::testing::TestWithParam<Accepted> {};

// An exception from str_to_int also fails the row, since nothing here catches it.
TEST_P(Accepts, GivesTheValue) { EXPECT_EQ(uhigh::str_to_int(GetParam().text), GetParam().value); }

constexpr std::int32_t min32 = INT32_MIN;
constexpr std::int32_t max32 = INT32_MAX;

// Decimal digits are held to the signed range, but hex digits fill the 32-bit pattern: $FFFFFFFF
// is -1, not 4294967295. A minus then negates that pattern with wraparound, so -$FFFFFFFF gives 1
// and -$80000000 stays at the minimum, which has no positive counterpart.
const Accepted accepted[] = {
    {"Zero", u"0", 0},
    {"Decimal", u"42", 42},
    {"LeadingBlank", u" 42", 42},
    {"ManyLeadingBlanks", u"     42", 42},
    {"Plus", u"+42", 42},
    {"Minus", u"-7", -7},
    {"MinusZero", u"-0", 0},
    {"BlanksThenSign", u"  -7", -7},
    {"DecimalLeadingZeros", u"000000000000042", 42},
    {"Max", u"2147483647", max32},
    {"Min", u"-2147483648", min32},
    {"MaxWithLeadingZeros", u"+0002147483647", max32},
    {"Dollar", u"$2A", 42},
    {"LowerX", u"x2a", 42},
    {"UpperX", u"X2A", 42},
    {"ZeroLowerX", u"0x2A", 42},
    {"ZeroUpperX", u"0X2a", 42},
    {"HexMixedCase", u"$aBcD", 0xABCD},
    {"HexZero", u"$0", 0},
    {"HexAllOnesIsMinusOne", u"$FFFFFFFF", -1},
    {"MinusHexAllOnesIsOne", u"-$FFFFFFFF", 1},
    {"HexSignBit", u"$80000000", min32},
    {"MinusHexSignBitStays", u"-$80000000", min32},
    {"HexMax", u"0x7FFFFFFF", max32},
    {"MinusHex", u"-0x10", -16},
    {"PlusHex", u"+x10", 16},
    {"HexLeadingZerosDoNotCount", u"$0000000000FFFFFFFF", -1},
    {"BlanksThenHex", u"  $10", 16},
};

INSTANTIATE_TEST_SUITE_P(Points, Accepts, ::testing::ValuesIn(accepted), test::row_name());

struct Refused {
  const char* name;
  std::u16string_view text;
};

class Refuses : public ::testing::TestWithParam<Refused> {};

// The exception must carry the whole input, leading blanks and sign included, not just the part
// where parsing stopped.
TEST_P(Refuses, ThrowsNotAnInteger) {
  try {
    const std::int32_t v = uhigh::str_to_int(GetParam().text);
    // Without this line a text that is wrongly accepted would pass, as no expectation would run.
    ADD_FAILURE() << "accepted as " << v;
  } catch (const uhigh::not_an_integer& e) {
    EXPECT_EQ(e.text(), GetParam().text);
  }
}

// Some rows catch a silent wraparound: 0004294967296 is 2^32, which 32-bit arithmetic would turn
// into 0, and the nine digits of $1FFFFFFFF would shrink to -1.
const Refused refused[] = {
    {"Empty", u""},
    {"BlanksOnly", u"   "},
    {"InitialText", u"Edit1"},
    {"TrailingBlank", u"42 "},
    {"Fraction", u"4.2"},
    {"ElevenNines", u"99999999999"},
    {"OnePastMax", u"2147483648"},
    {"OnePastMin", u"-2147483649"},
    {"FarPastMaxWithZeros", u"0004294967296"},
    {"SignAlone", u"-"},
    {"PlusAlone", u"+"},
    {"TwoSigns", u"+-5"},
    {"BlankAfterSign", u"- 5"},
    {"DollarAlone", u"$"},
    {"XAlone", u"x"},
    {"ZeroXAlone", u"0x"},
    {"BlankAfterPrefix", u"$ 1"},
    {"NineHexDigits", u"$1FFFFFFFF"},
    {"HexDigitInDecimal", u"4A"},
    {"NonHexDigit", u"$1G"},
    {"NonHexLowerCaseDigit", u"$1g"},
    {"TwoPrefixes", u"$0x1"},
    {"ZeroZeroX", u"00x1"},
    {"SignAfterPrefix", u"$-1"},
    {"LeadingTab", u"\t42"},
    {"LeadingNoBreakSpace", u"\u00A042"},
    {"TrailingLineBreak", u"42\n"},
    {"FullwidthDigit", u"\uFF14\uFF12"},
    {"Exponent", u"1e3"},
    {"ThousandsSeparator", u"1.000"},
    {"NulInside", std::u16string_view(u"4\0"
                                      "2",
                                      3)},
};

INSTANTIATE_TEST_SUITE_P(Points, Refuses, ::testing::ValuesIn(refused), test::row_name());

TEST(NotAnInteger, NamesTheTextUnchangedInUtf8) {
  const auto message = [](std::u16string_view text) {
    try {
      uhigh::str_to_int(text);
    } catch (const std::exception& e) {
      // Copied into a string, because the pointer from what() is good only while the exception
      // lives.
      return std::string(e.what());
    }
    // Matches none of the expected messages, so an accepted text shows up as a readable mismatch.
    return std::string("(accepted)");
  };
  EXPECT_EQ(message(u"Edit1"), "'Edit1' ist kein gültiger Integerwert");
  EXPECT_EQ(message(u" 4 2 "), "' 4 2 ' ist kein gültiger Integerwert");
  EXPECT_EQ(message(u""), "'' ist kein gültiger Integerwert");
  // Characters of two, three and four UTF-8 bytes; the last is a surrogate pair in the input and
  // must come out as one character.
  EXPECT_EQ(message(u"ü€😀"), "'ü€😀' ist kein gültiger Integerwert");
  // A lone surrogate has no UTF-8 form, so U+FFFD stands in for it.
  EXPECT_EQ(message(std::u16string_view(u"a\xD800", 2)), "'a\uFFFD' ist kein gültiger Integerwert");
  // A raw NUL would end the C string of what() early. The explicit length 3 keeps the view from
  // stopping there, and the split literal keeps the 2 out of the octal escape.
  EXPECT_EQ(message(std::u16string_view(u"4\0"
                                        "2",
                                        3)),
            "'4\uFFFD2' ist kein gültiger Integerwert");
}

}  // namespace
