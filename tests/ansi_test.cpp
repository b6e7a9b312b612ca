// SPDX-License-Identifier: MIT
// The ANSI code page: Windows code page 1252 with best fit.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/ansi.h"
#include "support.h"

namespace {

unsigned char to_byte(char16_t u) {
  std::array<char, 1> out{};
  const std::u16string_view in(&u, 1);
  EXPECT_EQ(uhigh::to_ansi(in, out), 1u);
  return static_cast<unsigned char>(out[0]);
}

char16_t to_unit(unsigned char b) {
  const char c = static_cast<char>(b);
  std::u16string u;
  uhigh::append_utf16({&c, 1}, u);
  EXPECT_EQ(u.size(), 1u);
  return u.empty() ? u'\0' : u[0];
}

// What the model counts on in every code page: each code unit gives one to
// three bytes (aus_text's room), and bytes give at most one code unit each
// (the ranking's measure).
TEST(CodeUnitsAndBytes, OneToThreeBytesForEachCodeUnit) {
  std::array<char, 3> out{};
  for (unsigned u = 0; u < 0x10000; ++u) {
    const auto unit = static_cast<char16_t>(u);
    const std::size_t n = uhigh::to_ansi({&unit, 1}, out);
    ASSERT_TRUE(n >= 1 && n <= out.size()) << "U+" << test::hex(u) << " gives " << n << " bytes";
  }
}

TEST(CodeUnitsAndBytes, AtMostOneCodeUnitForEachByte) {
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const char bytes[] = {static_cast<char>(first), static_cast<char>(second)};
      std::u16string text;
      uhigh::append_utf16({bytes, 2}, text);
      ASSERT_LE(text.size(), 2u) << "bytes " << test::hex(first) << " " << test::hex(second);
    }
  }
}

struct Unit {
  const char* name;
  char16_t unit;
  unsigned char byte;

  friend void PrintTo(const Unit& u, std::ostream* os) { *os << u.name; }
};

class ToAnsi : public ::testing::TestWithParam<Unit> {};

TEST_P(ToAnsi, ConvertsTheCodeUnit) { EXPECT_EQ(to_byte(GetParam().unit), GetParam().byte); }

INSTANTIATE_TEST_SUITE_P(
    Cp1252, ToAnsi,
    ::testing::Values(Unit{"Nul", u'\0', 0x00}, Unit{"Letter", u'A', 0x41}, Unit{"Umlaut", u'\u00E4', 0xE4},
                      Unit{"SharpS", u'\u00DF', 0xDF}, Unit{"Euro", u'\u20AC', 0x80},
                      Unit{"C1Control", u'\u0081', 0x81}, Unit{"OpeningQuote", u'\u201E', 0x84},
                      Unit{"BestFitAMacron", u'\u0100', 'A'}, Unit{"BestFitAlpha", u'\u03B1', 'a'},
                      Unit{"BestFitFullwidthA", u'\uFF21', 'A'}, Unit{"NoFitCapitalAlpha", u'\u0391', '?'},
                      Unit{"NoFitCjk", u'\u4E2D', '?'}, Unit{"HighSurrogate", u'\xD83D', '?'},
                      Unit{"LowSurrogate", u'\xDE00', '?'}, Unit{"Bom", u'\uFEFF', '?'}),
    test::row_name());

TEST(FromAnsi, ConvertsEveryByte) {
  EXPECT_EQ(to_unit(0x80), u'\u20AC');
  EXPECT_EQ(to_unit(0x81), u'\u0081');
  EXPECT_EQ(to_unit(0x9F), u'\u0178');
  EXPECT_EQ(to_unit(0xFC), u'\u00FC');
  // Every byte comes back as itself through its code unit.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(to_byte(to_unit(static_cast<unsigned char>(b))), b) << "byte " << b;
  }
}

TEST(FromAnsi, AppendsToTheText) {
  std::u16string text = u"Platz 1: ";
  uhigh::append_utf16(std::string_view("\xC4rger \x80"), text);
  EXPECT_EQ(text, u"Platz 1: \u00C4rger \u20AC");
}

TEST(ToAnsiText, ConvertsEachCodeUnit) {
  const std::u16string text = u"G\u00FCl \U0001F600!";  // the emoji is a surrogate pair
  std::array<char, 16> out{};
  ASSERT_EQ(uhigh::to_ansi(text, out), text.size());
  EXPECT_EQ(std::string(out.data(), text.size()),
            "G\xFCl ?"
            "?!");
}

TEST(ToAnsiText, GivesNoBytesWhenTheResultDoesNotFit) {
  std::array<char, 3> out{};
  EXPECT_EQ(uhigh::to_ansi(u"vier", out), 0u);
  EXPECT_EQ(uhigh::to_ansi(u"", out), 0u);
}

}  // namespace
