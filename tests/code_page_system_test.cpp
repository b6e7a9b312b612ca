// SPDX-License-Identifier: MIT
// Our code-page tables, which stand in for the system's conversions where
// there are none, against the system's own (Wine's, under the test command):
// in each code page every UTF-16 code unit, every byte and every pair of
// bytes, and runs of them; and in the locale that the test runs in, the
// system's ANSI code page against the one that we give that locale, through
// the conversions that the program uses. Built for Windows only, where those
// conversions are the system's.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support.h"
#include "text/ansi.h"
#include "text/code_pages.h"

namespace {

using test::hex;
namespace cps = uhigh::code_pages;

std::string system_bytes(unsigned cp, std::u16string_view text) {
  std::string out(2 * text.size() + 2, '\0');
  const int n =
      WideCharToMultiByte(cp, 0, reinterpret_cast<LPCWCH>(text.data()), static_cast<int>(text.size()),
                          out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::u16string system_text(unsigned cp, std::string_view bytes) {
  std::u16string out(bytes.size() + 1, u'\0');
  const int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    reinterpret_cast<LPWSTR>(out.data()), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string table_bytes(const cps::CodePage& cp, std::u16string_view text) {
  std::string out(2 * text.size(), '\0');
  out.resize(cps::to_ansi(cp, text, out));
  return out;
}

std::u16string table_text(const cps::CodePage& cp, std::string_view bytes) {
  std::u16string out;
  cps::append_utf16(cp, bytes, out);
  return out;
}

// Every code unit through both conversions, each giving the bytes of one;
// the first differences reported.
template <class System, class Table>
void expect_every_code_unit_alike(System system, Table table) {
  int differences = 0;
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const std::string s = system(static_cast<char16_t>(u));
    const std::string t = table(static_cast<char16_t>(u));
    if (s != t && ++differences <= 20) {
      ADD_FAILURE() << "U+" << hex(u) << ": system " << testing::PrintToString(s) << ", table "
                    << testing::PrintToString(t);
    }
  }
  EXPECT_EQ(differences, 0);
}

class CodePageTable : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    cp = cps::find(GetParam());
    ASSERT_NE(cp, nullptr) << "no table for code page " << GetParam();
    ASSERT_TRUE(IsValidCodePage(GetParam())) << "the system has no code page " << GetParam();
  }
  const cps::CodePage* cp = nullptr;
};

TEST_P(CodePageTable, ConvertsEveryCodeUnitAsTheSystem) {
  expect_every_code_unit_alike(
      [&](char16_t u) {
        return system_bytes(GetParam(), {&u, 1});
      },
      [&](char16_t u) {
        return table_bytes(*cp, {&u, 1});
      });
}

// Every byte on its own, and every two bytes: a lead byte with every trail
// byte, or two bytes each on its own.
TEST_P(CodePageTable, ConvertsEveryByteAndPairAsTheSystem) {
  int differences = 0;
  for (unsigned ab = 0; ab <= 0xFFFF + 256; ++ab) {
    const char pair[] = {static_cast<char>(ab >> 8), static_cast<char>(ab & 0xFF)};
    // After the pairs, the single bytes.
    const std::string_view bytes = ab <= 0xFFFF ? std::string_view(pair, 2) : std::string_view(pair + 1, 1);
    const std::u16string system = system_text(GetParam(), bytes);
    const std::u16string table = table_text(*cp, bytes);
    if (system != table && ++differences <= 20) {
      ADD_FAILURE() << "bytes " << testing::PrintToString(std::string(bytes)) << ": system "
                    << testing::PrintToString(system) << ", table " << testing::PrintToString(table);
    }
  }
  EXPECT_EQ(differences, 0);
}

// Texts and byte strings converted whole, as names are: nothing of one
// character's conversion depends on its neighbours beyond the pairs above.
// Drawn at random, with a fixed seed, from the characters and bytes that
// matter most: lead bytes, trail bytes, byte 0, surrogates, best fit.
TEST_P(CodePageTable, ConvertsRunsAsTheSystem) {
  using namespace std::string_literals;
  std::mt19937 random(GetParam());
  const std::u16string units =
      u"aZ?\0\u00E4\u00DF\u20AC\u0100\u0391\u03B1\u0416\u3042\u30FB\u5C71\u738B"
      u"\uFF21\uFF76\xD83D\xDE00\uFEFF\uF8F0\u0081"s;
  const std::string bytes =
      "\x00\x40\x7F\x80\x81\x82\x9F\xA0\xA1\xC4\xDF\xE0\xFC\xFD\xFE\xFF"
      "aZ"s;
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    std::string ansi;
    const int n = std::uniform_int_distribution<int>(1, 24)(random);
    for (int i = 0; i < n; ++i) {
      const unsigned r = random();
      text += r % 4 == 0 ? static_cast<char16_t>(r >> 16) : units[(r >> 8) % units.size()];
      ansi += r % 5 == 0 ? static_cast<char>(r >> 16) : bytes[(r >> 8) % bytes.size()];
    }
    ASSERT_EQ(table_bytes(*cp, text), system_bytes(GetParam(), text)) << testing::PrintToString(text);
    ASSERT_EQ(table_text(*cp, ansi), system_text(GetParam(), ansi)) << testing::PrintToString(ansi);
  }
}

INSTANTIATE_TEST_SUITE_P(Each, CodePageTable, ::testing::ValuesIn(cps::numbers),
                         [](const auto& info) { return "Cp" + std::to_string(info.param); });

// The test command runs the tests in several locales; Wine takes the code
// page from the Unix locale that it is started in, and gives it as Windows
// gives it to that locale. Ours, from the same environment, must agree.
TEST(SystemCodePage, IsTheOneWeGiveTheLocale) {
  const std::string locale(cps::ctype_locale());
  const unsigned system = GetACP();
  if (cps::find(system) == nullptr) {
    // A code page without a table (65001 from a manifest, or a locale of
    // another one): ours is 1252 then.
    EXPECT_EQ(cps::of_locale(locale), 1252u) << locale << ", system " << system;
  } else {
    EXPECT_EQ(cps::of_locale(locale), system)
        << "locale " << locale << " (is it generated? Wine takes C for a missing one)";
  }
}

// The system's ANSI code page in this run, through the conversions that
// the program uses, against our table of it.
TEST(SystemCodePage, ConvertsEveryCodeUnitAsOurTable) {
  const cps::CodePage* cp = cps::find(uhigh::ansi_code_page());
  if (cp == nullptr) GTEST_SKIP() << "no table for code page " << uhigh::ansi_code_page();
  expect_every_code_unit_alike(
      [](char16_t u) {
        std::array<char, 4> out{};
        return std::string(out.data(), uhigh::to_ansi({&u, 1}, out));
      },
      [&](char16_t u) {
        return table_bytes(*cp, {&u, 1});
      });
}

TEST(SystemCodePage, ConvertsEveryByteAsOurTable) {
  const cps::CodePage* cp = cps::find(uhigh::ansi_code_page());
  if (cp == nullptr) GTEST_SKIP() << "no table for code page " << uhigh::ansi_code_page();
  for (unsigned ab = 0; ab <= 0xFFFF + 256; ++ab) {
    const char pair[] = {static_cast<char>(ab >> 8), static_cast<char>(ab & 0xFF)};
    const std::string_view bytes = ab <= 0xFFFF ? std::string_view(pair, 2) : std::string_view(pair + 1, 1);
    std::u16string system;
    uhigh::append_utf16(bytes, system);
    ASSERT_EQ(system, table_text(*cp, bytes)) << testing::PrintToString(std::string(bytes));
  }
}

}  // namespace
