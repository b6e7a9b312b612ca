// SPDX-License-Identifier: MIT
// Reading the entries as a caller does: a loaded file's records come back
// through eintraege(), size(), range-for and std::span exactly as they were
// stored, names in UTF-16 and UTF-8, and what is handed out is the list
// itself, never a copy of it.
#include <uHigh.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "expect.h"
#include "support.h"

namespace {

// One record of the file, and what a caller reads back from its entry.
struct Row {
  std::string bytes;  // the name's bytes in code page 1252
  std::int32_t points;
  std::u16string name;    // get_name()
  std::string name_utf8;  // get_name_utf8(), as bytes
  int length = -1;        // the length byte, when it is not the name's size
  std::string tail = {};  // bytes after the name in the record
};

// In the file's order, which the list keeps on loading: not sorted, so that
// a reader that sorts or reverses shows.
const std::vector<Row> rows = {
    {"Anna", 50, u"Anna", "Anna"},
    {"", 0, u"", ""},
    {"J\xFCrgen", -7, u"J\u00FCrgen", "J\xC3\xBCrgen"},
    {"\x80 \x9F \xDF", std::numeric_limits<std::int32_t>::max(), u"\u20AC \u0178 \u00DF",
     "\xE2\x82\xAC \xC5\xB8 \xC3\x9F"},
    {"Zwanzig Zeichen lang", std::numeric_limits<std::int32_t>::min(), u"Zwanzig Zeichen lang",
     "Zwanzig Zeichen lang"},
    // A shorter name over a longer one: the tail is no part of the name.
    {"Bob", 30, u"Bob", "Bob", -1, "rest"},
    // A damaged length byte reaches no further than the 20 name bytes.
    {"\xC4rger mit der L\xE4nge!", 1, u"\u00C4rger mit der L\u00E4nge!", "\xC3\x84rger mit der L\xC3\xA4nge!",
     255},
};

class Entries : public test::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    std::string file;
    for (const Row& r : rows) test::put_record(file, r.bytes, r.points, r.tail, r.length);
    test::write_file(dir / "scores.hof", file);
    h.laden(dir / "scores.hof");
  }

  tHighscore h;
};

TEST_F(Entries, ReadBackExactlyAsLoaded) {
  ASSERT_EQ(h.size(), rows.size());
  const std::span<const tEintrag> e = h.eintraege();
  ASSERT_EQ(e.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(e[i].get_punkte(), rows[i].points);
    // The names' bytes are those of code page 1252; another system code
    // page (Windows in Polish or Japanese, say) reads the letters beyond
    // ASCII as its own.
    const bool ascii = std::ranges::all_of(rows[i].bytes, [](char c) { return (c & 0x80) == 0; });
    if (!ascii && !expect::western_code_page()) continue;
    EXPECT_EQ(e[i].get_name(), rows[i].name);
    EXPECT_EQ(e[i].get_name_utf8(), rows[i].name_utf8);
  }
}

TEST_F(Entries, RangeForAndSpanWalkTheListItself) {
  const std::span<const tEintrag> e = h.eintraege();
  std::size_t i = 0;
  for (const tEintrag& x : h) {
    ASSERT_LT(i, e.size());
    EXPECT_EQ(&x, &e[i]) << "range-for hands out another object than the view at " << i;
    EXPECT_EQ(x.get_punkte(), rows[i].points) << i;
    ++i;
  }
  EXPECT_EQ(i, rows.size());
  // Two views of an unchanged list are the same memory: no copy is made.
  EXPECT_EQ(h.eintraege().data(), e.data());
  EXPECT_EQ(std::ranges::distance(h.begin(), h.end()), static_cast<std::ptrdiff_t>(h.size()));
  // What a caller's std::span of it sees.
  const std::span<const tEintrag> s(h.begin(), h.end());
  EXPECT_EQ(s.data(), e.data());
}

TEST(EntriesOfANewList, FollowTheAdditionsInAscendingOrder) {
  tHighscore h;
  EXPECT_EQ(h.size(), 0u);
  EXPECT_TRUE(h.eintraege().empty());
  EXPECT_EQ(h.begin(), h.end());
  const std::vector<std::pair<std::int32_t, std::u16string>> added = {
      {50, u"Anna"}, {70, u"Jule"}, {30, u"Bob"}, {50, u"Cem"}};
  // size() counts the entries after every addition, whatever room the
  // list has taken for more (three additions leave room for four).
  std::size_t n = 0;
  for (const auto& [p, s] : added) {
    h.dazu(p, s);
    EXPECT_EQ(h.size(), ++n);
    EXPECT_EQ(h.eintraege().size(), n);
  }
  const std::vector<std::pair<std::int32_t, std::string>> expected = {
      {30, "Bob"}, {50, "Anna"}, {50, "Cem"}, {70, "Jule"}};
  ASSERT_EQ(h.size(), expected.size());
  std::size_t i = 0;
  for (const tEintrag& e : h) {
    EXPECT_EQ(e.get_punkte(), expected[i].first) << i;
    EXPECT_EQ(e.get_name_utf8(), expected[i].second) << i;
    ++i;
  }
}

}  // namespace
