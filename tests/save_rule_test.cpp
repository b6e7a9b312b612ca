// SPDX-License-Identifier: MIT
// The save rule as a table: each row is a target described by its facts and
// the way its save must go. Nothing here touches a disk.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "file/save_rule.h"
#include "support.h"

namespace uhigh::save {

// Names by switch, without a default: an enum that gains a value fails the
// build here (-Wswitch) until its name is added.
const char* name_of(way w) {
  switch (w) {
    case way::replace:
      return "replace";
    case way::in_place_journal:
      return "in_place_journal";
    case way::in_place:
      return "in_place";
    case way::stream:
      return "stream";
    case way::refuse:
      return "refuse";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer. C++
  // allows that in a scoped enum, and running off the end of a function that returns a value would
  // be undefined.
  return "unknown";
}
const char* name_of(refusal r) {
  switch (r) {
    case refusal::none:
      return "none";
    case refusal::folder:
      return "folder";
    case refusal::socket:
      return "socket";
    case refusal::untrusted_link:
      return "untrusted_link";
    case refusal::dangling_link:
      return "dangling_link";
    case refusal::fixed_flags:
      return "fixed_flags";
  }
  return "unknown";
}
// gtest prints the operands of a failed EXPECT_EQ through these operators. It finds them by
// argument-dependent lookup, so they must stay in the enums' own namespace; elsewhere a failure
// would show raw values instead of names.
std::ostream& operator<<(std::ostream& o, way w) { return o << name_of(w); }
std::ostream& operator<<(std::ostream& o, refusal r) { return o << name_of(r); }

}  // namespace uhigh::save

namespace {

using namespace uhigh::save;
using test::PrintTo;

// The name also becomes the test's name, where row_name() turns each character but ASCII letters
// and digits into '_': "hard link, no journal" gives "hard_link__no_journal". Two names that
// differ only in such characters would collide, and gtest refuses duplicates.
struct row {
  const char* name;
  // Gets the facts by reference after plain() has filled them, so a row may change single fields
  // or, like "new file, folder shared", assign a whole new value.
  std::function<void(facts&)> set;  // what differs from a plain regular file of ours
  way how;
  // Rows that save leave this out and so also assert that no reason is given; a refusing row must
  // name its reason.
  refusal why = refusal::none;
};

// Sets the kind alone. All other facts keep the defaults of their type, so a changed default there
// changes what the rows below test.
facts plain() {
  facts f;
  f.target = kind::regular;
  return f;
}

// Rows that set several facts pin down which one wins: a link to a folder is refused as a folder,
// and a FIFO reached through a link is still streamed.
const row rows[] = {
    {"plain file", [](facts&) {}, way::replace},
    {"new file", [](facts& f) { f.target = kind::missing; }, way::replace},
    {"new file, folder shared", [](facts& f) { f = facts{}, f.folder_shared = true; }, way::replace},
    {"hard link", [](facts& f) { f.links = 2; }, way::in_place_journal},
    {"hard link, no journal", [](facts& f) { f.links = 3, f.journal_possible = false; }, way::in_place},
    {"other owner", [](facts& f) { f.owner_kept = false; }, way::in_place_journal},
    {"set-id bits not settable", [](facts& f) { f.mode_kept = false; }, way::in_place_journal},
    {"attributes not copyable", [](facts& f) { f.attributes_kept = false; }, way::in_place_journal},
    {"flags not copyable", [](facts& f) { f.flags_kept = false; }, way::in_place_journal},
    {"immutable or append-only", [](facts& f) { f.flags_fixed = true; }, way::refuse, refusal::fixed_flags},
    {"bind mount", [](facts& f) { f.own_mount = true; }, way::in_place_journal},
    {"folder not writable", [](facts& f) { f.folder_writable = false; }, way::in_place_journal},
    {"folder not writable, no journal",
     [](facts& f) { f.folder_writable = false, f.journal_possible = false; }, way::in_place},
    {"rename refused (sticky folder)", [](facts& f) { f.rename_allowed = false; }, way::in_place_journal},
    {"journal impossible alone changes nothing", [](facts& f) { f.journal_possible = false; }, way::replace},
    {"FIFO", [](facts& f) { f.target = kind::fifo; }, way::stream},
    {"device", [](facts& f) { f.target = kind::device, f.links = 1; }, way::stream},
    {"device not ours", [](facts& f) { f.target = kind::device, f.owner_kept = false; }, way::stream},
    {"folder", [](facts& f) { f.target = kind::folder; }, way::refuse, refusal::folder},
    {"socket", [](facts& f) { f.target = kind::socket; }, way::refuse, refusal::socket},
    {"link to a file", [](facts& f) { f.link = true; }, way::in_place_journal},
    {"link to a FIFO", [](facts& f) { f.link = true, f.target = kind::fifo; }, way::stream},
    {"link to a folder", [](facts& f) { f.link = true, f.target = kind::folder; }, way::refuse,
     refusal::folder},
    {"dangling link, private folder", [](facts& f) { f.link = true, f.target = kind::missing; },
     way::in_place_journal},
    {"dangling link, shared folder",
     [](facts& f) { f.link = true, f.target = kind::missing, f.folder_shared = true; }, way::refuse,
     refusal::dangling_link},
    {"trusted link, sticky shared folder",
     [](facts& f) { f.link = true, f.folder_sticky_shared = true, f.folder_shared = true; },
     way::in_place_journal},
    {"untrusted link, sticky shared folder",
     [](facts& f) { f.link = true, f.link_trusted = false, f.folder_sticky_shared = true; }, way::refuse,
     refusal::untrusted_link},
    {"untrusted dangling link, sticky shared folder",
     [](facts& f) {
       // Both link refusals could apply to this target. Expecting untrusted_link fixes that the
       // link's trust is judged before its missing target.
       f.link = true, f.target = kind::missing, f.link_trusted = false, f.folder_sticky_shared = true,
       f.folder_shared = true;
     },
     way::refuse, refusal::untrusted_link},
    {"untrusted link, folder not sticky", [](facts& f) { f.link = true, f.link_trusted = false; },
     way::in_place_journal},
    {"a plain file's own facts never refuse",
     [](facts& f) { f.link_trusted = false, f.folder_sticky_shared = true, f.folder_shared = true; },
     way::replace},
};

class SaveRule : public ::testing::TestWithParam<row> {};

TEST_P(SaveRule, ChoosesTheWay) {
  facts f = plain();
  GetParam().set(f);
  const decision d = decide(f);
  // Both checks are EXPECT, so a wrong way does not hide a wrong reason.
  EXPECT_EQ(d.how, GetParam().how);
  EXPECT_EQ(d.why, GetParam().why);
}

// Each row runs as a test of its own, for example Rows/SaveRule.ChoosesTheWay/plain_file, and can
// be filtered by that name.
INSTANTIATE_TEST_SUITE_P(Rows, SaveRule, ::testing::ValuesIn(rows), test::row_name());

// The way taken where the chosen one finds, before anything is written,
// that it cannot keep what the facts promised.
TEST(SaveRuleFallback, IsInPlaceForAReplacedFileAndNoneForANewOne) {
  facts f = plain();
  EXPECT_EQ(decide(f).fallback, way::in_place_journal);
  // The same facts carry on from the step before, so only the journal differs: the fallback drops
  // from in_place_journal to in_place.
  f.journal_possible = false;
  EXPECT_EQ(decide(f).fallback, way::in_place);
  // As a fallback, refuse means that no other way is left and the save has to fail.
  EXPECT_EQ(decide(facts{}).fallback, way::refuse) << "a new file";
}

// The folder stays private by default; in a shared one the rule would refuse this dangling link
// outright. Each pair of checks goes one step down the same ladder: in_place_journal falls back to
// in_place, and in_place, once no journal is possible, to refuse.
TEST(SaveRuleFallback, IsWithoutAJournalForAFileMadeThroughALink) {
  facts f = plain();
  f.link = true;
  f.target = kind::missing;
  EXPECT_EQ(decide(f).how, way::in_place_journal);
  EXPECT_EQ(decide(f).fallback, way::in_place);
  f.journal_possible = false;
  EXPECT_EQ(decide(f).how, way::in_place);
  EXPECT_EQ(decide(f).fallback, way::refuse);
}

TEST(SaveRuleFallback, IsNoneForAStreamOrARefusal) {
  facts f = plain();
  f.target = kind::fifo;
  EXPECT_EQ(decide(f).fallback, way::refuse);
  // Replaces the FIFO's kind, so the second check sees a plain folder, whose first choice is
  // already refuse.
  f.target = kind::folder;
  EXPECT_EQ(decide(f).fallback, way::refuse);
}

// A link is looked through only where the kernel's protected_symlinks rule
// would follow it.
TEST(SaveRuleLinks, AreFollowedAsTheKernelsRuleWould) {
  // One fact changes per step and the rest carry over. Only a link that is untrusted and lies in a
  // sticky shared folder is not followed; each of the other combinations tried here is.
  facts f = plain();
  EXPECT_TRUE(follows_link(f)) << "no link";
  f.link = true;
  EXPECT_TRUE(follows_link(f));
  f.folder_sticky_shared = true;
  EXPECT_TRUE(follows_link(f)) << "ours";
  f.link_trusted = false;
  EXPECT_FALSE(follows_link(f));
  // The link is still untrusted here, which shows that distrust alone does not stop it from being
  // followed.
  f.folder_sticky_shared = false;
  EXPECT_TRUE(follows_link(f)) << "a folder that is not sticky";
}

// A system that knows nothing beyond the kind gets the safe default.
TEST(SaveRuleDefaults, UnknownFactsLoseNothing) {
  EXPECT_EQ(decide(facts{}).how, way::replace);
  // Built without plain(), so that this check keeps resting on the bare defaults even if plain()
  // comes to set more.
  facts f;
  f.target = kind::regular;
  EXPECT_EQ(decide(f).how, way::replace);
}

}  // namespace
