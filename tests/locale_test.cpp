// SPDX-License-Identifier: MIT
// Names in the player's own alphabet: the program started in a locale (the
// test command runs this once per row below, with the row's environment)
// stores names in that locale's ANSI code page, as Windows does, shows them
// back, and keeps them so in the file; a locale with no code page of its
// own keeps 1252, as before. HOF_LOCALE_ROW names the row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"
#include "text/ansi.h"
#include "uHigh.h"

namespace {

struct Name {
  std::u16string text;
  std::string stored;  // the bytes of the name as stored: at most 20
  std::u16string shown;
};

struct Row {
  const char* name;
  unsigned code_page;
  std::vector<Name> names;
};

const Name german{u"J\u00FCrgen Gr\u00F6\u00DFe",
                  "J\xFCrgen Gr\xF6\xDF"
                  "e",
                  u"J\u00FCrgen Gr\u00F6\u00DFe"};
const Name russian{u"\u0414\u043C\u0438\u0442\u0440\u0438\u0439", "\xC4\xEC\xE8\xF2\xF0\xE8\xE9",
                   u"\u0414\u043C\u0438\u0442\u0440\u0438\u0439"};
const Name polish{u"\u0141ukasz", "\xA3ukasz", u"\u0141ukasz"};

const Row rows[] = {
    {"C", 1252, {german, {russian.text, "???????", u"???????"}, {polish.text, "Lukasz", u"Lukasz"}}},
    {"German", 1252, {german, {russian.text, "???????", u"???????"}}},
    {"Russian", 1251, {russian, {german.text, "Jurgen Gro?e", u"Jurgen Gro?e"}}},
    {"Polish",
     1250,
     {polish, {u"Za\u017C\u00F3\u0142\u0107", "Za\xBF\xF3\xB3\xE6", u"Za\u017C\u00F3\u0142\u0107"}}},
    {"Greek",
     1253,
     {{u"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1",
       u"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1"}}},
    {"Turkish",
     1254,
     {{u"\u015E\u00FCkr\u00FC G\u00FCndo\u011Fan",
       "\xDE\xFCkr\xFC G\xFCndo\xF0"
       "an",
       u"\u015E\u00FCkr\u00FC G\u00FCndo\u011Fan"}}},
    {"Lithuanian", 1257, {{u"\u017Dydr\u016Bnas", "\xDEydr\xFBnas", u"\u017Dydr\u016Bnas"}}},
    // One byte, then ten kana of two bytes each: the 20th byte is the lead
    // byte of the tenth, which shows as Windows shows a lead byte alone.
    {"Japanese",
     932,
     {{u"a\u3042\u3044\u3046\u3048\u304A\u304B\u304D\u304F\u3051\u3053",
       "a\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\x82\xA9\x82\xAB\x82\xAD\x82\xAF\x82",
       u"a\u3042\u3044\u3046\u3048\u304A\u304B\u304D\u304F\u3051\u30FB"},
      {u"\u5C71\u7530\u592A\u90CE", "\x8E\x52\x93\x63\x91\xBE\x98\x59", u"\u5C71\u7530\u592A\u90CE"}}},
    {"Chinese", 936, {{u"\u738B\u5C0F\u660E", "\xCD\xF5\xD0\xA1\xC3\xF7", u"\u738B\u5C0F\u660E"}}},
    // LC_ALL before LC_CTYPE before LANG, an empty one as if unset.
    {"LcAllFirst", 1250, {polish}},
    {"LcCtypeBeforeLang", 1251, {russian}},
};

const Row& row() {
  const char* name = std::getenv("HOF_LOCALE_ROW");
  for (const Row& r : rows) {
    if (name != nullptr && std::string(name) == r.name) return r;
  }
  ADD_FAILURE() << "no row named by HOF_LOCALE_ROW=" << (name ? name : "(unset)");
  return rows[0];
}

std::string stored(const mystr& m) { return std::string(m.inhalt().begin(), m.inhalt().end()); }

TEST(PlayersLocale, HasTheCodePageOfTheLocale) { EXPECT_EQ(uhigh::ansi_code_page(), row().code_page); }

TEST(PlayersLocale, StoresAndShowsNames) {
  for (const Name& n : row().names) {
    const mystr m = mystr::aus_text(n.text);
    EXPECT_EQ(stored(m), n.stored);
    EXPECT_EQ(m.als_text(), n.shown);
    tHighscore h;
    h.dazu(7, n.text);
    EXPECT_EQ(h.ausgeben(), test::header + u"Platz 1: " + n.shown + u" : 7\r\n");
  }
}

class PlayersFile : public test::TempDir {};

// The file holds the code page's bytes, record for record as ever, and
// reads back to the same names.
TEST_F(PlayersFile, KeepsTheNamesBytes) {
  tHighscore h;
  std::string expected;
  std::int32_t p = 0;
  for (const Name& n : row().names) {
    h.dazu(++p, n.text);
    expected += test::record(n.stored, p);
  }
  h.speichern(dir / "h.dat");
  EXPECT_EQ(test::read_file(dir / "h.dat"), expected);
  tHighscore back;
  back.laden(dir / "h.dat");
  ASSERT_EQ(back.size(), row().names.size());
  for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back.begin()[i].get_name(), row().names[i].shown);
}

// The code page is the one at start: a locale set later changes nothing.
TEST(PlayersLocale, KeepsTheCodePageOfTheStart) {
  const Name& n = row().names.front();
  ASSERT_EQ(stored(mystr::aus_text(n.text)), n.stored);
  ASSERT_EQ(setenv("LC_ALL", row().code_page == 1251 ? "pl_PL.UTF-8" : "ru_RU.UTF-8", 1), 0);
  EXPECT_EQ(uhigh::ansi_code_page(), row().code_page);
  EXPECT_EQ(stored(mystr::aus_text(n.text)), n.stored);
  EXPECT_EQ(mystr::aus_text(n.text).als_text(), n.shown);
}

}  // namespace
