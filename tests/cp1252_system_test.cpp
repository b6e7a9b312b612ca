// SPDX-License-Identifier: MIT
// Our code page 1252 table, which stands in for the system's conversions
// where there are none, against the system's own: every UTF-16 code unit and
// every byte, through the conversions that the program uses. Built for
// Windows only, where those conversions are the system's.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdio>
#include <string>

#include "expect.h"
#include "platform/ansi.h"
#include "platform/cp1252_table.h"
#include "support.h"

namespace {

using test::hex;

TEST(SystemCodePage, IsTheOneTheTestsAreWrittenFor) {
  EXPECT_EQ(GetACP(), expect::ansi_code_page) << "the tests expect a Western European locale";
}

TEST(SystemCodePage, ConvertsEveryCodeUnitAsOurTable) {
  ASSERT_EQ(GetACP(), 1252u);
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
  ASSERT_EQ(GetACP(), 1252u);
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::u16string u;
    uhigh::append_utf16({&c, 1}, u);
    ASSERT_EQ(u.size(), 1u) << "byte " << b;
    EXPECT_EQ(hex(u.empty() ? 0 : u[0]), hex(uhigh::cp1252::to_utf16[b])) << "byte 0x" << hex(b);
  }
}

}  // namespace
