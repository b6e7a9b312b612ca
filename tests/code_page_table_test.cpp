// SPDX-License-Identifier: MIT
// The generated code-page tables, through the conversions that use them,
// against the data they are generated from, tools/cpNNNN.txt: every UTF-16
// code unit, every byte and every pair of bytes, in each code page. The
// tables are what converts names wherever the system has no ANSI code page,
// so a table that drifts from its data would go unnoticed on Windows, which
// uses the system's (there code_page_system_test holds the tables against
// it). And which code page a locale gets.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "code_page_data.h"
#include "support.h"
#include "text/code_pages.h"

namespace {

using test::hex;
namespace cps = uhigh::code_pages;

class CodePageTable : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    cp = cps::find(GetParam());
    ASSERT_NE(cp, nullptr) << "no table for code page " << GetParam();
    data = test::read_code_page(HOF_CODE_PAGE_DATA "/cp" + std::to_string(GetParam()) + ".txt");
  }
  const cps::CodePage* cp = nullptr;
  test::CodePageData data;
};

TEST_P(CodePageTable, ConvertsEveryCodeUnitAsItsData) {
  EXPECT_EQ(cp->number, GetParam());
  int differences = 0;
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    std::array<char, 2> out{};
    const std::string table(out.data(), cps::to_ansi(*cp, {&unit, 1}, out));
    if (table != data.bytes_of[u] && ++differences <= 20) {
      ADD_FAILURE() << "U+" << hex(u) << ": data " << testing::PrintToString(data.bytes_of[u]) << ", table "
                    << testing::PrintToString(table);
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST_P(CodePageTable, ConvertsEveryByteAsItsData) {
  for (unsigned b = 0; b < 256; ++b) {
    ASSERT_NE(data.unit_of[b], -1) << "the data lists no code unit for byte 0x" << hex(b);
    const char c = static_cast<char>(b);
    std::u16string u;
    cps::append_utf16(*cp, {&c, 1}, u);
    ASSERT_EQ(u.size(), 1u) << "byte 0x" << hex(b);
    EXPECT_EQ(hex(u[0]), hex(static_cast<unsigned>(data.unit_of[b]))) << "byte 0x" << hex(b);
  }
}

// A lead byte with its trail, or two bytes each on its own.
TEST_P(CodePageTable, ConvertsEveryPairOfBytesAsItsData) {
  int differences = 0;
  for (unsigned ab = 0; ab <= 0xFFFF; ++ab) {
    const char bytes[] = {static_cast<char>(ab >> 8), static_cast<char>(ab & 0xFF)};
    std::u16string table = u"x";
    cps::append_utf16(*cp, bytes, table);
    if (table != u"x" + data.pair(ab >> 8, ab & 0xFF) && ++differences <= 20) {
      ADD_FAILURE() << "bytes " << hex(ab) << ": table " << testing::PrintToString(table.substr(1));
    }
  }
  EXPECT_EQ(differences, 0);
}

INSTANTIATE_TEST_SUITE_P(Each, CodePageTable, ::testing::ValuesIn(cps::numbers),
                         [](const auto& info) { return "Cp" + std::to_string(info.param); });

TEST(CodePageTables, NoneForOtherCodePages) {
  for (const unsigned n : {0u, 437u, 874u, 949u, 950u, 1255u, 1256u, 1258u, 65001u}) {
    EXPECT_EQ(cps::find(n), nullptr) << n;
  }
}

// The double-byte conversion as the model uses it: every byte counts
// towards the room, and a name that does not fit gives nothing.
TEST(CodePageTables, DoubleBytesNeedRoomForBoth) {
  const cps::CodePage& cp = *cps::find(932);
  std::array<char, 5> out{};
  EXPECT_EQ(cps::to_ansi(cp, u"a\u3042\u3044", out), 5u);
  EXPECT_EQ(std::string(out.data(), 5), "a\x82\xA0\x82\xA2");
  EXPECT_EQ(cps::to_ansi(cp, u"\u3042\u3044a", std::span(out.data(), 4)), 0u);
  EXPECT_EQ(cps::to_ansi(cp, u"a\u3042\u3044", std::span(out.data(), 4)), 0u);
  // A lead byte with nothing after it, or with the trail cut off.
  std::u16string text;
  cps::append_utf16(cp, std::string_view("\x82\xA0\x82"), text);
  EXPECT_EQ(text, u"\u3042\u30FB");
}

// Which code page a locale has, as Wine gives it to programs started in
// that locale (measured with GetACP): by language and territory, and the
// script of a @latin or @cyrillic modifier; the character set does not
// count.
TEST(CodePageOfLocale, AsWineGivesIt) {
  const struct {
    const char* locale;
    unsigned code_page;
  } rows[] = {
      {"C", 1252},
      {"POSIX", 1252},
      {"C.UTF-8", 1252},
      {"", 1252},
      {"en_US.UTF-8", 1252},
      {"de_DE.UTF-8", 1252},
      {"de_DE@euro", 1252},
      {"fr_FR", 1252},
      {"pl_PL.UTF-8", 1250},
      {"pl_PL.ISO-8859-2", 1250},
      {"pl_PL", 1250},
      {"cs_CZ.UTF-8", 1250},
      {"hu_HU.UTF-8", 1250},
      {"sq_AL.UTF-8", 1250},
      {"sr_RS.UTF-8@latin", 1250},
      // A modifier with no character set before it.
      {"sr_RS@latin", 1250},
      {"sr_RS@cyrillic", 1251},
      {"ru_RU@foo", 1251},
      {"ru_RU.UTF-8", 1251},
      {"ru_RU.KOI8-R", 1251},
      {"ru_RU.UTF-8@foo", 1251},
      {"uk_UA.UTF-8", 1251},
      {"bg_BG.UTF-8", 1251},
      {"sr_RS.UTF-8@cyrillic", 1251},
      {"uz_UZ.UTF-8@cyrillic", 1251},
      {"tt_RU.UTF-8@iqtelif", 1251},
      {"el_GR.UTF-8", 1253},
      {"el_GR.UTF-8@euro", 1253},
      {"tr_TR.UTF-8", 1254},
      {"az_AZ.UTF-8@latin", 1254},
      {"lt_LT.UTF-8", 1257},
      {"lv_LV.UTF-8", 1257},
      {"et_EE.UTF-8", 1257},
      {"ja_JP.UTF-8", 932},
      {"ja_JP.eucJP", 932},
      {"zh_CN.UTF-8", 936},
      {"zh_SG.UTF-8", 936},
      // Wine gives these 1252, though Windows has their languages in other
      // code pages: under names with a script (sr-Cyrl-RS), in another
      // territory, or without a territory.
      {"sr_RS.UTF-8", 1252},
      {"az_AZ.UTF-8", 1252},
      {"ru_UA.UTF-8", 1252},
      {"el_CY.UTF-8", 1252},
      {"be_BY.UTF-8@latin", 1252},
      {"ru_RU.UTF-8@latin", 1252},
      {"ru", 1252},
      {"pl", 1252},
      {"pl_", 1252},
      {"_PL", 1252},
      {"pl_PLX", 1252},
      // Code pages without a table here.
      {"zh_TW.UTF-8", 1252},
      {"ko_KR.UTF-8", 1252},
      {"he_IL.UTF-8", 1252},
      {"hi_IN.UTF-8", 1252},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cps::of_locale(row.locale), row.code_page) << row.locale;
    EXPECT_NE(cps::find(cps::of_locale(row.locale)), nullptr) << row.locale;
  }
}

}  // namespace
