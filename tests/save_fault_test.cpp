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

#include "file/file_stream.h"
#include "records.h"
#include "save_seam.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::call;
using test::injector;
using test::PrintTo;
using test::records;

enum class target { plain, hard_link, no_journal, new_file };

// Names by switch, without a default: an enum that gains a value fails the
// build here (-Wswitch) until its name is added.
const char* name_of(target t) {
  switch (t) {
    case target::plain:
      return "Plain";
    case target::hard_link:
      return "HardLink";
    case target::no_journal:
      return "HardLinkWithoutJournal";
    case target::new_file:
      return "NewFile";
  }
  return "Unknown";
}
// How gtest shows the row in a failure.
void PrintTo(target t, std::ostream* os) { *os << name_of(t); }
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

// Saves of the new records over the old ones, on a target of each kind.
class Saving : public test::TempDir {
 protected:
  // Makes the target with the old records; returns its path.
  fs::path make(target t) {
    const fs::path p = dir / "ziel.hof";
    if (t == target::new_file) return p;
    test::write_file(p, old);
    if (t != target::plain) fs::create_hard_link(p, dir / "zweiter-name.hof");
    return p;
  }

  // The file's records as the next load sees them.
  std::string loaded(const fs::path& p) {
    tHighscore h;
    h.laden(p);
    h.speichern(dir / "kopie.hof");
    std::string b = test::read_file(dir / "kopie.hof");
    fs::remove(dir / "kopie.hof");
    return b;
  }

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
    if (t != target::new_file && t != target::plain) {
      EXPECT_EQ(test::read_file(dir / "zweiter-name.hof"), "") << "the link was broken";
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
    {
      injector seam;
      if (t == target::no_journal) test::without_journal(seam);
      auto& r = seam.add({c, nth, err == short_write ? 0 : err, err == short_write ? std::size_t{7} : 0});
      in_commit = save_in_blocks(p, message);
      reached = r.seen >= nth;
    }
    if (!reached) {
      EXPECT_FALSE(in_commit) << message;
      break;
    }
    if (!in_commit) {
      // Retried, or taken as it is: a short write is written on, and a copy
      // in the kernel that cannot be made (EXDEV) is made through a buffer.
      // A look that fails (a stat, the flags, a leftover's descriptor) is
      // taken for what it would have told, and a failing close has closed.
      EXPECT_TRUE(err == EINTR || err == short_write || c == call::unlink || c == call::xattr ||
                  c == call::owner || c == call::link || c == call::fallocate ||
                  (err == EXDEV && c == call::write) || c == call::stat || c == call::flags ||
                  c == call::control || c == call::close)
          << "no error for " << name_of(err);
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
        // over leaves the new bytes up to it and the old ones after it.
        const std::string now = test::read_file(p);
        const std::size_t k = static_cast<std::size_t>(
            std::mismatch(now.begin(), now.end(), neu.begin(), neu.end()).first - now.begin());
        EXPECT_EQ(now, neu.substr(0, k) + old.substr(std::min(k, old.size())));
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
    ::testing::Combine(
        ::testing::Values(target::plain, target::hard_link, target::no_journal, target::new_file),
        ::testing::Values(call::open, call::write, call::read, call::fsync, call::fallocate, call::truncate,
                          call::rename, call::link, call::lock, call::unlink, call::xattr, call::owner,
                          call::stat, call::flags, call::control, call::close),
        ::testing::Values(EINTR, ENOSPC, EIO, EFBIG, EXDEV, short_write)),
    [](const auto& info) {
      return std::string(name_of(std::get<0>(info.param))) + "_" + name_of(std::get<1>(info.param)) + "_" +
             name_of(std::get<2>(info.param));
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
      seam.add({.what = test::any_call,
                .nth = nth,
                .before = [&](const std::string&) { before_kill = system.made.size(); },
                .kill = true});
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
    if (t == target::no_journal) test::without_journal(seam);
    seam.add({call::write, 0, 0, 7});
    test::reached system;
    test::save(p, small);
    const std::vector<std::size_t> written = system.moved(call::write);
    for (const std::size_t n : written) EXPECT_LE(n, 7u);
    EXPECT_GE(written.size(), small.size() / 7);
  }
  EXPECT_EQ(test::read_file(p), small);
}

INSTANTIATE_TEST_SUITE_P(Every, ShortWrites,
                         ::testing::Values(target::plain, target::hard_link, target::no_journal,
                                           target::new_file),
                         [](const auto& info) { return std::string(name_of(info.param)); });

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
