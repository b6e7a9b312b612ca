// SPDX-License-Identifier: MIT
// Saves whose system calls fail, one at a time and at every call: each row
// says what the caller sees, and that the old file is intact, or, where the
// error came once the journal was complete, that the next load finishes the
// new content. Never a mixed or a partial file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <string_view>
#include <thread>
#include "child.h"
#include "expect.h"
#include "file/file_stream.h"
#include "file/journal.h"
#include "records.h"
#include "save_cases.h"
#include "save_seam.h"
#include "support.h"
#include "targets.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::call;
using test::injector;
using test::read_file;
using test::records;
using test::save;
using test::target;
using test::try_save;

// Names by switch, without a default: a kind of call that is added fails
// the build here (-Wswitch) until its name is added.
const char* name_of(call c) {
  switch (c) {
    case call::open:
      return "Open";
    case call::write:
      return "Write";
    case call::read:
      return "Read";
    case call::fsync:
      return "Fsync";
    case call::fallocate:
      return "Fallocate";
    case call::truncate:
      return "Truncate";
    case call::rename:
      return "Rename";
    case call::link:
      return "Link";
    case call::lock:
      return "Lock";
    case call::unlink:
      return "Unlink";
    case call::xattr:
      return "Xattr";
    case call::owner:
      return "Owner";
    case call::stat:
      return "Stat";
    case call::flags:
      return "Flags";
    case call::control:
      return "Control";
    case call::writeback:
      return "Writeback";
    case call::close:
      return "Close";
    case call::count:
      break;
  }
  return "Unknown";
}
const char* name_of(int err) {
  switch (err) {
    case EINTR:
      return "EINTR";
    case ENOSPC:
      return "ENOSPC";
    case EIO:
      return "EIO";
    case EFBIG:
      return "EFBIG";
    case EXDEV:
      return "EXDEV";
    default:
      return "ShortWrite";
  }
}

constexpr int short_write = -1;

// The faults that a save may go on past and save the new records; every
// other one ends in an error.
enum class outcome {
  retried,           // the call is made again
  written_on,        // a short write: the rest is written after it
  made_another_way,  // a copy in the kernel through a buffer, a temporary file by name, room by writing
  taken_as_told,     // a look (a stat, the flags, a descriptor, the mark) taken for what it tells
  left,              // what the call would have tidied (a name, an owner, a close) is left as it is
};

constexpr int any_error = 0;

struct gone_on_row {
  call what;  // any_call for every kind
  int err;    // any_error for every error
  outcome how;
};

const gone_on_row gone_on_rows[] = {
    {test::any_call, EINTR, outcome::retried},
    {test::any_call, short_write, outcome::written_on},
    {call::write, EXDEV, outcome::made_another_way},
    {call::link, any_error, outcome::made_another_way},
    {call::fallocate, any_error, outcome::made_another_way},
    {call::stat, any_error, outcome::taken_as_told},
    {call::flags, any_error, outcome::taken_as_told},
    {call::control, any_error, outcome::taken_as_told},
    {call::xattr, any_error, outcome::taken_as_told},
    {call::unlink, any_error, outcome::left},
    {call::owner, any_error, outcome::left},
    {call::close, any_error, outcome::left},
};

bool gone_on(call c, int err) {
  return std::any_of(std::begin(gone_on_rows), std::end(gone_on_rows), [&](const gone_on_row& r) {
    return (r.what == test::any_call || r.what == c) && (r.err == any_error || r.err == err);
  });
}

// Saves of the new records over the old ones, on a target of each kind.
class Saving : public test::TempDir {
 protected:
  fs::path make(target t) { return test::make_target(dir, t, old); }
  std::string loaded(const fs::path& p) { return test::loaded(p, dir / "kopie.hof"); }

  // Saves neu to p in blocks of a thousand records, as a load's caller
  // would; where the error came, if one did: in the commit or before it.
  std::optional<bool> save_in_blocks(const fs::path& p, std::string& message) {
    const std::size_t block = 25 * 1000;
    bool committing = false;
    try {
      uhigh::output_file f(p, neu.size());
      for (std::size_t at = 0; at < neu.size(); at += block) {
        f.write({neu.data() + at, std::min(block, neu.size() - at)});
      }
      committing = true;
      f.commit();
    } catch (const uhigh::file_create_error& e) {
      message = e.what();
      return committing;
    }
    return std::nullopt;
  }

  // The next save, without faults, works and leaves nothing behind; then the
  // folder is empty again for the next round.
  void next_save_works(const fs::path& p, target t) {
    tHighscore h;
    h.speichern(p);
    EXPECT_EQ(test::read_file(p), "");
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find("hofsave"), std::string::npos) << e.path();
    }
    if (test::in_place(t)) {
      EXPECT_EQ(test::read_file(dir / test::second_name), "") << "the link was broken";
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  const std::string old = records("alt", 300);   // longer than a block of zeros
  const std::string neu = records("neu", 4000);  // several writes' worth
};

class Faults : public Saving, public ::testing::WithParamInterface<std::tuple<target, call, int>> {};

TEST_P(Faults, LeaveTheOldOrTheNewFileAndSayWhy) {
  const auto [t, c, err] = GetParam();
  bool reached = true;
  for (int nth = 1; reached; ++nth) {
    SCOPED_TRACE("call " + std::to_string(nth));
    const fs::path p = make(t);
    std::optional<bool> in_commit;  // where the error came, if one did
    std::string message;
    std::size_t written = 0;  // the bytes that the writes moved
    {
      injector seam;
      test::reached system;
      test::send_its_way(seam, t);
      auto& r = seam.add((err == short_write ? test::cut(c, 7) : test::fail(c, err)).at(nth));
      in_commit = save_in_blocks(p, message);
      reached = r.seen >= nth;
      for (const std::size_t n : system.moved(call::write)) written += n;
    }
    if (!reached) {
      EXPECT_FALSE(in_commit) << message;
      break;
    }
    if (!in_commit) {
      EXPECT_TRUE(gone_on(c, err)) << "no error for " << name_of(err);
      EXPECT_EQ(test::read_file(p), neu);
    } else {
      // An ENOSPC of the journal's mark, on a disk with room, is the file's
      // attributes' lack of room, and says so.
      const std::string why =
          c == call::xattr && err == ENOSPC && message.find("Markierung") != std::string::npos
              ? "Neben den erweiterten Attributen der Datei ist kein Platz für die Markierung des Journals"
              : std::strerror(err == short_write ? EIO : err);
      EXPECT_EQ(message, test::create_error(p, why));
      if (!*in_commit && t == target::no_journal && c == call::write && nth > 1) {
        // Without a journal, a write that fails once old bytes were written
        // over leaves every new byte written before it and the old ones
        // after them: nothing written is cut back.
        const std::string now = test::read_file(p);
        EXPECT_EQ(now.size(), std::max(written, old.size()));
        EXPECT_TRUE(now == neu.substr(0, written) + old.substr(std::min(written, old.size())));
      } else if (!*in_commit) {
        // Nothing changed: the old file, at its old size.
        if (t == target::new_file) {
          EXPECT_FALSE(fs::exists(p));
        } else {
          EXPECT_EQ(test::read_file(p), old);
        }
      } else if (t != target::new_file) {
        const std::string now = loaded(p);
        EXPECT_TRUE(now == old || now == neu) << now.size() << " bytes";
      }
    }
    // And the next save, without faults, works and leaves nothing behind.
    next_save_works(p, t);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Every, Faults,
    ::testing::Combine(::testing::ValuesIn(test::every_target),
                       ::testing::Values(call::open, call::write, call::read, call::fsync, call::fallocate,
                                         call::truncate, call::rename, call::link, call::lock, call::unlink,
                                         call::xattr, call::owner, call::stat, call::flags, call::control,
                                         call::close),
                       ::testing::Values(EINTR, ENOSPC, EIO, EFBIG, EXDEV, short_write)),
    [](const auto& info) {
      return std::string(test::name_of(std::get<0>(info.param))) + "_" + name_of(std::get<1>(info.param)) +
             "_" + name_of(std::get<2>(info.param));
    });

// A kill at every call of a save, a write torn in its middle: nothing that
// the save would have done after it reaches the disk, the next load finds
// the old records or the new ones, whole, and the next save goes through
// and leaves nothing behind, not even a named temporary file that the kill
// left.
struct Kill {
  const char* name;
  target t;
  bool tmpfile = true;  // false: a file system without O_TMPFILE
};

const Kill kills[] = {
    {"Plain", target::plain},
    {"PlainWithoutTmpfile", target::plain, false},
    {"HardLink", target::hard_link},
    {"NewFile", target::new_file},
    {"NewFileWithoutTmpfile", target::new_file, false},
};

class Kills : public Saving, public ::testing::WithParamInterface<Kill> {};

TEST_P(Kills, LeaveTheOldOrTheNewFile) {
  const target t = GetParam().t;
  int nth = 1;
  for (bool killed = true; killed; ++nth) {
    SCOPED_TRACE("killed at call " + std::to_string(nth));
    const fs::path p = make(t);
    {
      test::reached system;
      std::size_t before_kill = 0;
      injector seam;
      if (!GetParam().tmpfile) test::without_tmpfile(seam);
      seam.add(test::kill_at(test::any_call).at(nth).doing([&](const std::string&) {
        before_kill = system.made.size();
      }));
      std::string message;
      save_in_blocks(p, message);
      killed = seam.killed;
      if (killed) {
        // Past the kill, only the torn half of the write that it struck.
        const std::size_t after = system.made.size() - before_kill;
        const bool torn = seam.calls.back().what == call::write;
        EXPECT_LE(after, torn ? 1u : 0u) << "calls made after the kill";
        if (after == 1) {
          EXPECT_EQ(system.made.back().what, call::write);
          EXPECT_LE(system.made.back().len, seam.calls.back().len / 2);
        }
      }
    }
    if (t == target::new_file && !fs::exists(p)) {
      SUCCEED();
    } else {
      const std::string now = loaded(p);
      EXPECT_TRUE(now == old || now == neu) << now.size() << " bytes";
    }
    next_save_works(p, t);
    ASSERT_LT(nth, 300);
  }
  RecordProperty("rounds", nth);
  EXPECT_GT(nth, 10) << "the save made too few calls to kill it in between";
}

INSTANTIATE_TEST_SUITE_P(Every, Kills, ::testing::ValuesIn(kills), test::row_name());

// A write that moves fewer bytes than asked is written on until all are:
// with every write cut to 7 bytes, each that reaches the file moves at most
// those, and the file holds the new records all the same.
class ShortWrites : public Saving, public ::testing::WithParamInterface<target> {};

TEST_P(ShortWrites, AreWrittenOn) {
  const target t = GetParam();
  const fs::path p = make(t);
  const std::string small = records("neu", 40);
  {
    injector seam;
    test::send_its_way(seam, t);
    seam.add(test::cut(call::write, 7).every());
    test::reached system;
    test::save(p, small);
    const std::vector<std::size_t> written = system.moved(call::write);
    for (const std::size_t n : written) EXPECT_LE(n, 7u);
    EXPECT_GE(written.size(), small.size() / 7);
  }
  EXPECT_EQ(test::read_file(p), small);
}

INSTANTIATE_TEST_SUITE_P(Every, ShortWrites, ::testing::ValuesIn(test::every_target),
                         [](const auto& info) { return std::string(test::name_of(info.param)); });

// ---------------------------------------------------------------------------
class Detail : public test::save_case {};

// ---------------------------------------------------------------------------
// A call interrupted by a signal once is made again: the save succeeds, with
// the new content, on every way.

struct eintr_row {
  const char* name;
  target how;  // plain: replaced; hard_link: with a journal; no_journal
  call what;
  int nth;
  const char* only;  // the call's function where a kind has several; nullptr: any
  bool kernel_copy;  // copy_file_range works
};

const eintr_row eintr_rows[] = {
    {"ReplacedWrite", target::plain, call::write, 1, nullptr, true},
    {"ReplacedFileSync", target::plain, call::fsync, 1, nullptr, true},
    {"ReplacedFolderSync", target::plain, call::fsync, 2, nullptr, true},
    {"ReplacedLock", target::plain, call::lock, 1, nullptr, true},
    {"JournalLock", target::hard_link, call::lock, 1, nullptr, true},
    {"JournalFallocate", target::hard_link, call::fallocate, 1, nullptr, true},
    {"JournalHeaderWrite", target::hard_link, call::write, 1, "pwrite", true},
    {"JournalContentWrite", target::hard_link, call::write, 2, "pwrite", true},
    {"JournalSyncOfTheMark", target::hard_link, call::fsync, 1, nullptr, true},
    {"JournalSyncOfTheHeader", target::hard_link, call::fsync, 2, nullptr, true},
    {"JournalSyncBeforeReady", target::hard_link, call::fsync, 3, nullptr, true},
    {"JournalCopyFileRange", target::hard_link, call::write, 1, "copy_file_range", true},
    {"JournalCopyThroughABuffer", target::hard_link, call::read, 1, nullptr, false},
    {"JournalCut", target::hard_link, call::truncate, 1, nullptr, true},
    {"NoJournalWrite", target::no_journal, call::write, 1, nullptr, true},
    {"NoJournalCut", target::no_journal, call::truncate, 1, nullptr, true},
};

class Interrupted : public Detail, public ::testing::WithParamInterface<eintr_row> {};

TEST_P(Interrupted, OnceTheCallIsMadeAgainAndTheSaveSucceeds) {
  const eintr_row& r = GetParam();
  if (r.how == target::hard_link && !journal_here()) GTEST_SKIP() << "no user attributes here";
  const fs::path p = test::make_target(dir, r.how, old);
  injector seam;
  test::send_its_way(seam, r.how);
  if (!r.kernel_copy) {
    seam.add(test::fail(call::write, EOPNOTSUPP).every().when(test::calling("copy_file_range")));
  }
  const std::string only = r.only != nullptr ? r.only : "";
  const bool any = r.only == nullptr;
  const auto& rule = seam.add(
      test::fail(r.what, EINTR).at(r.nth).when([only, any](const std::string&, const test::asked& a) {
        return any || a.fn == only;
      }));
  EXPECT_EQ(try_save(p, neu), "saved");
  EXPECT_GE(rule.seen, r.nth) << "the call was never made";
  EXPECT_TRUE(read_file(p) == neu);
}

INSTANTIATE_TEST_SUITE_P(Eintr, Interrupted, ::testing::ValuesIn(eintr_rows), test::row_name());

// A close that fails at the commit, once the content is the file's (a
// device or a network file system may report a lost write only there): the
// save says so, and the file holds the new records, whole.
class FailedClose : public Saving, public ::testing::WithParamInterface<target> {};

TEST_P(FailedClose, AtTheCommitIsTheSavesError) {
  const target t = GetParam();
  const fs::path p = make(t);
  std::string message = "no error";
  {
    injector seam;
    if (t == target::no_journal) test::without_journal(seam);
    bool committing = false;
    const auto& r = seam.add(
        {call::close, 0, EIO, 0, [&](const std::string&, const test::asked&) { return committing; }});
    try {
      uhigh::output_file f(p, neu.size());
      f.write({neu.data(), neu.size()});
      committing = true;
      f.commit();
    } catch (const uhigh::file_create_error& e) {
      message = e.what();
    }
    EXPECT_GE(r.seen, 1) << "no close in the commit";
  }
  EXPECT_EQ(message, test::create_error(p, std::strerror(EIO)));
  EXPECT_EQ(test::read_file(p), neu);
}

INSTANTIATE_TEST_SUITE_P(Every, FailedClose,
                         ::testing::Values(target::plain, target::hard_link, target::no_journal,
                                           target::new_file),
                         [](const auto& info) { return std::string(name_of(info.param)); });

}  // namespace
