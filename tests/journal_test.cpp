// SPDX-License-Identifier: MIT
// The journal's protocol (src/file/journal.h) over a file and a mark store
// in memory, and with the mark in the file's own trailer: the order of its
// steps and syncs, the steps it refuses out of their turn, and what it finds
// in marks and files made on purpose. Nothing here touches a disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file/journal.h"
#include "support.h"

namespace {

using test::PrintTo;

using namespace uhigh::journal;

// A file and its mark in memory; every operation is logged.
class memory_file : public file, public mark_store {
 public:
  std::string bytes;
  std::optional<std::string> mark_bytes;
  std::vector<std::string> log;
  int reads = 0, syncs = 0;          // made so far
  int fail_read = 0, fail_sync = 0;  // the n-th fails with EIO; 0: none
  int fail_carrying = 0;             // the errno that storing a mark with content fails with; 0: none
  bool carrying = false;             // whether a mark may carry the content (the small way)

  bool carries_content() const override { return carrying; }

  std::error_code size(std::uint64_t& n) override {
    n = bytes.size();
    return {};
  }
  std::error_code read(std::uint64_t at, std::span<char> buf) override {
    if (++reads == fail_read || at + buf.size() > bytes.size())
      return std::make_error_code(std::errc::io_error);
    bytes.copy(buf.data(), buf.size(), at);
    return {};
  }
  std::error_code write(std::uint64_t at, std::span<const char> buf) override {
    log.push_back("write " + std::to_string(at) + " " + std::to_string(buf.size()));
    if (bytes.size() < at + buf.size()) bytes.resize(at + buf.size(), '\0');
    std::copy(buf.begin(), buf.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return {};
  }
  std::error_code copy_down(std::uint64_t from, std::uint64_t to, std::uint64_t n) override {
    log.push_back("copy " + std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(n));
    bytes.replace(to, n, bytes.substr(from, n));
    return {};
  }
  std::error_code reserve(std::uint64_t old_size, std::uint64_t end) override {
    log.push_back("reserve " + std::to_string(old_size) + " " + std::to_string(end));
    return {};
  }
  std::error_code set_size(std::uint64_t n) override {
    log.push_back("size " + std::to_string(n));
    bytes.resize(n, '\0');
    return {};
  }
  std::error_code sync() override {
    log.push_back("sync");
    if (++syncs == fail_sync) return std::make_error_code(std::errc::io_error);
    return {};
  }
  std::error_code load(std::optional<std::string>& b, bool& too_long) override {
    b = mark_bytes;
    too_long = b && b->size() > (carrying ? max_carrying_mark_bytes : max_mark_bytes);
    return {};
  }
  std::error_code store(std::span<const char> b) override {
    const std::optional<mark> m = decode(b);
    log.push_back(std::string("mark ") + (!m                                    ? "not ours"
                                          : m->now == state::ready_with_content ? "ready with content"
                                          : m->now == state::ready              ? "ready"
                                                                                : "preparing"));
    if (fail_carrying != 0 && m && m->carrying()) return {fail_carrying, std::generic_category()};
    mark_bytes.emplace(b.begin(), b.end());
    return {};
  }
  std::error_code remove() override {
    log.push_back("clear");
    mark_bytes.reset();
    return {};
  }
};

const std::array<std::uint8_t, 16> nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string text(std::size_t n, char c) { return std::string(n, c); }

// A save of new_content over old_content, through the journal, up to and
// including the step named by `until` ("prepared", "written", "ready", or
// "finished"); its mark in the file's trailer where in_trailer is set.
memory_file saved(const std::string& old_content, const std::string& new_content, const std::string& until,
                  bool in_trailer = false) {
  memory_file f;
  f.bytes = old_content;
  trailer_marks trailer(f);
  mark_store& marks = in_trailer ? static_cast<mark_store&>(trailer) : f;
  writer w(f, marks, old_content.size(), new_content.size(), nonce, 0644);
  EXPECT_FALSE(w.prepare());
  if (until == "prepared") return f;
  EXPECT_FALSE(w.write(new_content));
  if (until == "written") return f;
  EXPECT_FALSE(w.make_ready());
  if (until == "ready") return f;
  EXPECT_FALSE(w.finish_copy());
  return f;
}

TEST(Journal, ASaveTakesItsStepsAndSyncsInTheProtocolsOrder) {
  const std::string old_content = text(10000, 'a'), new_content = text(3000, 'b');
  memory_file f = saved(old_content, new_content, "finished");
  const std::vector<std::string> expected = {
      "mark preparing",
      "sync",
      "write 12288 4096",
      "sync",
      "reserve 10000 12288",
      "write 16384 3000",
      "sync",
      "mark ready",
      "sync",
      "copy 16384 0 3000",
      "sync",
      "size 3000",
      "sync",
      "clear",
  };
  EXPECT_EQ(f.log, expected);
  EXPECT_EQ(f.bytes, new_content);
  EXPECT_FALSE(f.mark_bytes);
}

TEST(Journal, AnEmptySaveGrowsTheFileByItsHeader) {
  memory_file f = saved(text(7500, 'a'), "", "ready");
  EXPECT_EQ(f.bytes.size(), 8192u + header_bytes);
  examined e;
  ASSERT_FALSE(examine(f, f, e));
  EXPECT_EQ(e.what, finding::finish);
  ASSERT_FALSE(act_on(f, f, e));
  EXPECT_EQ(f.bytes, "");
}

TEST(Journal, StepsOutOfTheirTurnAreRefused) {
  memory_file f;
  f.bytes = text(100, 'a');
  writer w(f, f, 100, 50, nonce, 0644);
  EXPECT_TRUE(w.write(text(50, 'b'))) << "content before the header";
  EXPECT_TRUE(w.make_ready()) << "ready before prepared";
  EXPECT_TRUE(w.finish_copy()) << "copied before ready";
  ASSERT_FALSE(w.prepare());
  EXPECT_TRUE(w.prepare()) << "prepared twice";
  EXPECT_TRUE(w.write(text(51, 'b'))) << "more than announced";
  ASSERT_FALSE(w.write(text(20, 'b')));
  EXPECT_TRUE(w.make_ready()) << "fewer than announced";
  ASSERT_FALSE(w.write(text(30, 'b')));
  ASSERT_FALSE(w.make_ready());
  EXPECT_TRUE(w.ready());
  ASSERT_FALSE(w.finish_copy());
  EXPECT_TRUE(w.undo()) << "undone after the copy";
  EXPECT_EQ(f.bytes, text(50, 'b'));
}

TEST(Journal, UndoingBeforeTheCopyCutsBackAndSyncsBeforeTheMarkGoes) {
  memory_file f;
  f.bytes = text(100, 'a');
  writer w(f, f, 100, 5000, nonce, 0644);
  ASSERT_FALSE(w.prepare());
  ASSERT_FALSE(w.write(text(2000, 'b')));
  f.log.clear();
  ASSERT_FALSE(w.undo());
  EXPECT_EQ(f.log, (std::vector<std::string>{"size 100", "sync", "clear"}));
  EXPECT_EQ(f.bytes, text(100, 'a'));
}

TEST(Journal, ChecksumsDoNotDependOnHowTheContentCame) {
  const std::string content = text(1000, 'x') + "abc" + text(77, 'y');
  checksum whole, pieces;
  whole.add(content);
  for (std::size_t at = 0; at < content.size(); at += 7) pieces.add(std::string_view(content).substr(at, 7));
  EXPECT_EQ(whole.value(), pieces.value());
  checksum other;
  other.add(content.substr(0, content.size() - 1) + "z");
  EXPECT_NE(whole.value(), other.value());
  checksum shorter;
  shorter.add(content.substr(0, content.size() - 1));
  EXPECT_NE(whole.value(), shorter.value());
  // Every byte counts, the last one of a tail shorter than a stripe too,
  // whatever its length.
  for (std::size_t n = 64; n <= 96; ++n) {
    const std::string a = text(n, 'x');
    std::string b = a;
    b.back() = 'y';
    checksum of_a, of_b;
    of_a.add(a);
    of_b.add(b);
    EXPECT_NE(of_a.value(), of_b.value()) << n << " bytes, the last one changed";
  }
}

// The save's nonce is in its mark and in its header, where recovery
// compares them: a header left by another save of the same sizes is not
// this one's.
TEST(Journal, TheMarkAndTheHeaderCarryTheSavesNonce) {
  memory_file f = saved(text(10000, 'a'), text(3000, 'b'), "prepared");
  ASSERT_TRUE(f.mark_bytes);
  const std::optional<mark> m = decode(*f.mark_bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->nonce, nonce);
  EXPECT_EQ(f.bytes.substr(12288 + 8, nonce.size()), std::string(nonce.begin(), nonce.end()));
}

// A save is ready only once the ready mark is on the disk: where a sync
// fails, it is not, and undoing it is still in its turn.
TEST(Journal, ASaveIsNotReadyWhereASyncOfItFailed) {
  for (const int failing : {1, 2}) {  // the content's sync, the ready mark's
    SCOPED_TRACE(failing == 1 ? "the content's sync failed" : "the ready mark's sync failed");
    memory_file f;
    f.bytes = text(100, 'a');
    writer w(f, f, 100, 50, nonce, 0644);
    ASSERT_FALSE(w.prepare());
    ASSERT_FALSE(w.write(text(50, 'b')));
    f.fail_sync = f.syncs + failing;
    EXPECT_TRUE(w.make_ready());
    EXPECT_FALSE(w.ready());
    EXPECT_TRUE(w.finish_copy()) << "copied after a failed sync";
    EXPECT_FALSE(w.undo());
    EXPECT_EQ(f.bytes, text(100, 'a'));
  }
}

// The order of the steps, pair by pair where a wrong answer would lose
// content: the copy only after the ready mark's sync (or as recovery of a
// ready mark), the undo only before the copy.
struct order_row {
  step last, next;
  bool allowed;
};

TEST(Journal, TheCopyComesAfterTheReadySyncAndTheUndoBeforeTheCopy) {
  const order_row rows[] = {
      {step::sync_ready, step::copy_to_start, true},       {step::found_ready, step::copy_to_start, true},
      {step::mark_ready, step::copy_to_start, false},      {step::sync_content, step::copy_to_start, false},
      {step::write_content, step::cut_to_old_size, true},  {step::sync_ready, step::cut_to_old_size, true},
      {step::copy_to_start, step::cut_to_old_size, false}, {step::sync_copy, step::cut_to_old_size, false},
      {step::found_ready, step::cut_to_old_size, false},
  };
  for (const order_row& r : rows) {
    EXPECT_EQ(may_follow(r.last, r.next), r.allowed)
        << static_cast<int>(r.last) << " then " << static_cast<int>(r.next);
  }
}

// ---------------------------------------------------------------------------
// What recovery finds: a file as a save left it, then changed on purpose.

struct found_row {
  const char* name;
  const char* until;                       // where the save stopped
  std::function<void(memory_file&)> then;  // what happened to the file afterwards
  finding expected;
  std::string bytes_after;  // what act_on leaves; "old", "new" or "as it was"
};

const std::string old_content = text(10000, 'a'), new_content = text(3000, 'b');

const found_row found_rows[] = {
    {"PreparedAndNotGrown", "prepared", [](memory_file& f) { f.bytes.resize(10000); }, finding::stale, "old"},
    {"PreparedWithTheHeader", "prepared", {}, finding::undo, "old"},
    // Zeros past the old end prove nothing: they may be the file's own
    // empty records, under a mark that a writer of the file made.
    {"PreparedWithTheHeaderNotOnTheDisk", "prepared",
     [](memory_file& f) { std::fill(f.bytes.begin() + 12288, f.bytes.end(), '\0'); }, finding::not_ours,
     "as it was"},
    {"PreparedWithTheHeadersNonceCut", "prepared",
     [](memory_file& f) { std::fill(f.bytes.begin() + 12300, f.bytes.end(), '\0'); }, finding::not_ours,
     "as it was"},
    {"PreparedWithTheHeadersFirstSector", "prepared",
     [](memory_file& f) { std::fill(f.bytes.begin() + 12288 + 512, f.bytes.end(), '\0'); }, finding::undo,
     "old"},
    {"PreparedGrownWithZerosOnly", "prepared", [](memory_file& f) { f.bytes.resize(11000); },
     finding::not_ours, "as it was"},
    {"PreparedGrownByZeroRecords", "prepared", [](memory_file& f) { f.bytes.resize(10100); },
     finding::not_ours, "as it was"},
    {"WrittenHalfway", "written", [](memory_file& f) { f.bytes.resize(12288 + 4096 + 1500); }, finding::undo,
     "old"},
    {"PreparedThenOverwrittenWithALongerFile", "prepared", [](memory_file& f) { f.bytes = text(15000, 'c'); },
     finding::not_ours, "as it was"},
    {"PreparedThenOverwrittenWithAShorterFile", "prepared", [](memory_file& f) { f.bytes = text(9000, 'c'); },
     finding::not_ours, "as it was"},
    {"PreparedThenOverwrittenWithAFileLongerThanTheJournal", "prepared",
     [](memory_file& f) { f.bytes = text(30000, 'c'); }, finding::not_ours, "as it was"},
    {"PreparedThenTheHeaderChanged", "written", [](memory_file& f) { f.bytes[12288 + 20] ^= 1; },
     finding::not_ours, "as it was"},
    {"Ready", "ready", {}, finding::finish, "new"},
    {"ReadyHalfCopied", "ready", [](memory_file& f) { f.bytes.replace(0, 1500, text(1500, 'b')); },
     finding::finish, "new"},
    {"ReadyAndCut", "ready", [](memory_file& f) { f.bytes = new_content; }, finding::stale, "new"},
    {"ReadyThenTheContentChanged", "ready", [](memory_file& f) { f.bytes[16384 + 100] = 'z'; },
     finding::not_ours, "as it was"},
    {"ReadyThenTheHeaderChanged", "ready", [](memory_file& f) { f.bytes[12288 + 9] ^= 1; }, finding::not_ours,
     "as it was"},
    {"ReadyThenAFileOfTheNewSize", "ready", [](memory_file& f) { f.bytes = text(3000, 'c'); },
     finding::not_ours, "as it was"},
    {"ReadyThenAFileOfTheJournalsSize", "ready", [](memory_file& f) { f.bytes = text(f.bytes.size(), 'c'); },
     finding::not_ours, "as it was"},
    {"ReadyThenAnotherSize", "ready", [](memory_file& f) { f.bytes.resize(5000); }, finding::not_ours,
     "as it was"},
    {"MarkOfAnotherSave", "ready", [](memory_file& f) { (*f.mark_bytes)[9] ^= 1; }, finding::not_ours,
     "as it was"},
    {"MarkWithAnotherMagic", "ready", [](memory_file& f) { (*f.mark_bytes)[0] ^= 1; }, finding::not_ours,
     "as it was"},
    // Bytes past the journal's end are no save's: the header alone does
    // not make the file ours to cut.
    {"PreparedThenGrownPastTheJournal", "prepared", [](memory_file& f) { f.bytes.resize(19384 + 25, 'c'); },
     finding::not_ours, "as it was"},
};

// Examines f with its marks, which must find expected and change nothing,
// then acts on it, which must leave bytes_after ("old", "new" or "as it
// was"); f's log then holds what acting did.
void examine_and_act(memory_file& f, mark_store& marks, finding expected, const std::string& bytes_after,
                     examined& e) {
  const std::string before = f.bytes;
  ASSERT_FALSE(examine(f, marks, e));
  EXPECT_EQ(static_cast<int>(e.what), static_cast<int>(expected));
  EXPECT_EQ(f.bytes, before) << "examined, and changed";
  f.log.clear();
  ASSERT_FALSE(act_on(f, marks, e));
  const std::string want = bytes_after == "old" ? old_content : bytes_after == "new" ? new_content : before;
  EXPECT_EQ(f.bytes.size(), want.size());
  EXPECT_TRUE(f.bytes == want);
}

class Found : public ::testing::TestWithParam<found_row> {};

TEST_P(Found, IsActedOnOnlyWhereTheMarkIsOurs) {
  const found_row& r = GetParam();
  memory_file f = saved(old_content, new_content, r.until);
  if (r.then) r.then(f);
  examined e;
  examine_and_act(f, f, r.expected, r.bytes_after, e);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(f.mark_bytes);
  if (e.what == finding::undo) {
    EXPECT_EQ(f.log, (std::vector<std::string>{"size 10000", "sync", "clear"}));
  }
  if (e.what == finding::finish) {
    EXPECT_EQ(f.log, (std::vector<std::string>{"copy 16384 0 3000", "sync", "size 3000", "sync", "clear"}));
  }
}

INSTANTIATE_TEST_SUITE_P(States, Found, ::testing::ValuesIn(found_rows), test::row_name());

// A read that fails while recovery looks at the journal is an error, never
// a finding: taken as "not ours", it would drop a journal that the next
// look would have finished or undone. Every read of each look fails in
// turn, and the mark and the file stay as they were.
TEST(Journal, ARecoveryWhoseReadFailsReportsItAndKeepsTheJournal) {
  for (const char* until : {"prepared", "written", "ready"}) {
    for (const bool in_trailer : {false, true}) {
      SCOPED_TRACE(std::string(until) + (in_trailer ? ", the mark in the trailer" : ""));
      int reads = 0;
      for (int n = 1;; ++n) {
        memory_file f = saved(old_content, new_content, until, in_trailer);
        trailer_marks t(f);
        mark_store& marks = in_trailer ? static_cast<mark_store&>(t) : f;
        const std::string before = f.bytes;
        const std::optional<std::string> mark_before = f.mark_bytes;
        f.reads = 0;
        f.fail_read = n;
        examined e;
        const std::error_code error = examine(f, marks, e);
        if (f.reads < n) break;  // every read of the look has failed once
        EXPECT_TRUE(error) << "read " << n << " failed, and the look found " << static_cast<int>(e.what);
        EXPECT_EQ(f.bytes, before);
        EXPECT_EQ(f.mark_bytes, mark_before);
        reads = n;
      }
      EXPECT_GE(reads, 1) << "the look read nothing";
    }
  }
}

// Marks whose own numbers do not agree are no marks of ours.
TEST(Journal, MarksWhoseSizesDoNotAgreeAreNotOurs) {
  mark m;
  m.nonce = nonce;
  m.old_size = 10000;
  m.new_size = 3000;
  m.at = header_at(m.old_size, m.new_size);
  EXPECT_TRUE(decode(encode(m)));
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{9900}, std::uint64_t{10000},
                                 std::uint64_t{16384}, ~std::uint64_t{0} - 99}) {
    mark bad = m;
    bad.at = at;
    EXPECT_FALSE(decode(encode(bad))) << at;
  }
  mark huge = m;
  huge.old_size = huge.new_size = ~std::uint64_t{0};
  huge.at = 0;
  EXPECT_FALSE(decode(encode(huge)));
  std::string b = encode(m);
  EXPECT_FALSE(decode(b + "x"));
  EXPECT_FALSE(decode(b.substr(0, b.size() - 1)));
  b[8] = 3;  // the state
  EXPECT_FALSE(decode(b));
}

// ---------------------------------------------------------------------------
// The mark in the file's own trailer (Windows): the same protocol, with the
// mark in a slot past the journal that storing it writes and the cut takes
// away.

// 10000 bytes over 3000: the header at 12288, the content at 16384, the
// trailer at 19392 (the content's end, 19384, rounded up to 64).
constexpr std::uint64_t trailer = 19392;

TEST(Trailer, ASaveStoresTheMarkFirstAndTheCutTakesItAway) {
  memory_file f = saved(old_content, new_content, "ready", true);
  EXPECT_EQ(f.bytes.size(), trailer + trailer_bytes);
  EXPECT_EQ(trailer % trailer_bytes, 0u);
  EXPECT_EQ(trailer / page, (trailer + trailer_bytes - 1) / page) << "no page boundary cuts the slot";
  std::optional<std::string> b;
  bool too_long = true;
  trailer_marks t(f);
  ASSERT_FALSE(t.load(b, too_long));
  ASSERT_TRUE(b);
  EXPECT_FALSE(too_long);
  const std::optional<mark> m = decode(*b);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->now, state::ready);
  EXPECT_EQ(trailer_at(*m), trailer);

  f = saved(old_content, new_content, "finished", true);
  const std::vector<std::string> expected = {
      "write 19392 64",  // the mark "preparing", which gives the file its full size
      "sync",           "write 12288 4096",  "sync", "reserve 10000 12288", "write 16384 3000",
      "sync",
      "write 19392 64",  // "ready"
      "sync",           "copy 16384 0 3000", "sync", "size 3000",           "sync",
  };
  EXPECT_EQ(f.log, expected);
  EXPECT_EQ(f.bytes, new_content);
}

struct trailer_row {
  const char* name;
  const char* until;                       // where the save stopped
  std::function<void(std::string&)> then;  // what happened to the file afterwards
  finding expected;
  std::string bytes_after;  // what act_on leaves; "old", "new" or "as it was"
};

const trailer_row trailer_rows[] = {
    {"Prepared", "prepared", {}, finding::undo, "old"},
    {"PreparedWithoutTheHeader", "prepared",
     [](std::string& f) { std::fill(f.begin() + 12288, f.begin() + 16384, '\0'); }, finding::undo, "old"},
    {"PreparedWithHalfTheHeader", "prepared",
     [](std::string& f) { std::fill(f.begin() + 12300, f.begin() + 16384, '\0'); }, finding::undo, "old"},
    {"WrittenHalfway", "written",
     [](std::string& f) { std::fill(f.begin() + 17884, f.begin() + 19384, '\0'); }, finding::undo, "old"},
    {"PreparedWithSomethingBeforeTheHeader", "prepared", [](std::string& f) { f[11000] = 'x'; },
     finding::not_ours, "as it was"},
    {"Ready", "ready", {}, finding::finish, "new"},
    {"ReadyHalfCopied", "ready", [](std::string& f) { f.replace(0, 1500, text(1500, 'b')); }, finding::finish,
     "new"},
    {"ReadyThenTheContentChanged", "ready", [](std::string& f) { f[16384 + 100] = 'z'; }, finding::not_ours,
     "as it was"},
    {"ReadyWithTheChecksumOfOtherContent", "ready", [](std::string& f) { f[trailer + 49] ^= 1; },
     finding::not_ours, "as it was"},
    {"ReadyThenTheHeaderChanged", "ready", [](std::string& f) { f[12288 + 9] ^= 1; }, finding::not_ours,
     "as it was"},
    {"ReadyWithAnotherSavesNonce", "ready", [](std::string& f) { f[trailer + 9] ^= 1; }, finding::not_ours,
     "as it was"},
    {"SlotPastTheMarkChanged", "ready", [](std::string& f) { f.back() = 1; }, finding::not_ours, "as it was"},
    // Sizes that do not match the file's: a slot more, a slot less.
    {"FileASlotLonger", "ready", [](std::string& f) { f.insert(trailer, trailer_bytes, '\0'); },
     finding::not_ours, "as it was"},
    {"FileASlotShorter", "ready", [](std::string& f) { f.erase(trailer - trailer_bytes, trailer_bytes); },
     finding::not_ours, "as it was"},
    // No slot of ours: a file of no multiple of the slot's size, the mark
    // across a page boundary, the marker changed.
    {"MarkNotAtAMultipleOfItsSize", "ready", [](std::string& f) { f.insert(trailer, 32, '\0'); },
     finding::none, "as it was"},
    {"MarkerChanged", "ready", [](std::string& f) { f[trailer] ^= 1; }, finding::none, "as it was"},
    {"Finished", "finished", {}, finding::none, "new"},
};

class Trailers : public ::testing::TestWithParam<trailer_row> {};

TEST_P(Trailers, AreActedOnOnlyWhereTheMarkIsOurs) {
  const trailer_row& r = GetParam();
  memory_file f = saved(old_content, new_content, r.until, true);
  if (r.then) r.then(f.bytes);
  trailer_marks t(f);
  examined e;
  examine_and_act(f, t, r.expected, r.bytes_after, e);
  if (HasFatalFailure()) return;
  // Nothing past the cut: it took the mark away; and a mark that is not
  // ours is left, as the content's own bytes.
  std::vector<std::string> steps;
  if (e.what == finding::undo) steps = {"size 10000", "sync"};
  if (e.what == finding::finish) steps = {"copy 16384 0 3000", "sync", "size 3000", "sync"};
  EXPECT_EQ(f.log, steps);
}

INSTANTIATE_TEST_SUITE_P(States, Trailers, ::testing::ValuesIn(trailer_rows), test::row_name());

// ---------------------------------------------------------------------------
// The small way: a mark store that carries the content, and a content that
// fits in it. The mark, already ready, is the one sync before the file's
// first byte changes; the content's write, the cut and their sync of the
// data come next, and the mark goes unsynced.

const std::string small_old = text(1000, 'a'), small_new = text(600, 'b');

memory_file saved_small(const std::string& old_content, const std::string& new_content,
                        const std::string& until) {
  memory_file f;
  f.carrying = true;
  f.bytes = old_content;
  writer w(f, f, old_content.size(), new_content.size(), nonce, 0644);
  EXPECT_TRUE(w.small());
  EXPECT_FALSE(w.prepare());
  EXPECT_FALSE(w.write(new_content));
  EXPECT_FALSE(w.make_ready());
  if (until == "ready") return f;
  EXPECT_FALSE(w.finish_copy());
  return f;
}

TEST(SmallJournal, ASaveStoresTheContentInTheMarkAndSyncsItBeforeTheFirstWrite) {
  for (const auto& [old_content, new_content] :
       {std::pair{small_old, small_new}, std::pair{small_new, small_old},
        std::pair{small_old, text(1000, 'b')}, std::pair{small_old, std::string()}}) {
    memory_file f = saved_small(old_content, new_content, "finished");
    const std::string n = std::to_string(new_content.size());
    EXPECT_EQ(f.log, (std::vector<std::string>{"mark ready with content", "sync", "write 0 " + n, "size " + n,
                                               "sync", "clear", "sync"}));
    EXPECT_EQ(f.bytes, new_content);
    EXPECT_FALSE(f.mark_bytes);
  }
}

TEST(SmallJournal, AContentLongerThanAMarkCarriesTakesTheJournal) {
  memory_file f;
  f.carrying = true;
  writer w(f, f, 1000, max_carried_content + 1, nonce, 0644);
  EXPECT_FALSE(w.small());
  writer fits(f, f, 1000, max_carried_content, nonce, 0644);
  EXPECT_TRUE(fits.small());
  memory_file beside;  // a store that cannot carry it (Windows)
  writer plain(beside, beside, 1000, 10, nonce, 0644);
  EXPECT_FALSE(plain.small());
}

// A store that refuses so long a value leaves no mark: the save then takes
// the journal's way, from its start, and ends with the same content. Any
// other failure of the store is the save's: undone, the file untouched.
TEST(SmallJournal, AMarkStoreThatRefusesTheContentFallsBackToTheJournal) {
  for (const int refusal : {E2BIG, ENOSPC, ERANGE, EIO}) {
    SCOPED_TRACE(refusal);
    const bool falls_back = refusal != EIO;
    memory_file f;
    f.carrying = true;
    f.fail_carrying = refusal;
    f.bytes = small_old;
    writer w(f, f, small_old.size(), small_new.size(), nonce, 0644);
    EXPECT_FALSE(w.prepare());
    EXPECT_FALSE(w.write(small_new));
    EXPECT_EQ(!w.make_ready(), falls_back);
    EXPECT_EQ(w.ready(), falls_back);
    if (falls_back) {
      EXPECT_FALSE(w.small());
      EXPECT_FALSE(w.finish_copy());
      EXPECT_EQ(f.log.front(), "mark ready with content");
      EXPECT_EQ(f.log.at(1), "mark preparing");
      EXPECT_EQ(f.log.back(), "clear");
    } else {
      EXPECT_FALSE(w.undo());
    }
    EXPECT_EQ(f.bytes, falls_back ? small_new : small_old);
    EXPECT_FALSE(f.mark_bytes);
  }
}

// A sync of the mark that fails: the file is untouched yet, and the undo
// takes only the mark away.
TEST(SmallJournal, AFailedSyncOfTheMarkIsUndoneByRemovingIt) {
  memory_file f;
  f.carrying = true;
  f.fail_sync = 1;
  f.bytes = small_old;
  writer w(f, f, small_old.size(), small_new.size(), nonce, 0644);
  EXPECT_FALSE(w.prepare());
  EXPECT_FALSE(w.write(small_new));
  EXPECT_TRUE(w.make_ready());
  EXPECT_FALSE(w.ready());
  EXPECT_TRUE(w.finish_copy()) << "the content written without its mark on the disk";
  EXPECT_FALSE(w.undo());
  EXPECT_EQ(f.log, (std::vector<std::string>{"mark ready with content", "sync", "clear"}));
  EXPECT_EQ(f.bytes, small_old);
}

// What recovery finds with a mark that carries the content: the mark's
// bytes are a stranger's as much as the file's, so the content is used only
// where it has the size and the checksum that the mark gives, no longer
// than ours, and in the one state that carries it.
struct small_found_row {
  const char* name;
  const char* until;                       // where the save stopped
  std::function<void(memory_file&)> then;  // what happened to the file or its mark afterwards
  finding expected;
  std::string bytes_after;  // "old", "new" or "as it was"
};

// The mark f holds, with its content replaced (its size and checksum made to
// agree unless forged is set).
std::string carrying_mark_of(const std::string& content, std::uint64_t size, bool agree = true) {
  mark m;
  m.now = state::ready_with_content;
  m.nonce = nonce;
  m.new_size = size;
  m.content = content;
  checksum sum;
  sum.add(content);
  m.checksum = sum.value() ^ (agree ? 0 : 1);
  return encode(m);
}

const small_found_row small_found_rows[] = {
    {"Ready", "ready", {}, finding::finish, "new"},
    {"ReadyHalfWritten", "ready", [](memory_file& f) { f.bytes.replace(0, 300, text(300, 'b')); },
     finding::finish, "new"},
    {"ReadyWrittenNotCut", "ready", [](memory_file& f) { f.bytes.replace(0, 600, small_new); },
     finding::finish, "new"},
    {"ReadyCutNotWritten", "ready", [](memory_file& f) { f.bytes.resize(600); }, finding::finish, "new"},
    {"ReadyAndDone", "ready", [](memory_file& f) { f.bytes = small_new; }, finding::stale, "new"},
    // A size that neither the write nor the cut leaves: changed since, by
    // someone else.
    {"ReadyThenAnotherSize", "ready", [](memory_file& f) { f.bytes.resize(700); }, finding::not_ours,
     "as it was"},
    {"ReadyThenALongerFile", "ready", [](memory_file& f) { f.bytes = text(5000, 'c'); }, finding::not_ours,
     "as it was"},
    {"WithAWrongChecksum", "ready",
     [](memory_file& f) { f.mark_bytes = carrying_mark_of(small_new, 600, false); }, finding::not_ours,
     "as it was"},
    {"WithAContentChanged", "ready", [](memory_file& f) { f.mark_bytes->back() ^= 1; }, finding::not_ours,
     "as it was"},
    {"WithAContentCut", "ready", [](memory_file& f) { f.mark_bytes->pop_back(); }, finding::not_ours,
     "as it was"},
    {"WithASizeOtherThanItsContents", "ready",
     [](memory_file& f) { f.mark_bytes = carrying_mark_of(small_new, 599); }, finding::not_ours, "as it was"},
    {"LongerThanOurs", "ready",
     [](memory_file& f) {
       f.mark_bytes = carrying_mark_of(text(max_carried_content + 1, 'b'), max_carried_content + 1);
     },
     finding::not_ours, "as it was"},
    {"WithContentButPreparing", "ready", [](memory_file& f) { (*f.mark_bytes)[8] = 1; }, finding::not_ours,
     "as it was"},
    {"WithContentButReady", "ready", [](memory_file& f) { (*f.mark_bytes)[8] = 2; }, finding::not_ours,
     "as it was"},
    {"OnAStoreThatCarriesNone", "ready", [](memory_file& f) { f.carrying = false; }, finding::not_ours,
     "as it was"},
};

class SmallFound : public ::testing::TestWithParam<small_found_row> {};

TEST_P(SmallFound, IsActedOnOnlyWhereTheMarkIsOurs) {
  const small_found_row& r = GetParam();
  memory_file f = saved_small(small_old, small_new, r.until);
  if (r.then) r.then(f);
  examined e;
  const std::string before = f.bytes;
  ASSERT_FALSE(examine(f, f, e));
  EXPECT_EQ(static_cast<int>(e.what), static_cast<int>(r.expected));
  EXPECT_EQ(f.bytes, before) << "examined, and changed";
  f.log.clear();
  ASSERT_FALSE(act_on(f, f, e));
  const std::string want = r.bytes_after == "old" ? small_old : r.bytes_after == "new" ? small_new : before;
  EXPECT_TRUE(f.bytes == want);
  EXPECT_FALSE(f.mark_bytes);
  if (e.what == finding::finish) {
    EXPECT_EQ(f.log, (std::vector<std::string>{"write 0 600", "size 600", "sync", "clear", "sync"}));
  } else {
    EXPECT_EQ(f.log, (std::vector<std::string>{"clear"}));
  }
}

INSTANTIATE_TEST_SUITE_P(States, SmallFound, ::testing::ValuesIn(small_found_rows), test::row_name());

}  // namespace
