// SPDX-License-Identifier: MIT
// The ANSI code page: Windows code page 1252 with best fit (on Linux our
// table of the locale's code page, 1252 in C and German), and on Windows
// whatever code page the system has, against its own conversions.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "expect.h"
#include "support.h"
#include "text/ansi.h"
#include "uHigh.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using test::PrintTo;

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
};

class ToAnsi : public ::testing::TestWithParam<Unit> {};

TEST_P(ToAnsi, ConvertsTheCodeUnit) {
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
  EXPECT_EQ(to_byte(GetParam().unit), GetParam().byte);
}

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
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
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
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
  std::u16string text = u"Platz 1: ";
  uhigh::append_utf16(std::string_view("\xC4rger \x80"), text);
  EXPECT_EQ(text, u"Platz 1: \u00C4rger \u20AC");
}

TEST(ToAnsiText, ConvertsEachCodeUnit) {
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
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

#ifdef _WIN32
// ---------------------------------------------------------------------------
// Any code page the system has (the test command runs these in 1252, 1250,
// 1251 and 932, and in 65001 as the tests built for UTF-8): names with
// letters outside the code page, double-byte characters cut at the 20th byte
// and four-byte ones, stored and shown exactly as the system's own
// conversions give them.

std::string system_bytes(std::u16string_view text) {
  if (text.empty()) return {};
  std::string out(4 * text.size(), '\0');
  const int n =
      WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWCH>(text.data()), static_cast<int>(text.size()),
                          out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  EXPECT_GT(n, 0) << "WideCharToMultiByte failed: " << GetLastError();
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::u16string system_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::u16string out(bytes.size(), u'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    reinterpret_cast<LPWSTR>(out.data()), static_cast<int>(out.size()));
  EXPECT_GT(n, 0) << "MultiByteToWideChar failed: " << GetLastError();
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

struct Name {
  const char* name;
  std::u16string text;
};

class AnyCodePage : public ::testing::TestWithParam<Name> {};

// The name as the model stores it: the system's bytes of its first 255 code
// units, of which the first 20 are kept, however a character falls on the
// 20th byte.
TEST_P(AnyCodePage, StoresTheSystemsFirstTwentyBytes) {
  const std::string expected =
      system_bytes(std::u16string_view(GetParam().text).substr(0, 255)).substr(0, 20);
  const mystr m = mystr::aus_text(GetParam().text);
  EXPECT_EQ(std::string(m.inhalt().begin(), m.inhalt().end()), expected) << "code page " << GetACP();
}

// Shown as the system reads those bytes: as a name on its own and in the
// ranking, with nothing after it.
TEST_P(AnyCodePage, ShowsTheStoredBytesAsTheSystemReadsThem) {
  const mystr m = mystr::aus_text(GetParam().text);
  const std::u16string shown = system_text(std::string_view(m.inhalt().data(), m.inhalt().size()));
  EXPECT_EQ(m.als_text(), shown) << "code page " << GetACP();
  tHighscore h;
  h.dazu(7, GetParam().text);
  const std::u16string line = u"Platz 1: " + shown + u" : 7\r\n";
  const std::u16string text = h.ausgeben();
  ASSERT_GE(text.size(), line.size());
  EXPECT_EQ(text.substr(text.size() - line.size()), line) << "code page " << GetACP();
}

// The bytes of any name come back as the system's text, appended to what is
// there.
TEST_P(AnyCodePage, AppendsTheSystemsText) {
  const std::string bytes = system_bytes(GetParam().text);
  std::u16string text = u"Platz 1: ";
  uhigh::append_utf16(bytes, text);
  EXPECT_EQ(text, u"Platz 1: " + system_text(bytes)) << "code page " << GetACP();
}

// A conversion that does not fit gives no bytes, in every code page.
TEST_P(AnyCodePage, GivesNoBytesWhenTheResultDoesNotFit) {
  const std::string bytes = system_bytes(GetParam().text);
  std::array<char, 64> out{};
  ASSERT_LE(bytes.size(), out.size());
  EXPECT_EQ(uhigh::to_ansi(GetParam().text, std::span(out.data(), bytes.size())), bytes.size());
  EXPECT_EQ(std::string(out.data(), bytes.size()), bytes);
  EXPECT_EQ(uhigh::to_ansi(GetParam().text, std::span(out.data(), bytes.size() - 1)), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, AnyCodePage,
    ::testing::Values(
        Name{"German", u"J\u00FCrgen Gr\u00F6\u00DFe"},
        Name{"Polish", u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105"},
        Name{"Russian", u"\u0421\u044A\u0435\u0448\u044C \u0435\u0449\u0451"},
        Name{"Greek", u"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1"},
        Name{"Japanese", u"\u5C71\u7530\u592A\u90CE"},
        // Ten kana: twenty bytes in a double-byte code page, thirty in UTF-8.
        Name{"KanaFillingTwentyBytes", u"\u3042\u3044\u3046\u3048\u304A\u304B\u304D\u304F\u3051\u3053"},
        // One byte first: a double-byte character begins at the 20th byte.
        Name{"KanaCutAtTheTwentiethByte", u"a\u3042\u3044\u3046\u3048\u304A\u304B\u304D\u304F\u3051\u3053"},
        Name{"HalfwidthKatakana", u"\uFF76\uFF80\uFF76\uFF85"},
        // Four bytes each in UTF-8, two surrogates in UTF-16; the 20th byte
        // falls inside the fourth.
        Name{"FourByteCharacters", u"Punkte \U0001F600\U0001F3C6\U0001F947\U0001F948"},
        Name{"Euro", u"\u20AC 100"}),
    test::row_name());

// Long names: the first 255 code units are converted whole, in any code
// page, and only then cut to 20 bytes.
TEST(AnyCodePageLong, StoresTheFirstTwentyBytesOfALongName) {
  for (const std::u16string& text : {std::u16string(300, u'\u5C71'), std::u16string(300, u'\u0416'),
                                     std::u16string(254, u'a') + u"\u5C71\u5C71",
                                     std::u16string(u"a\0\xDC00", 3) + std::u16string(1000, u'\xD800')}) {
    const std::string expected = system_bytes(std::u16string_view(text).substr(0, 255)).substr(0, 20);
    const mystr m = mystr::aus_text(text);
    EXPECT_EQ(std::string(m.inhalt().begin(), m.inhalt().end()), expected)
        << "code page " << GetACP() << ", " << text.size() << " code units";
  }
}
#endif

}  // namespace
