// SPDX-License-Identifier: MIT
// Our code page 1252 table, which stands in for the system's conversions
// where there are none, against the system's own: every UTF-16 code unit and
// every byte, through the conversions that the program uses. Built for
// Windows only, where those conversions are the system's.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "expect.h"
#include "support.h"
#include "text/ansi.h"
#include "text/cp1252_table.h"

namespace {

using test::hex;

// The test command runs the tests in the locales of code page 1252 (C and
// German) and in others, with rows of their own (ansi_test); Wine takes the
// code page from the Unix locale that it is started in.
TEST(SystemCodePage, IsTheLocales) {
  const char* lang = std::getenv("LANG");
  const std::string l = lang ? lang : "C";
  const struct {
    const char* prefix;
    unsigned code_page;
  } locales[] = {{"C", 1252},     {"POSIX", 1252}, {"en_US", 1252}, {"de_DE", 1252},
                 {"pl_PL", 1250}, {"ru_RU", 1251}, {"ja_JP", 932}};
  for (const auto& row : locales) {
    if (l.rfind(row.prefix, 0) == 0) {
      EXPECT_EQ(GetACP(), row.code_page) << "LANG=" << l;
      return;
    }
  }
  GTEST_SKIP() << "no code page known for LANG=" << l;
}

TEST(SystemCodePage, ConvertsEveryCodeUnitAsOurTable) {
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
  int differences = 0;
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    std::array<char, 4> out{};
    ASSERT_EQ(uhigh::to_ansi({&unit, 1}, out), 1u) << "U+" << hex(u);
    const unsigned system = static_cast<unsigned char>(out[0]);
    const unsigned table = uhigh::cp1252::pages[uhigh::cp1252::page_of[u >> 8]][u & 0xFF];
    if (system != table && ++differences <= 20) {
      ADD_FAILURE() << "U+" << hex(u) << ": system 0x" << hex(system) << ", table 0x" << hex(table);
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(SystemCodePage, ConvertsEveryByteAsOurTable) {
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::u16string u;
    uhigh::append_utf16({&c, 1}, u);
    ASSERT_EQ(u.size(), 1u) << "byte " << b;
    EXPECT_EQ(hex(u.empty() ? 0 : u[0]), hex(uhigh::cp1252::to_utf16[b])) << "byte 0x" << hex(b);
  }
}

}  // namespace
