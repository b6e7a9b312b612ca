// SPDX-License-Identifier: MIT
// The journal of an in-place save on Linux, where a mark (a user extended
// attribute) says what a save that was cut short left: saves killed before
// each of their system calls, marks that another save left on content that
// has changed since (a backup restored with cp), and marks made by hand.
// The next load and the next save agree on each, act on a mark only where it
// provably belongs to the content, and never get stuck.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <span>
#include <string_view>
#include <thread>
#include "child.h"
#include "expect.h"
#include "fault_injector.h"
#include "file/file_stream.h"
#include "records.h"
#include "save_cases.h"
#include "save_seam.h"
#include "support.h"
#include "targets.h"
#include "uHigh.h"

#include "file/journal.h"
#include "file/posix/sys_seam.h"

namespace {

namespace fs = std::filesystem;
using test::call;
using test::in_child;
using test::injector;
using test::loaded;
using test::mark_of;
using test::read_file;
using test::records;
using test::root;
using test::save;
using test::try_save;
using test::write_file;

constexpr const char* mark_name = "user.hofsave.journal";

bool has_mark(const fs::path& p) { return ::getxattr(p.c_str(), mark_name, nullptr, 0) >= 0; }

// Whether two files' bytes are equal; where not, their sizes and the first
// byte that differs, not megabytes of both.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, the first difference at byte "
                                       << (at - actual.begin()) << ": " << actual.substr(0, 60);
}

// Ends the process just before the n-th system call that the file layer
// makes, as a kill at that moment would: what the calls before it did stays
// in the page cache, nothing after it runs.
void kill_before_call(test::injector& seam, int n) {
  seam.add(test::before_call(test::any_call, [](const std::string&) { ::_exit(0); }).at(n));
}

// The records of bytes as a list, for saving them through tHighscore.
tHighscore list_of(const fs::path& scratch, const std::string& bytes) {
  write_file(scratch, bytes);
  tHighscore h;
  h.laden(scratch);
  fs::remove(scratch);
  return h;
}

std::string saved(const fs::path& p, const tHighscore& h) {
  try {
    h.speichern(p);
    return "saved";
  } catch (const uhigh::file_error& e) {
    return e.what();
  }
}

// ---------------------------------------------------------------------------
// Saves killed before each of their system calls: the next load gets the old
// or the new records, the next save works, and no mark is left.

struct sizes_row {
  const char* name;
  int old_records;
  int new_records;
};

const sizes_row sizes_rows[] = {
    {"Emptied", 300, 0},
    {"Shrunk", 300, 100},
    {"Grown", 100, 300},
    {"SameSize", 300, 300},
    {"FromEmpty", 0, 300},
    {"GrownPastAPage", 100, 4000},
    // Lists that the mark carries itself (the small way).
    {"SmallGrown", 10, 40},
    {"SmallShrunk", 40, 10},
    {"SmallSameSize", 40, 40},
};

class KilledBeforeEachCall : public test::TempDir, public ::testing::WithParamInterface<sizes_row> {
 protected:
  // The old records at p, hard-linked so that the save goes in place, with
  // the journal, and a save of the new ones killed before its nth call:
  // "done" where the save made fewer calls, "" where the kill struck.
  std::string save_killed_before(int n, const tHighscore& to_save) {
    write_file(p, old);
    fs::create_hard_link(p, link);
    return in_child([&] {
      test::injector seam;
      kill_before_call(seam, n);
      to_save.speichern(p);
      return std::string("done");
    });
  }

  const std::string old = records("alt", GetParam().old_records);
  const std::string neu = records("neu", GetParam().new_records);
  const std::string third = records("dritt", 7);
  fs::path p, link, scratch;  // in the test's folder, made by SetUp

  void SetUp() override {
    TempDir::SetUp();
    p = dir / "ziel.hof";
    link = dir / "link.hof";
    scratch = dir / "kopie";
  }
};

TEST_P(KilledBeforeEachCall, LeavesTheOldOrTheNewRecordsForTheNextLoadAndSave) {
  const tHighscore to_save = list_of(scratch, neu), after = list_of(scratch, third);
  int killed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    const std::string r = save_killed_before(n, to_save);
    if (r == "done") break;
    ASSERT_EQ(r, "");
    ++killed;
    // A load first, the way another program's first look would go.
    const std::string now = loaded(p, scratch);
    EXPECT_TRUE(now == old || now == neu) << now.substr(0, 200) << " (" << now.size() << " bytes)";
    EXPECT_TRUE(same_bytes(read_file(p), now)) << "the load did not leave the file as it loaded it";
    EXPECT_FALSE(has_mark(p));
    EXPECT_EQ(saved(p, after), "saved");
    EXPECT_TRUE(same_bytes(read_file(link), third));
    EXPECT_FALSE(has_mark(p));
    fs::remove(p);
    fs::remove(link);
  }
  EXPECT_GT(killed, 10);
}

// The same kills, with the next save first: it finishes or undoes what the
// kill left exactly as a load would, then saves.
TEST_P(KilledBeforeEachCall, AreFinishedOrUndoneByTheNextSave) {
  const tHighscore to_save = list_of(scratch, neu), after = list_of(scratch, third);
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    const std::string r = save_killed_before(n, to_save);
    if (r == "done") break;
    ASSERT_EQ(r, "");
    EXPECT_EQ(saved(p, after), "saved");
    EXPECT_TRUE(same_bytes(read_file(link), third));
    EXPECT_FALSE(has_mark(p));
    fs::remove(p);
    fs::remove(link);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, KilledBeforeEachCall, ::testing::ValuesIn(sizes_rows), test::row_name{});

// A load that finishes what a killed save left, under a file-size limit
// below the new records (as `ulimit -f 4`): the journal's writes fail with
// EFBIG, or the load undoes it, and SIGXFSZ never ends the loading process,
// whose default action it keeps.
class FileSizeLimit : public test::TempDir {};

TEST_F(FileSizeLimit, ALoadFinishingAJournalBeyondItIsNeverEndedBySigxfsz) {
  const fs::path p = dir / "ziel.hof", link = dir / "link.hof", scratch = dir / "kopie";
  const std::string old = records("alt", 100);
  const tHighscore to_save = list_of(scratch, records("neu", 4000));
  int efbig = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    write_file(p, old);
    fs::create_hard_link(p, link);
    const std::string r = in_child([&] {
      test::injector seam;
      kill_before_call(seam, n);
      to_save.speichern(p);
      return std::string("done");
    });
    if (r == "done") break;
    ASSERT_EQ(r, "");
    const std::string load = in_child(
        [&] {
          tHighscore h;
          h.laden(p);
          return std::string("loaded");
        },
        [] {
          const rlimit l{4096, 4096};
          return ::signal(SIGXFSZ, SIG_DFL) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &l) == 0;
        });
    EXPECT_EQ(load.find("died of signal"), std::string::npos) << load;
    if (load.find(std::strerror(EFBIG)) != std::string::npos) ++efbig;
    fs::remove(p);
    fs::remove(link);
  }
  EXPECT_GT(efbig, 0) << "no load met the limit";
}

// ---------------------------------------------------------------------------
// A mark that another save left, on content that was changed since: a backup
// restored with cp, which keeps the file and so its extended attributes.

enum class left_as { preparing, ready };

struct restored_row {
  const char* name;
  left_as state;
  int restored_records;  // the old file has 400, the save 100 or 3000
  int new_records;
};

const restored_row restored_rows[] = {
    {"PreparingThenALargerBackup", left_as::preparing, 3000, 100},
    {"PreparingThenABackupAPageLarger", left_as::preparing, 600, 100},
    {"PreparingThenABackupWithinTheJournal", left_as::preparing, 3500, 3000},
    {"PreparingThenAShorterBackup", left_as::preparing, 200, 100},
    {"PreparingThenABackupOfTheSameSize", left_as::preparing, 400, 100},
    {"ReadyThenALargerBackup", left_as::ready, 3000, 100},
    {"ReadyThenABackupOfTheNewSize", left_as::ready, 100, 100},
    {"ReadyThenABackupOfTheJournalsSize", left_as::ready, 0, 100},
    {"ReadyThenAShorterBackup", left_as::ready, 200, 100},
};

class RestoredBackup : public test::TempDir, public ::testing::WithParamInterface<restored_row> {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    p = dir / "ziel.hof";
    link = dir / "link.hof";
    scratch = dir / "kopie";
  }

  // The old records at p and link, and a save of the row's new ones to p,
  // killed once its mark says preparing (at its first write) or ready (at
  // its first cut, after the copy). What the child said: "" for the kill.
  std::string killed_save() {
    const restored_row& row = GetParam();
    write_file(p, records("alt", 400));
    fs::create_hard_link(p, link);
    const tHighscore to_save = list_of(scratch, records("neu", row.new_records));
    return in_child([&] {
      struct kill_at : uhigh::sys::fault_hook {
        uhigh::sys::call when;
        int before(uhigh::sys::request& r) override {
          if (r.what == when) ::_exit(0);
          return 0;
        }
      } kill;
      kill.when = row.state == left_as::preparing ? uhigh::sys::call::write : uhigh::sys::call::truncate;
      uhigh::sys::hook = &kill;
      to_save.speichern(p);
      uhigh::sys::hook = nullptr;
      return std::string("done");
    });
  }

  // Writes the backup over p and returns it: of its own size, or as large
  // as the file is now (records whose every byte is 5).
  std::string restore() {
    const restored_row& row = GetParam();
    std::string backup = records("sicherung", row.restored_records);
    if (row.restored_records == 0) backup = std::string(fs::file_size(p), '\5');
    write_file(p, backup);
    return backup;
  }

  fs::path p, link, scratch;
};

TEST_P(RestoredBackup, LosesNothing) {
  ASSERT_EQ(killed_save(), "");
  ASSERT_TRUE(has_mark(p));
  const std::string backup = restore();
  ASSERT_TRUE(has_mark(p)) << "cp keeps the file and its attributes";
  EXPECT_TRUE(same_bytes(loaded(p, scratch), backup.substr(0, backup.size() / 25 * 25)));
  EXPECT_TRUE(same_bytes(read_file(p), backup));
  EXPECT_FALSE(has_mark(p)) << "a mark that is not ours is dropped";
  const tHighscore third = list_of(scratch, records("dritt", 5));
  EXPECT_EQ(saved(p, third), "saved");
  EXPECT_TRUE(same_bytes(read_file(link), records("dritt", 5)));
}

// The same, with a save first: it must not take the backup for a journal,
// and saves.
TEST_P(RestoredBackup, IsNotTakenForAJournalByTheNextSave) {
  ASSERT_EQ(killed_save(), "");
  restore();
  const tHighscore third = list_of(scratch, records("dritt", 5));
  EXPECT_EQ(saved(p, third), "saved");
  EXPECT_TRUE(same_bytes(read_file(link), records("dritt", 5)));
  EXPECT_FALSE(has_mark(p));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestoredBackup, ::testing::ValuesIn(restored_rows), test::row_name{});

// ---------------------------------------------------------------------------
// Marks made by hand, in the form that version 1 of the journal wrote (the
// magic "HOFJRNL1", the state, the old size, the new size and where the
// journal starts, little-endian) and of other lengths: none belongs to the
// content, so each is dropped and the content stays as it is; load and save
// agree, and none leaves the file stuck.

std::string version_1_mark(int state, std::uint64_t old_size, std::uint64_t new_size, std::uint64_t at) {
  std::string b = "HOFJRNL1";
  b += static_cast<char>(state);
  for (const std::uint64_t v : {old_size, new_size, at}) {
    for (int k = 0; k < 8; ++k) b += static_cast<char>(v >> (8 * k));
  }
  return b;
}

constexpr int preparing = 1, ready = 2;
constexpr std::uint64_t file_bytes = 400 * 25;  // 10 000

struct mark_row {
  const char* name;
  std::string value;
};

// A mark that carries content, as a writer of the file could forge it: in
// `state`, with a checksum off by `off` from its content's.
std::string carrying_mark(const std::string& content, int state, std::uint64_t off = 0) {
  uhigh::journal::mark m;
  m.now = uhigh::journal::state::ready_with_content;
  m.new_size = content.size();
  m.content = content;
  uhigh::journal::checksum sum;
  sum.add(content);
  m.checksum = sum.value() + off;
  std::string b = uhigh::journal::encode(m);
  b[8] = static_cast<char>(state);
  return b;
}
constexpr int with_content = 3;

const mark_row mark_rows[] = {
    {"PreparingWithOldSizeZero", version_1_mark(preparing, 0, 100, 12288)},
    {"PreparingWithOldSizeOneGiB", version_1_mark(preparing, std::uint64_t{1} << 30, 100, 1ull << 30)},
    {"PreparingWithAShorterOldSize", version_1_mark(preparing, 5000, 100, 8192)},
    {"ReadyWhoseSizesAgreeOnATail", version_1_mark(ready, file_bytes, 100, 9900)},
    {"ReadyThatEmpties", version_1_mark(ready, file_bytes, 0, 10000)},
    {"ReadyWithSizesThatDoNotMatch", version_1_mark(ready, file_bytes, 300, 12288)},
    {"ReadyWithWrappedSizes", version_1_mark(ready, file_bytes, 10100, ~std::uint64_t{0} - 99)},
    {"ReadyWithHugeSizes", version_1_mark(ready, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0})},
    {"AnUnknownState", version_1_mark(7, file_bytes, 100, 12288)},
    {"SixtyFiveBytes", std::string(65, 'x')},
    {"AVersion1MarkSixtyFiveBytesLong", version_1_mark(ready, file_bytes, 100, 9900) + std::string(32, '\0')},
    {"AKiB", std::string(1024, 'H')},
    {"Empty", std::string()},
    {"OneByte", std::string(1, '\1')},
    {"WithContentAndAWrongChecksum", carrying_mark(records("fremd", 3), with_content, 1)},
    {"WithContentLongerThanOurs", carrying_mark(records("fremd", 90), with_content)},
    {"WithContentButPreparing", carrying_mark(records("fremd", 3), preparing)},
    {"WithContentButReady", carrying_mark(records("fremd", 3), ready)},
};

class HandMadeMark : public test::TempDir, public ::testing::WithParamInterface<mark_row> {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    p = dir / "ziel.hof";
    write_file(p, content);
    fs::create_hard_link(p, dir / "link.hof");
    const std::string& v = GetParam().value;
    ASSERT_EQ(::setxattr(p.c_str(), mark_name, v.data(), v.size(), 0), 0) << std::strerror(errno);
  }
  fs::path p;
  const std::string content = records("alt", 400);
};

TEST_P(HandMadeMark, IsDroppedByALoadThatLeavesTheContent) {
  EXPECT_TRUE(same_bytes(loaded(p, dir / "kopie"), content));
  EXPECT_TRUE(same_bytes(read_file(p), content));
  EXPECT_FALSE(has_mark(p));
  tHighscore h;
  h.dazu(1, u"eins");
  EXPECT_EQ(saved(p, h), "saved");
  EXPECT_TRUE(same_bytes(read_file(dir / "link.hof"), test::record("eins", 1)));
}

TEST_P(HandMadeMark, IsDroppedByASaveThatSaves) {
  tHighscore h;
  h.dazu(1, u"eins");
  EXPECT_EQ(saved(p, h), "saved");
  EXPECT_TRUE(same_bytes(read_file(dir / "link.hof"), test::record("eins", 1)));
  EXPECT_FALSE(has_mark(p));
  EXPECT_TRUE(same_bytes(loaded(p, dir / "kopie"), test::record("eins", 1)));
}

// A reader who may not write the file cannot drop the mark: it loads the
// content as it is, as a writer would leave it.
TEST_P(HandMadeMark, LeavesAReaderWhoMayNotWriteTheContent) {
  if (::geteuid() != 0) GTEST_SKIP() << "a child that drops to another user needs root";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  const std::string r = in_child(
      [&] {
        tHighscore h;
        h.laden(p);
        return std::to_string(h.size()) + " entries";
      },
      test::drop_privileges);
  EXPECT_EQ(r, "400 entries");
  EXPECT_TRUE(same_bytes(read_file(p), content));
}

INSTANTIATE_TEST_SUITE_P(Marks, HandMadeMark, ::testing::ValuesIn(mark_rows), test::row_name{});

// ---------------------------------------------------------------------------
// A mark forged by someone who may write the file (its group, say): the
// bytes of a program and a tail, and a "preparing" mark whose old size is
// the program's and whose mode asks for both set-ID bits. Nothing the
// writer wrote adds a permission bit, whether the owner or root then loads
// or saves; a tail of zeros (here empty records, an entry of its own) is
// never cut without the header that proves a journal ours. A forged header
// too is undone as the writer could have cut the file himself, and still
// adds no bit.

// carried: no tail, a mark that carries content of its own, with a
// checksum that agrees (anyone can compute it): recovery writes that
// content, as the writer could himself, and adds no bit.
enum class forged_tail { zeros, zero_records, header, carried };

struct forged_row {
  const char* name;
  forged_tail tail;
  bool by_root;  // else the file's unprivileged owner
  bool saves;    // else it loads
};

const forged_row forged_rows[] = {
    {"ZerosLoadedByTheOwner", forged_tail::zeros, false, false},
    {"ZeroRecordsLoadedByTheOwner", forged_tail::zero_records, false, false},
    {"ZeroRecordsLoadedByRoot", forged_tail::zero_records, true, false},
    {"ZeroRecordsSavedByTheOwner", forged_tail::zero_records, false, true},
    {"AHeaderLoadedByTheOwner", forged_tail::header, false, false},
    {"AHeaderLoadedByRoot", forged_tail::header, true, false},
    {"AHeaderSavedByTheOwner", forged_tail::header, false, true},
    {"CarriedContentLoadedByTheOwner", forged_tail::carried, false, false},
    {"CarriedContentLoadedByRoot", forged_tail::carried, true, false},
    {"CarriedContentSavedByTheOwner", forged_tail::carried, false, true},
};

class ForgedMark : public test::TempDir, public ::testing::WithParamInterface<forged_row> {};

TEST_P(ForgedMark, AddsNoPermissionAndCutsNoRecordWithoutProof) {
  const forged_row& row = GetParam();
  if (!test::root()) GTEST_SKIP() << "a file of another user and a child that drops to that user need root";
  const std::string program = records("programm", 40);
  uhigh::journal::mark m;
  m.nonce = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  m.old_size = program.size();
  m.new_size = program.size();
  m.at = uhigh::journal::header_at(m.old_size, m.new_size);
  m.mode = 0775 | 06000;
  std::string bytes = program;
  if (row.tail == forged_tail::zeros) bytes += std::string(64, '\0');
  if (row.tail == forged_tail::zero_records) bytes += std::string(4 * 25, '\0');
  if (row.tail == forged_tail::header) {
    bytes.resize(m.at, '\0');
    const auto h = uhigh::journal::header_of(m);
    bytes.append(h.data(), h.size());
  }
  const std::optional<fs::path> made = test::nobodys_linked_file(dir / "spiel", bytes, 0775);
  ASSERT_TRUE(made);
  const fs::path& p = *made;
  const std::string carried = records("fremd", 3);
  if (row.tail == forged_tail::carried) {
    m.now = uhigh::journal::state::ready_with_content;
    m.new_size = carried.size();
    m.content = carried;
    uhigh::journal::checksum sum;
    sum.add(carried);
    m.checksum = sum.value();
  }
  const std::string v = uhigh::journal::encode(m);
  ASSERT_EQ(::setxattr(p.c_str(), mark_name, v.data(), v.size(), 0), 0) << std::strerror(errno);
  const tHighscore to_save = list_of(dir / "liste", records("neu", 3));
  const std::string r = in_child(
      [&] {
        if (row.saves) return saved(p, to_save);
        tHighscore h;
        h.laden(p);
        return std::to_string(h.size()) + " entries";
      },
      [&] { return row.by_root || test::drop_privileges(); });
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u) << std::oct << (st.st_mode & 07777);
  if (row.saves) {
    EXPECT_EQ(r, "saved");
    EXPECT_TRUE(same_bytes(read_file(p), records("neu", 3)));
  } else if (row.tail == forged_tail::carried) {
    EXPECT_EQ(r, "3 entries");
    EXPECT_TRUE(same_bytes(read_file(p), carried));
  } else if (row.tail == forged_tail::header) {
    EXPECT_EQ(r, "40 entries");
    EXPECT_TRUE(same_bytes(read_file(p), program));
  } else {
    EXPECT_EQ(r, std::to_string(bytes.size() / 25) + " entries");
    EXPECT_TRUE(same_bytes(read_file(p), bytes));
  }
  EXPECT_FALSE(has_mark(p));
}

INSTANTIATE_TEST_SUITE_P(Tails, ForgedMark, ::testing::ValuesIn(forged_rows), test::row_name{});

// ---------------------------------------------------------------------------
// The journal's copy to the start and its nonce, on a real file.

class Save : public test::save_case {};
class Detail : public test::save_case {};

// Where the kernel cannot copy within the file, the journal's content is
// copied through a buffer.
TEST_F(Save, TheJournalIsCopiedWithoutCopyFileRange) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  fs::create_hard_link(p, at("link.hof"));
  injector seam;
  seam.add(test::fail(call::write, EOPNOTSUPP).every().when(test::calling("copy_file_range")));
  save(p, neu);
  EXPECT_EQ(seam.fired, 1);
  EXPECT_EQ(read_file(p), neu);
  EXPECT_EQ(read_file(at("link.hof")), neu);
}

// copy_file_range may move fewer bytes than asked: the rest is copied on.
// One that moves none, or fails on a later part, leaves the copy unmade:
// the save says so and leaves its journal, which the next load finishes,
// never a file cut to the new size over a half-made copy.
struct kernel_copy_row {
  const char* name;
  std::vector<test::rule> rules;  // on the copy_file_range calls
  bool fails;
};

const auto kernel_copy = test::calling("copy_file_range");

const kernel_copy_row kernel_copy_rows[] = {
    {"HalfAtATime", {test::cut(call::write, test::halved).every().when(kernel_copy)}, false},
    {"MovesNothing", {test::cut(call::write, test::emptied).when(kernel_copy)}, true},
    {"FailsOnALaterPart",
     {test::cut(call::write, test::halved).when(kernel_copy),
      test::fail(call::write, EIO).at(2).when(kernel_copy)},
     true},
};

class KernelCopy : public test::save_case, public ::testing::WithParamInterface<kernel_copy_row> {};

TEST_P(KernelCopy, IsMadeWholeOrTheJournalStays) {
  const kernel_copy_row& r = GetParam();
  if (!journal_here()) GTEST_SKIP() << "no user attributes here";
  const fs::path p = linked();
  std::string result;
  {
    injector seam;
    for (const test::rule& rule : r.rules) seam.add(rule);
    result = test::try_save(p, neu);
    EXPECT_GE(seam.fired, 1) << "no copy_file_range";
  }
  if (r.fails) {
    EXPECT_EQ(result, test::create_error(p, std::strerror(EIO)));
    EXPECT_TRUE(mark_of(p)) << "the journal was dropped";
    EXPECT_TRUE(same_bytes(loaded(p, at("kopie")), neu));
  } else {
    EXPECT_EQ(result, "saved");
  }
  EXPECT_TRUE(same_bytes(read_file(p), neu));
  EXPECT_FALSE(mark_of(p));
}

INSTANTIATE_TEST_SUITE_P(CopyFileRange, KernelCopy, ::testing::ValuesIn(kernel_copy_rows), test::row_name{});

// A journal that a killed save left, found by a reader who may not write
// the file: it cannot finish or undo the journal, and it does not load the
// file's bytes as records (the old ones with a header and the new ones
// after them); it fails, and the journal stays for one who may write, who
// then finds the old or the new records.
struct unfinished_row {
  const char* name;
  test::rule kill;
  bool ready;          // the kill came after the ready mark
  bool small = false;  // a list that the mark carries, which the kill left in it
};

const unfinished_row unfinished_rows[] = {
    {"BeforeReady", test::kill_at(call::fsync).at(3), false},    // the content's sync
    {"Ready", test::kill_at(call::truncate), true},              // the cut to the new size
    {"SmallInTheMark", test::kill_at(call::write), true, true},  // the content's write at the start
};

class UnfinishedJournal : public test::save_case, public ::testing::WithParamInterface<unfinished_row> {};

TEST_P(UnfinishedJournal, FailsAReaderWhoMayNotWriteAndStays) {
  const unfinished_row& r = GetParam();
  if (!test::root()) GTEST_SKIP() << "a child that drops to another user needs root";
  if (!journal_here()) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const fs::path p = linked();
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  const std::string saving = r.small ? records("neu", 10) : neu;
  {
    injector seam;
    seam.add(r.kill);
    EXPECT_NE(try_save(p, saving), "saved");
    ASSERT_TRUE(seam.killed);
  }
  const std::string left = read_file(p);
  if (r.small) {
    // The kill tore the write: part new, part old, the old size.
    ASSERT_EQ(left.size(), old.size());
    ASSERT_FALSE(same_bytes(left, old)) << "the kill came before the write";
    ASSERT_TRUE(mark_of(p)) << "the kill left no mark";
  } else {
    ASSERT_GT(left.size(), old.size() + neu.size()) << "the kill left no journal";
  }
  const std::string result = in_child(
      [&] {
        tHighscore h;
        h.laden(p);
        return std::to_string(h.size()) + " entries";
      },
      test::drop_privileges);
  EXPECT_EQ(result, test::open_error(p, std::strerror(EACCES)));
  EXPECT_TRUE(same_bytes(read_file(p), left));
  EXPECT_TRUE(mark_of(p));
  EXPECT_TRUE(same_bytes(loaded(p, at("kopie")), r.ready ? saving : old));
}

INSTANTIATE_TEST_SUITE_P(LeftByAKill, UnfinishedJournal, ::testing::ValuesIn(unfinished_rows),
                         test::row_name{});

// Every save's journal has a nonce of its own, in its mark and its header:
// never zeros, never another save's, so that no save's header proves
// another one's mark.
TEST_F(Detail, EverySaveHasANonceOfItsOwn) {
  if (!journal_here()) GTEST_SKIP() << "no user attributes here";
  const fs::path p = linked();
  std::vector<std::string> nonces;
  for (const std::string* content : {&neu, &fewer}) {
    injector seam;
    // The cut to the new size comes after the ready mark and before it goes.
    seam.add(test::before_call(call::truncate, [&](const std::string&) {
      if (const auto m = mark_of(p)) nonces.push_back(m->substr(9, 16));
    }));
    test::save(p, *content);
  }
  ASSERT_EQ(nonces.size(), 2u) << "no mark seen before the cut";
  EXPECT_NE(nonces[0], std::string(16, '\0'));
  EXPECT_NE(nonces[0], nonces[1]);
}

// An in-place commit syncs after its last write.
TEST_F(Save, AnInPlaceCommitSyncsItsWrites) {
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "with a journal" : "without a journal");
    const fs::path p = at(journal ? "a.hof" : "b.hof");
    write_file(p, old);
    fs::create_hard_link(p, at(journal ? "a-link.hof" : "b-link.hof"));
    injector seam;
    if (!journal) seam.add(test::fail(call::xattr, ENOTSUP).every());
    save(p, neu);
    EXPECT_EQ(read_file(p), neu);
    std::size_t last_write = 0, last_sync = 0;
    for (std::size_t i = 0; i < seam.calls.size(); ++i) {
      if (seam.calls[i].what == call::write || seam.calls[i].what == call::truncate) last_write = i + 1;
      if (seam.calls[i].what == call::fsync) last_sync = i + 1;
    }
    EXPECT_GT(last_sync, last_write) << "nothing synced after the last write";
  }
}

// ---------------------------------------------------------------------------
// The journal's mark: acted on only where it says what it is.

// A complete journal of a save of old over fewer, as the save leaves it
// once it is ready: the old content, the header past it with the save's
// nonce, the new content; and its mark with the given state, whose nonce,
// sizes and checksum all belong to that journal.
struct journal_made {
  std::string content;
  std::string mark;
};

journal_made complete_journal(const std::string& old_content, const std::string& new_content,
                              unsigned char state) {
  namespace j = uhigh::journal;
  j::mark m;
  m.now = static_cast<j::state>(state);
  for (std::size_t k = 0; k < m.nonce.size(); ++k) m.nonce[k] = static_cast<std::uint8_t>(0xA5 ^ k);
  m.old_size = old_content.size();
  m.new_size = new_content.size();
  m.at = j::header_at(m.old_size, m.new_size);
  j::checksum sum;
  sum.add(new_content);
  m.checksum = sum.value();
  const auto header = j::header_of(m);
  std::string content = old_content;
  content.resize(static_cast<std::size_t>(m.at), '\0');
  content.append(header.data(), header.size());
  content += new_content;
  return {content, j::encode(m)};
}

// A mark whose state is neither "preparing" nor "ready", on a journal that
// is complete and its own in every other way: the load drops it and leaves
// the content alone.
TEST_F(Detail, AMarkOfAnUnknownStateIsDroppedAndTheContentStays) {
  for (const unsigned char state : {0, 3, 0x81, 0xff}) {
    SCOPED_TRACE("state " + std::to_string(state));
    const fs::path p = at("ziel.hof");
    const auto [content, m] = complete_journal(old, fewer, state);
    write_file(p, content);
    if (::setxattr(p.c_str(), mark_name, m.data(), m.size(), 0) != 0)
      GTEST_SKIP() << "no user attributes here";
    tHighscore h;
    h.laden(p);
    EXPECT_TRUE(read_file(p) == content) << "the content was changed";
    EXPECT_FALSE(mark_of(p)) << "the mark was left";
  }
  // The same journal marked "ready" is ours, and finished: the state alone
  // made the marks above not ours.
  const fs::path p = at("ziel.hof");
  const auto [content, m] = complete_journal(old, fewer, 2);
  write_file(p, content);
  ASSERT_EQ(::setxattr(p.c_str(), mark_name, m.data(), m.size(), 0), 0);
  tHighscore h;
  h.laden(p);
  EXPECT_TRUE(read_file(p) == fewer) << "a ready journal of ours was not finished";
  EXPECT_FALSE(mark_of(p));
}

// ---------------------------------------------------------------------------
// The journal's order: nothing that the journal counts on is left unsynced
// when the next step begins.

// What a save or a load does to the file p, in order: "write", "copy",
// "cut", "sync", and "mark" or "clear" where its journal's mark changed.
// Runs of one step are one.
class steps : public uhigh::sys::fault_hook {
 public:
  explicit steps(fs::path p) : p_(std::move(p)), mark_(mark_of(p_)) { uhigh::sys::hook = this; }
  ~steps() { uhigh::sys::hook = nullptr; }
  steps(const steps&) = delete;
  steps& operator=(const steps&) = delete;

  int before(uhigh::sys::request& r) override {
    look();
    if (r.what == call::write) add(std::string_view(r.fn) == "copy_file_range" ? "copy" : "write");
    if (r.what == call::truncate) add("cut");
    if (r.what == call::fsync) add("sync");
    return 0;
  }
  std::string done() {
    look();
    return seen_;
  }

 private:
  void look() {
    auto now = mark_of(p_);
    if (now != mark_) add(now ? "mark" : "clear");
    mark_ = std::move(now);
  }
  void add(const std::string& step) {
    if (step == last_) return;
    seen_ += (seen_.empty() ? "" : " ") + step;
    last_ = step;
  }

  fs::path p_;
  std::optional<std::string> mark_;
  std::string seen_, last_;
};

// A save in a child process that stops just before the nth call of a kind
// (that match accepts): it dies there, as a kill would, or waits there until
// resumed.
class stopped_save {
 public:
  stopped_save(const fs::path& p, const std::string& bytes, call what, int nth,
               test::injector::match_fn match, bool die) {
    int up[2], down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      std::string r;
      {
        injector seam;
        seam.add(test::before_call(what,
                                   [&](const std::string&) {
                                     const char c = stop;
                                     (void)!::write(up[1], &c, 1);
                                     if (die) ::_exit(0);
                                     char go;
                                     (void)!::read(down[0], &go, 1);
                                   })
                     .at(nth)
                     .when(std::move(match)));
        r = try_save(p, bytes);
      }
      (void)!::write(up[1], r.data(), r.size());
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    up_ = up[0];
    down_ = down[1];
    char c = 0;
    const bool got = ::read(up_, &c, 1) == 1;
    reached_ = got && c == stop;
    if (got && !reached_) result_ = c;  // the first byte of what it said
  }
  ~stopped_save() { finish(); }
  stopped_save(const stopped_save&) = delete;
  stopped_save& operator=(const stopped_save&) = delete;

  bool reached() const { return reached_; }
  // Lets the save go on; what it said at its end.
  std::string finish() {
    if (down_ >= 0) ::close(down_);
    down_ = -1;
    if (up_ >= 0) {
      char buf[512];
      for (ssize_t n; (n = ::read(up_, buf, sizeof buf)) > 0;)
        result_.append(buf, static_cast<std::size_t>(n));
      ::close(up_);
      up_ = -1;
      int status;
      ::waitpid(pid_, &status, 0);
    }
    return result_;
  }

 private:
  static constexpr char stop = '\x01';
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
  bool reached_ = false;
  std::string result_;
};

const auto any_call = [](const std::string&, const test::asked&) { return true; };
const auto copy_call = test::calling("copy_file_range");

TEST_F(Detail, AJournaledSaveSyncsBetweenEveryTwoStepsAndSoDoesItsRecovery) {
  if (!journal_here()) GTEST_SKIP() << "no user attributes here";
  const fs::path p = linked();
  {
    steps seen(p);
    save(p, neu);
    EXPECT_EQ(seen.done(), "mark sync write sync write sync mark sync copy sync cut sync clear");
  }
  EXPECT_TRUE(read_file(p) == neu);

  // Killed once the mark says "ready": the next load copies and cuts.
  write_file(p, old);
  {
    stopped_save killed(p, neu, call::write, 1, copy_call, true);
    ASSERT_TRUE(killed.reached());
  }
  {
    steps seen(p);
    tHighscore h;
    h.laden(p);
    EXPECT_EQ(seen.done(), "copy sync cut sync clear");
  }
  EXPECT_TRUE(read_file(p) == neu);

  // Killed before "ready", with the content past the old end: the next load
  // cuts it off again.
  write_file(p, old);
  {
    stopped_save killed(p, neu, call::fsync, 3, any_call, true);
    ASSERT_TRUE(killed.reached());
  }
  ASSERT_GT(fs::file_size(p), old.size()) << "nothing past the old end";
  {
    steps seen(p);
    tHighscore h;
    h.laden(p);
    EXPECT_EQ(seen.done(), "cut sync clear");
  }
  EXPECT_TRUE(read_file(p) == old);
}

// ---------------------------------------------------------------------------
// The lock and the journal.

// A load while another process saves in place, its journal half done: the
// load is refused as "in use" and leaves the journal to its save, which then
// completes.
TEST_F(Detail, ALoadLeavesTheJournalOfASaveInProgressAlone) {
  if (!journal_here()) GTEST_SKIP() << "no user attributes here";
  struct stop_row {
    const char* name;
    call what;
    int nth;
    test::injector::match_fn match;
  };
  const stop_row stops[] = {
      {"before ready", call::fsync, 3, any_call},
      {"after ready", call::write, 1, copy_call},
  };
  for (const stop_row& s : stops) {
    SCOPED_TRACE(s.name);
    const fs::path p = linked();
    stopped_save saving(p, neu, s.what, s.nth, s.match, false);
    ASSERT_TRUE(saving.reached());
    const std::uintmax_t size = fs::file_size(p);
    tHighscore h;
    EXPECT_THROW_MSG(h.laden(p), uhigh::file_open_error, test::open_error(p, expect::text(expect::in_use)));
    EXPECT_EQ(fs::file_size(p), size) << "the load changed the file";
    EXPECT_TRUE(mark_of(p)) << "the load took the mark";
    EXPECT_EQ(saving.finish(), "saved");
    EXPECT_TRUE(read_file(p) == neu);
    fs::remove(at("link.hof"));
  }
}

// A save killed with its journal half done, then a save that fails before
// it changes anything: the killed save's journal was finished or undone
// first, so the file is the old or the new content, not the journal's.
TEST_F(Detail, ASaveFinishesTheJournalOfAKilledSaveBeforeItsOwn) {
  if (!journal_here()) GTEST_SKIP() << "no user attributes here";
  struct kill_row {
    const char* name;
    call what;
    int nth;
    test::injector::match_fn match;
    bool finished;
  };
  const kill_row kills[] = {
      {"before ready", call::fsync, 3, any_call, false},
      {"after ready", call::write, 1, copy_call, true},
  };
  for (const kill_row& k : kills) {
    SCOPED_TRACE(k.name);
    const fs::path p = linked();
    {
      stopped_save killed(p, neu, k.what, k.nth, k.match, true);
      ASSERT_TRUE(killed.reached());
    }
    injector seam;
    seam.add(test::fail(call::fallocate, ENOSPC));
    EXPECT_EQ(try_save(p, records("drei", 500)), test::create_error(p, std::strerror(ENOSPC)));
    EXPECT_TRUE(read_file(p) == (k.finished ? neu : old));
    EXPECT_FALSE(mark_of(p));
    fs::remove(at("link.hof"));
  }
}

}  // namespace
