// SPDX-License-Identifier: MIT
// The score entry and the list: storing names, ordering, the full list and
// the ranking text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "expect.h"
#include "support.h"
#include "uHigh.h"

// The system's conversions, which the stored names are checked against.
#include "text/ansi.h"

namespace {

using test::header;
using test::PrintTo;

struct Score {
  std::int32_t p;
  std::u16string s;
};

// The ranking text for these entries, highest first.
std::u16string ranking(const std::vector<Score>& ranks) {
  std::u16string t(header);
  int r = 0;
  for (const Score& e : ranks) {
    const std::string n = std::to_string(++r), p = std::to_string(e.p);
    t += u"Platz " + std::u16string(n.begin(), n.end()) + u": " + e.s + u" : " +
         std::u16string(p.begin(), p.end()) + u"\r\n";
  }
  return t;
}

std::u16string with_points(std::u16string_view prefix, int p) {
  const std::string n = std::to_string(p);
  return std::u16string(prefix) + std::u16string(n.begin(), n.end());
}

// ---------------------------------------------------------------------------

TEST(Mystr, StoresTheFirstTwentyBytes) {
  const mystr m = mystr::aus_text(u"ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(m.laenge, test::name_bytes);
  EXPECT_EQ(m.als_text(), u"ABCDEFGHIJKLMNOPQRST");
}

TEST(Mystr, EmptyTextIsAllZero) {
  const mystr m = mystr::aus_text(u"");
  EXPECT_EQ(m.laenge, 0);
  EXPECT_THAT(m.zeichen, ::testing::Each('\0'));
  EXPECT_EQ(m.als_text(), u"");
}

TEST(Mystr, ReplacesLettersOutsideTheCodePage) {
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
  // Best fit where the code page has a look-alike, "?" where it has none.
  EXPECT_EQ(mystr::aus_text(u"\u0100\u03B1\u0391 \u00C4\u20AC").als_text(), u"Aa? \u00C4\u20AC");
  // Each half of a surrogate pair on its own.
  EXPECT_EQ(mystr::aus_text(u"x\U0001F600").als_text(), u"x??");
}

TEST(Mystr, ToleratesAnyText) {
  std::u16string odd = u"a";
  odd += u'\0';
  odd += u'\xDC00';
  odd += std::u16string(1000, u'\xD800');
  const mystr m = mystr::aus_text(odd);
  EXPECT_EQ(m.laenge, test::name_bytes);
  // Other code pages replace the lone surrogates otherwise (ansi_test).
  if (expect::western_code_page()) {
    EXPECT_EQ(m.als_text(), u"a" + std::u16string(1, u'\0') + std::u16string(18, u'?'));
  }
}

TEST(Eintrag, StartsEmptyAndShowsItsName) {
  tEintrag e;
  EXPECT_EQ(e.get_punkte(), 0);
  EXPECT_EQ(e.get_name(), u"");
  e.set_name(mystr::aus_text(u"Anna"));
  EXPECT_EQ(e.get_name(), u"Anna");
  // A length byte above 20 never reads beyond the 20 bytes.
  mystr zu_lang = mystr::aus_text(u"ABCDEFGHIJKLMNOPQRST");
  zu_lang.laenge = 200;
  e.set_name(zu_lang);
  EXPECT_EQ(e.get_name(), u"ABCDEFGHIJKLMNOPQRST");
}

// aus_text in whatever code page the system has: the first 20 bytes of what
// it makes of the first 255 code units, zeros after them. The rows are the
// texts where a conversion of fewer code units, or into too small a room,
// would give other bytes: a character whose bytes start within the 20 but
// whose code units run past the 20th (UTF-8), pairs that a code page turns
// into fewer bytes than code units, and a long name of characters of up to
// three bytes each (UTF-8).
struct Name {
  const char* name;
  std::u16string text;
};

std::u16string times(std::size_t n, std::u16string_view s) {
  std::u16string r;
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

class AusText : public ::testing::TestWithParam<Name> {};

TEST_P(AusText, KeepsTheFirstBytesOfTheWholeConversion) {
  const std::u16string_view text = std::u16string_view(GetParam().text).substr(0, 255);
  std::string all(4 * text.size(), '\0');  // no code page takes more bytes for a code unit
  all.resize(uhigh::to_ansi(text, all));
  ASSERT_EQ(all.empty(), text.empty()) << "the system's conversion failed";

  const mystr m = mystr::aus_text(GetParam().text);
  EXPECT_EQ(std::string(m.inhalt().begin(), m.inhalt().end()), all.substr(0, test::name_bytes));
  EXPECT_EQ(m.laenge, std::min(all.size(), test::name_bytes));
  EXPECT_TRUE(std::all_of(m.zeichen.begin() + m.laenge, m.zeichen.end(), [](char c) { return c == '\0'; }));
}

INSTANTIATE_TEST_SUITE_P(CodePage, AusText,
                         ::testing::Values(Name{"Empty", u""}, Name{"Short", u"Anna"},
                                           Name{"Long", u"ABCDEFGHIJKLMNOPQRSTUVWXY"},
                                           Name{"Umlauts", u"Ölmühle Überlänge Größe"},
                                           Name{"PairAfterNineteenLetters", times(19, u"a") + u"\U0001F600b"},
                                           Name{"LetterThenPairs", u"a" + times(30, u"\U0001F600")},
                                           Name{"PairsOnly", times(30, u"\U0001F600")},
                                           Name{"ThreeByteCharacters", times(300, u"\u4E2D")},
                                           Name{"LoneSurrogates", u"x\xD800y\xDC00" + times(30, u"\xDBFF")}),
                         test::row_name());

// ---------------------------------------------------------------------------

struct Additions {
  const char* name;
  std::vector<Score> added;
  std::vector<Score> ranks;  // expected, highest first
};

std::vector<Score> tens(int from, int to) {  // from*10 .. to*10, named after their points
  std::vector<Score> v;
  for (int i = from; i <= to; ++i) v.push_back({i * 10, with_points(u"S", i * 10)});
  return v;
}

std::vector<Score> operator+(std::vector<Score> a, const std::vector<Score>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Score> reversed(std::vector<Score> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

const std::u16string long_name = u"ABCDEFGHIJKLMNOPQRSTUVWXY";
const std::u16string cut_name = u"ABCDEFGHIJKLMNOPQRST";

class Ranking : public ::testing::TestWithParam<Additions> {};

TEST_P(Ranking, FollowsTheAdditions) {
  tHighscore h;
  for (const Score& e : GetParam().added) h.dazu(e.p, e.s);
  EXPECT_EQ(h.ausgeben(), ranking(GetParam().ranks));
}

INSTANTIATE_TEST_SUITE_P(
    List, Ranking,
    ::testing::Values(
        Additions{"Empty", {}, {}}, Additions{"One", {{7, u"Anna"}}, {{7, u"Anna"}}},
        Additions{"AnnaAndBob", {{50, u"Anna"}, {30, u"Bob"}}, {{50, u"Anna"}, {30, u"Bob"}}},
        Additions{
            "OrderedByPoints", {{30, u"a"}, {10, u"b"}, {20, u"c"}}, {{30, u"a"}, {20, u"c"}, {10, u"b"}}},
        Additions{
            "LowestGoesLast", {{30, u"a"}, {20, u"b"}, {-1, u"c"}}, {{30, u"a"}, {20, u"b"}, {-1, u"c"}}},
        Additions{"TiesWhileFillingRankNewestFirst",
                  {{5, u"A"}, {9, u"X"}, {5, u"B"}, {5, u"C"}},
                  {{9, u"X"}, {5, u"C"}, {5, u"B"}, {5, u"A"}}},
        Additions{"NegativeBelowZero",
                  {{0, u"Null"}, {-7, u"Minus"}, {3, u"Drei"}},
                  {{3, u"Drei"}, {0, u"Null"}, {-7, u"Minus"}}},
        Additions{"Int32Limits",
                  {{INT32_MIN, u"min"}, {INT32_MAX, u"max"}},
                  {{INT32_MAX, u"max"}, {INT32_MIN, u"min"}}},
        Additions{"TenFillTheList", tens(1, 10), reversed(tens(1, 10))},
        Additions{"EleventhAboveLowestReplacesIt", tens(1, 10) + std::vector<Score>{{55, u"X"}},
                  reversed(tens(6, 10)) + std::vector<Score>{{55, u"X"}} + reversed(tens(2, 5))},
        Additions{"EleventhEqualToLowestChangesNothing", tens(1, 10) + std::vector<Score>{{10, u"X"}},
                  reversed(tens(1, 10))},
        Additions{"EleventhBelowLowestChangesNothing", tens(1, 10) + std::vector<Score>{{-3, u"X"}},
                  reversed(tens(1, 10))},
        Additions{"TiesWhenFullRankTheNewestLast", tens(1, 10) + std::vector<Score>{{20, u"X"}},
                  reversed(tens(2, 10)) + std::vector<Score>{{20, u"X"}}},
        // The new score replaces 10 and moves up past 20 and 25, which are in
        // place, to the two 30s, which it stays before.
        Additions{"TieWhenFullPastEntriesInPlace",
                  std::vector<Score>{{10, u"S10"}, {20, u"S20"}, {25, u"S25"}, {30, u"A"}, {30, u"B"}} +
                      tens(4, 8) + std::vector<Score>{{30, u"X"}},
                  reversed(tens(4, 8)) +
                      std::vector<Score>{{30, u"B"}, {30, u"A"}, {30, u"X"}, {25, u"S25"}, {20, u"S20"}}},
        Additions{"FullListKeepsTheTenHighest", tens(1, 15), reversed(tens(6, 15))},
        Additions{"FullListReplacesTheLowestOfEqualOnes",
                  std::vector<Score>(10, {5, u"alt"}) + std::vector<Score>{{6, u"neu"}},
                  std::vector<Score>{{6, u"neu"}} + std::vector<Score>(9, {5, u"alt"})},
        Additions{"NameCutWhenAppended", {{1, long_name}}, {{1, cut_name}}},
        Additions{"NameCutWhenReplacing", tens(1, 10) + std::vector<Score>{{200, long_name}},
                  std::vector<Score>{{200, cut_name}} + reversed(tens(2, 10))}),
    test::row_name());

// ---------------------------------------------------------------------------
// sortieren on lists of any order, which only a file can give: the result must
// be the one of a stable sort, which the names (the original index) show.

struct Order {
  std::string name;
  std::vector<std::int32_t> points;
};

class Sorting : public test::TempDir {
 protected:
  // Loads these points, named after their index, sorts, and returns the
  // (points, index) pairs in their new order.
  std::vector<std::pair<std::int32_t, int>> sort(const std::vector<std::int32_t>& points) {
    std::string bytes;
    for (std::size_t i = 0; i < points.size(); ++i) bytes += test::record(std::to_string(i), points[i]);
    test::write_file(dir / "in", bytes);
    tHighscore h;
    h.laden(dir / "in");
    h.sortieren();
    h.speichern(dir / "out");
    const std::string out = test::read_file(dir / "out");
    std::vector<std::pair<std::int32_t, int>> v;
    for (const test::stored& r : test::records_of(out)) v.emplace_back(r.points, std::stoi(r.name()));
    return v;
  }

  static std::vector<std::pair<std::int32_t, int>> stable(const std::vector<std::int32_t>& points) {
    std::vector<std::pair<std::int32_t, int>> v;
    for (std::size_t i = 0; i < points.size(); ++i) v.emplace_back(points[i], static_cast<int>(i));
    std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return v;
  }
};

class StableSort : public Sorting, public ::testing::WithParamInterface<Order> {};

TEST_P(StableSort, GivesTheOrderOfAStableSort) {
  EXPECT_EQ(sort(GetParam().points), stable(GetParam().points));
}

// Fixed orders, then random ones of three sizes, with few distinct points
// (range 2: many ties) and with many (range 10^6).
std::vector<Order> orders() {
  std::vector<Order> cases = {
      {"Empty", {}},
      {"One", {3}},
      {"PairDescending", {2, 1}},
      {"PairEqual", {1, 1}},
      {"Reversed", {5, 4, 3, 2, 1, 0, -1}},
      {"AllEqual", std::vector<std::int32_t>(50, 7)},
      {"AdjacentSwap", {1, 2, 4, 3, 5, 6}},
      {"TwoFarApart", {9, 1, 2, 3, 4, 0}},
      {"Limits", {INT32_MAX, INT32_MIN, 0, -1, INT32_MAX, INT32_MIN}},
      // Loaded as 3, 5, 1, 2, then 9 added: the first descent is at index 1,
      // and the 3 before it is out of place too.
      {"LoadedThenAddedFirstDescentPastTheStart", {3, 5, 1, 2, 9}},
      // One entry out of place at the first descent, but a second descent
      // just after it: the entries after the first descent's pair are not
      // in order from their very first one.
      {"SecondDescentRightAfterTheFirstPair", {1, 5, 3, 6, 4, 7}},
      {"SecondDescentWithinTheFirstPair", {1, 5, 3, 2, 6}},
  };
  std::mt19937 rng(42);
  auto random = [&](std::size_t n, int range) {
    std::vector<std::int32_t> v(n);
    std::uniform_int_distribution<int> d(-range, range);
    for (auto& p : v) p = d(rng);
    return v;
  };
  auto sorted = [&](std::size_t n, int range) {
    auto v = random(n, range);
    std::sort(v.begin(), v.end());
    return v;
  };
  // The index of an entry in [from, to) of sorted v, drawn at random.
  auto index = [&](std::size_t from, std::size_t to) {
    return std::uniform_int_distribution<std::size_t>(from, to - 1)(rng);
  };
  for (std::size_t n : {3u, 17u, 1000u}) {
    for (int range : {2, 1000000}) {
      const std::string tag = std::to_string(n) + "Range" + std::to_string(range);
      cases.push_back({"Random" + tag, random(n, range)});
      // As after dazu: a new last entry, or a replaced first one, out of
      // place; once with new points and once with the points of another
      // entry, which it must end up beside on the right side.
      auto appended = sorted(n, range);
      appended.back() = random(1, range)[0];
      cases.push_back({"Appended" + tag, appended});
      auto appended_tie = sorted(n, range);
      appended_tie.back() = appended_tie[index(0, n - 1)];
      if (appended_tie.back() >= appended_tie[n - 2]) appended_tie.back() = appended_tie.front();
      cases.push_back({"AppendedTie" + tag, appended_tie});
      auto replaced = sorted(n, range);
      replaced.front() = random(1, range)[0];
      cases.push_back({"Replaced" + tag, replaced});
      auto replaced_tie = sorted(n, range);
      replaced_tie.front() = replaced_tie[index(1, n)];
      if (replaced_tie.front() <= replaced_tie[1]) replaced_tie.front() = replaced_tie.back();
      cases.push_back({"ReplacedTie" + tag, replaced_tie});
      auto moved = sorted(n, range);
      std::rotate(moved.begin() + 1, moved.begin() + 2, moved.end() - 1);
      cases.push_back({"OneMoved" + tag, moved});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Loaded, StableSort, ::testing::ValuesIn(orders()), test::row_name());

TEST_F(Sorting, AFullUnsortedListReplacesTheFirstEntryWithFewerPoints) {
  // Loaded in this order: 30, 10, 5, ... The scan takes index 1 (10), not
  // the lowest by value (5), which it would only be on a sorted list.
  std::string bytes = test::record("a", 30) + test::record("b", 10) + test::record("c", 5);
  for (int i = 0; i < 8; ++i) bytes += test::record("z", 100);
  test::write_file(dir / "in", bytes);
  tHighscore h;
  h.laden(dir / "in");
  h.dazu(20, u"neu");
  EXPECT_EQ(h.ausgeben(), ranking(std::vector<Score>(8, {100, u"z"}) +
                                  std::vector<Score>{{30, u"a"}, {20, u"neu"}, {5, u"c"}}));
}

}  // namespace
