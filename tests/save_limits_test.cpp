// SPDX-License-Identifier: MIT
// The file-size limit (RLIMIT_FSIZE, `ulimit -f`), as one table: every way
// of a save, under a limit below the size it needs, exactly at it and one
// byte short of it, set before the save or lowered while it writes, with
// SIGXFSZ at its default (which ends the process at a write past the
// limit), ignored or caught. A save that the limit does not allow fails
// with EFBIG and the old file whole, before a byte is written where the
// limit was there from the start; the signal never reaches the caller; and
// a limit of exactly the size that the way needs is enough.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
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
using test::in_child;
using test::injector;
using test::inode;
using test::is_ours;
using test::mark_of;
using test::read_file;
using test::records;
using test::root;
using test::save;
using test::stat_of;
using test::target;
using test::try_save;
using test::without_journal;
using test::write_file;

// What the limit is, against the furthest byte that the save's way writes.
enum class limit {
  below,     // 8 KiB, below the new records alone
  exact,     // the furthest byte, to the byte
  one_less,  // a byte short of it
};
// How the calling process takes SIGXFSZ.
enum class sigxfsz { at_default, ignored, caught };
// When the limit is set: before the save, or as its content is written,
// after every check of it.
enum class when { before, during_the_content };

struct limit_row {
  const char* name;
  limit lim;
  sigxfsz signal;
  when set;
  bool through_the_model = false;  // tHighscore::speichern, else the file layer's output_file
};

const limit_row limit_rows[] = {
    {"BelowTheNewSize", limit::below, sigxfsz::at_default, when::before},
    {"BelowTheNewSizeSignalIgnoredThroughTheModel", limit::below, sigxfsz::ignored, when::before, true},
    {"ExactlyTheFurthestByte", limit::exact, sigxfsz::at_default, when::before},
    {"OneByteShort", limit::one_less, sigxfsz::at_default, when::before},
    {"OneByteShortSignalIgnored", limit::one_less, sigxfsz::ignored, when::before},
    {"LoweredDuringTheContent", limit::below, sigxfsz::at_default, when::during_the_content},
    {"LoweredDuringTheContentSignalCaught", limit::below, sigxfsz::caught, when::during_the_content},
};

// The old and the new records: the new ones longer, over 8 KiB.
const std::string old_records = records("alt", 100), new_records = records("neu", 500);

// The furthest byte that a save of new_size bytes over old_size writes, by
// way, as the journal's layout (journal.h) and the other ways lay it out:
// a replacing save writes its temporary file of new_size; one without a
// journal the larger of the two; one with a journal its header on the page
// after both, and the new content after the header.
std::uint64_t furthest_byte(target t, std::uint64_t old_size, std::uint64_t new_size) {
  switch (t) {
    case target::new_file:
    case target::plain:
      return new_size;
    case target::no_journal:
      return std::max(old_size, new_size);
    case target::hard_link:
      break;
  }
  constexpr std::uint64_t page = 4096;
  return (std::max(old_size, new_size) + page - 1) / page * page + page + new_size;
}

std::uint64_t limit_of(const limit_row& r, target t) {
  const std::uint64_t end =
      furthest_byte(t, t == target::new_file ? 0 : old_records.size(), new_records.size());
  switch (r.lim) {
    case limit::below:
      return 8 * 1024;
    case limit::exact:
      return end;
    case limit::one_less:
      return end - 1;
  }
  return 0;
}

bool sets_limit(std::uint64_t bytes) {
  const rlimit l{bytes, bytes};
  return ::setrlimit(RLIMIT_FSIZE, &l) == 0;
}

std::atomic<int> handled{0};
extern "C" void count_signal(int) { ++handled; }

class FileSizeLimit : public test::TempDir,
                      public ::testing::WithParamInterface<std::tuple<target, limit_row>> {};

TEST_P(FileSizeLimit, FailsWithEfbigAndTheOldFileOrIsEnoughToTheByte) {
  const auto& [t, row] = GetParam();
  // The target in a folder of its own, where nothing but it may be left.
  const fs::path folder = dir / "spiel";
  fs::create_directory(folder);
  const fs::path p = test::make_target(folder, t, old_records);
  const fs::path source = dir / "quelle.hof";
  test::write_file(source, new_records);
  const std::uint64_t bytes = limit_of(row, t);

  const std::string message = test::in_child(
      [&] {
        tHighscore h;
        if (row.through_the_model) h.laden(source);
        injector seam;
        test::send_its_way(seam, t);
        if (row.set == when::during_the_content) {
          seam.add(test::before_call(call::write, [&](const std::string&) {
                     sets_limit(bytes);
                   }).when(test::of_length(new_records.size())));
        } else if (!sets_limit(bytes)) {
          return std::string("no limit");
        }
        // Another thread, which does not block SIGXFSZ: a signal sent to the
        // process rather than to the saving thread would end it there.
        std::atomic<bool> saved{false};
        std::thread idle([&] {
          while (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        std::string r = "saved";
        try {
          if (row.through_the_model) {
            h.speichern(p);
          } else {
            test::save(p, new_records);
          }
        } catch (const uhigh::file_error& e) {
          r = e.what();
        }
        saved = true;
        idle.join();
        // Where the limit was there from the start, no write was even tried.
        if (row.set == when::before && r != "saved" && seam.count(call::write) != 0) r += " (written)";
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        if (sigismember(&pending, SIGXFSZ)) r += " (SIGXFSZ pending)";
        sigset_t mask;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        if (sigismember(&mask, SIGXFSZ)) r += " (SIGXFSZ left blocked)";
        if (handled != 0) r += " (the caller's handler ran)";
        return r;
      },
      [&] {
        switch (row.signal) {
          case sigxfsz::at_default:
            return ::signal(SIGXFSZ, SIG_DFL) != SIG_ERR;
          case sigxfsz::ignored:
            return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
          case sigxfsz::caught:
            return ::signal(SIGXFSZ, count_signal) != SIG_ERR;
        }
        return false;
      });

  if (row.lim == limit::exact) {
    EXPECT_EQ(message, "saved") << "a limit of " << bytes << " bytes";
    EXPECT_TRUE(read_file(p) == new_records);
    return;
  }
  EXPECT_EQ(message, test::create_error(p, std::strerror(EFBIG))) << "a limit of " << bytes << " bytes";
  if (t == target::new_file) {
    EXPECT_FALSE(fs::exists(p));
  } else if (t != target::no_journal || row.set == when::before) {
    // Without a journal a write past the limit has overwritten old bytes
    // already; every other way keeps the old file whole.
    EXPECT_TRUE(read_file(p) == old_records);
  }
  EXPECT_EQ(test::files_in(folder).size(), t == target::new_file ? 0u
                                           : test::in_place(t)   ? 2u
                                                                 : 1u)
      << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Ways, FileSizeLimit,
                         ::testing::Combine(::testing::ValuesIn(test::every_target),
                                            ::testing::ValuesIn(limit_rows)),
                         [](const auto& info) {
                           return std::string(test::name_of(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
class Save : public test::save_case {};
class Detail : public test::save_case {};

// A SIGXFSZ or SIGPIPE that the caller holds back and that was pending
// before the save stays pending after it: the save takes back only what its
// own calls raised. Each signal alone and both, for a replacing save and
// one in place.
TEST_F(Save, ASignalPendingBeforeTheSaveStaysPending) {
  const fs::path p = at("ziel.hof");
  for (const bool in_place : {false, true}) {
    write_file(p, old);
    if (in_place) fs::create_hard_link(p, at("zweiter-name.hof"));
    for (const std::vector<int>& raised : {std::vector<int>{SIGXFSZ}, {SIGPIPE}, {SIGXFSZ, SIGPIPE}}) {
      const std::string result = in_child([&] {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : raised) sigaddset(&held, sig);
        ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
        for (const int sig : raised) ::raise(sig);
        std::string r = try_save(p, neu);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        for (const int sig : raised) r += sigismember(&pending, sig) == 1 ? " kept" : " taken";
        return r;
      });
      EXPECT_EQ(result, raised.size() == 1 ? "saved kept" : "saved kept kept") << in_place << raised.size();
    }
    if (in_place) fs::remove(at("zweiter-name.hof"));
  }
}

// ---------------------------------------------------------------------------
// Room: an in-place save that cannot finish changes nothing (the file-size
// limit: save_limits_test.cpp).

TEST_F(Save, NoRoomReservedFailsBeforeAnythingChanges) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  fs::create_hard_link(p, at("link.hof"));
  injector seam;
  seam.add(test::fail(call::fallocate, ENOSPC));
  EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(ENOSPC)));
  EXPECT_EQ(seam.fired, 1) << "no room was reserved";
  EXPECT_EQ(read_file(p), old);
}

// Where the file system cannot reserve, the part past the old end is written
// first; a full disk then stops the save while the old content is whole.
TEST_F(Save, WithoutFallocateAFullDiskFailsBeforeAnythingChanges) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  fs::create_hard_link(p, at("link.hof"));
  injector seam;
  seam.add(test::fail(call::fallocate, EOPNOTSUPP).every());
  seam.add(test::fail(call::write, ENOSPC));
  EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(ENOSPC)));
  EXPECT_EQ(read_file(p), old);
}

// A large replacing save wins its room before it writes: a disk too full for
// it stops the save there, with the old file whole and no byte written; a
// file system that cannot reserve room gets the writes as they come. A
// small one reserves nothing.
struct replacing_room_row {
  const char* name;
  int records;
  int err;  // of the reservation; 0 for none
  bool saved;
  int reservations;
};

const replacing_room_row replacing_room_rows[] = {
    {"Reserved", 4000, 0, true, 1},
    {"OnAFullDisk", 4000, ENOSPC, false, 1},
    {"WithoutFallocate", 4000, EOPNOTSUPP, true, 1},
    {"SmallReservesNothing", 10, 0, true, 0},
};

class ReplacingRoom : public Save, public ::testing::WithParamInterface<replacing_room_row> {};

TEST_P(ReplacingRoom, IsWonBeforeTheFirstWrite) {
  const replacing_room_row& r = GetParam();
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  const std::string bytes = records("neu", r.records);
  injector seam;
  int writes_before = -1;
  seam.add(test::before_call(call::fallocate,
                             [&](const std::string&) { writes_before = seam.count(call::write); }));
  if (r.err != 0) seam.add(test::fail(call::fallocate, r.err).every());
  const std::string result = try_save(p, bytes);
  EXPECT_EQ(result, r.saved ? "saved" : test::create_error(p, std::strerror(r.err)));
  EXPECT_EQ(read_file(p), r.saved ? bytes : old);
  EXPECT_EQ(seam.count(call::fallocate), r.reservations);
  if (r.reservations != 0) {
    EXPECT_EQ(writes_before, 0) << "written before the room was won";
  }
  if (!r.saved) {
    EXPECT_EQ(seam.count(call::write), 0);
  }
  EXPECT_EQ(fs::hard_link_count(p), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacingRoom, ::testing::ValuesIn(replacing_room_rows), test::row_name());

// On a small file system of its own: a save that does not fit fails, leaves
// the old records and gives back every block it took.
struct disk_row {
  const char* name;
  const char* mkfs;
};

class FullDisk : public Save, public ::testing::WithParamInterface<disk_row> {};

TEST_P(FullDisk, FailsLeavesTheOldRecordsAndTheSpaceFree) {
  if (!root()) GTEST_SKIP() << "mounting needs root";
  const fs::path img = at("disk.img"), mnt = at("mnt");
  fs::create_directory(mnt);
  const std::string make = "dd if=/dev/zero of='" + img.string() + "' bs=1M count=8 status=none && " +
                           GetParam().mkfs + " -q -F '" + img.string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << GetParam().mkfs << " not available";
  const std::string result = in_child(
      [&]() -> std::string {
        const fs::path p = mnt / "ziel.hof";
        const std::string before = records("alt", 4000);  // 100 kB
        write_file(p, before);
        fs::create_hard_link(p, mnt / "link.hof");
        // Fill the disk up to about 1 MB.
        {
          struct statvfs v {};
          ::statvfs(mnt.c_str(), &v);
          const auto fill = static_cast<std::size_t>(v.f_bavail * v.f_frsize) - (1u << 20);
          write_file(mnt / "voll", std::string(fill, 'v'));
        }
        ::sync();
        struct statvfs v0 {};
        ::statvfs(mnt.c_str(), &v0);
        const std::string message = try_save(p, records("neu", 80000));  // 2 MB
        ::sync();
        struct statvfs v1 {};
        ::statvfs(mnt.c_str(), &v1);
        if (message != test::create_error(p, std::strerror(ENOSPC)))
          return "saved, or another error: " + message;
        if (read_file(p) != before) return "the old records are damaged";
        // What was reserved is given back; ext4 may keep the one block of
        // the extent index that the reservation grew.
        if (v1.f_bfree + 2 < v0.f_bfree) {
          return "blocks free before " + std::to_string(v0.f_bfree) + ", after " + std::to_string(v1.f_bfree);
        }
        tHighscore h;
        h.laden(p);
        return "ok";
      },
      [&] {
        return test::own_mounts() &&
               std::system(
                   ("mount -o loop '" + img.string() + "' '" + mnt.string() + "' 2>/dev/null").c_str()) == 0;
      });
  if (result == "setup failed") GTEST_SKIP() << "this run may not mount";
  EXPECT_EQ(result, "ok");
}

INSTANTIATE_TEST_SUITE_P(Mounted, FullDisk,
                         ::testing::Values(disk_row{"Ext2WithoutFallocate", "mkfs.ext2"},
                                           disk_row{"Ext4", "mkfs.ext4"}),
                         test::row_name());

// ---------------------------------------------------------------------------
// The replacing save: a temporary file that cannot be made is an error, and
// never a reason to write the file in place.

class TempFailure : public Save, public ::testing::WithParamInterface<int> {};

TEST_P(TempFailure, IsAnErrorAndTheOldFileStaysUntouched) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  const ino_t before = inode(p);
  injector seam;
  seam.add(test::fail(call::open, GetParam()).every().when([](const std::string& name, const test::asked& a) {
    return (a.flags & O_TMPFILE) == O_TMPFILE || is_ours(name);
  }));
  EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(GetParam())));
  EXPECT_GE(seam.fired, 1);
  EXPECT_EQ(read_file(p), old);
  EXPECT_EQ(inode(p), before);
  EXPECT_EQ(seam.count(call::write), 0) << "written in place";
}

INSTANTIATE_TEST_SUITE_P(Errno, TempFailure, ::testing::Values(EMFILE, ENOSPC, EIO, EINTR),
                         [](const auto& info) { return std::string(strerrorname_np(info.param)); });

// On a tmpfs without a free inode the temporary file cannot be made, at
// once and again: every save fails, and the old file stays as it was.
TEST_F(Save, WithoutAFreeInodeEverySaveFailsAndTheOldFileStays) {
  if (!root()) GTEST_SKIP() << "mounting needs root";
  const fs::path mnt = at("mnt");
  fs::create_directory(mnt);
  const std::string result = in_child(
      [&]() -> std::string {
        const fs::path p = mnt / "ziel.hof";
        write_file(p, old);
        // Use up the inodes.
        for (int i = 0; i < 100; ++i) {
          const int fd =
              ::open((mnt / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
          if (fd < 0) break;
          ::close(fd);
        }
        const ino_t before = inode(p);
        for (int round = 0; round < 3; ++round) {
          // Without extended attributes: tmpfs counts them against the
          // inodes, which would stop an in-place save all the same.
          injector seam;
          seam.add(test::fail(call::xattr, ENOTSUP).every());
          const std::string r = try_save(p, neu);
          if (r != test::create_error(p, std::strerror(ENOSPC)))
            return "round " + std::to_string(round) + ": " + r;
          if (read_file(p) != old || inode(p) != before) return "the old file changed";
          if (seam.count(call::write) + seam.count(call::fallocate) != 0) return "tried in place";
        }
        return "ok";
      },
      test::own_tmpfs(mnt, "nr_inodes=8,size=1m"));
  if (result == "setup failed") GTEST_SKIP() << "this run may not mount";
  EXPECT_EQ(result, "ok");
}

// With too few free descriptors the save fails with EMFILE, whichever of its
// descriptors it cannot get, and the old file stays.
TEST_F(Save, WithTooFewDescriptorsASaveFailsAndTheOldFileStays) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  const ino_t before = inode(p);
  for (int spare = 0; spare <= 2; ++spare) {
    const std::string result = in_child([&]() -> std::string {
      injector seam;
      // A save and a failing one first, while there are descriptors: the
      // sanitizers check each type that a save and its error meet once, and
      // need a descriptor to do so.
      if (try_save(at("vorher.hof"), neu) != "saved") return "first save failed";
      if (try_save(dir, neu) == "saved") return "a folder saved";
      const int written = seam.count(call::write);
      // The lowest free descriptor, and room for spare more beside it.
      const int lowest = ::open("/", O_RDONLY | O_CLOEXEC);
      ::close(lowest);
      const rlimit l{static_cast<rlim_t>(lowest + spare), static_cast<rlim_t>(lowest + spare)};
      if (::setrlimit(RLIMIT_NOFILE, &l) != 0) return "no limit";
      const std::string r = try_save(p, neu);
      return seam.count(call::write) != written ? r + " (written)" : r;
    });
    EXPECT_EQ(result, test::create_error(p, std::strerror(EMFILE))) << spare << " spare";
    EXPECT_EQ(read_file(p), old);
    EXPECT_EQ(inode(p), before);
  }
}

// A hard-linked file whose own extended attributes leave no room for the
// journal's mark (ext4 keeps them all in one block): the save fails before
// anything changes, naming the cause, never with an ENOSPC that the disk did
// not give. Only a disk that cannot be looked at leaves the ENOSPC as it
// came.
const std::string no_room_for_mark =
    "Neben den erweiterten Attributen der Datei ist kein Platz für die Markierung des Journals";

struct full_attributes_row {
  const char* name;
  int err;
  bool disk_unknown;  // the look at the disk's free blocks fails
  bool names_the_cause;
};

const full_attributes_row full_attributes_rows[] = {
    {"NoSpace", ENOSPC, false, true},
    {"TooBig", E2BIG, false, true},
    {"NoSpaceOnADiskThatCannotBeLookedAt", ENOSPC, true, false},
};

class FullAttributes : public Save, public ::testing::WithParamInterface<full_attributes_row> {};

TEST_P(FullAttributes, FailBeforeAnythingChangesAndSaySo) {
  const full_attributes_row& r = GetParam();
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  fs::create_hard_link(p, at("link.hof"));
  injector seam;
  // The mark's store, after the recovery's look for one (which also tells
  // whether the file can carry one).
  seam.add(test::fail(call::xattr, r.err).at(2).when(test::within<std::string>("hofsave")));
  if (r.disk_unknown) seam.add(test::fail(call::stat, EIO).every().when(test::calling("fstatvfs")));
  EXPECT_EQ(try_save(p, neu),
            test::create_error(p, r.names_the_cause ? no_room_for_mark : std::strerror(r.err)));
  EXPECT_TRUE(read_file(at("link.hof")) == old);
  EXPECT_LT(::getxattr(p.c_str(), "user.hofsave.journal", nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Marks, FullAttributes, ::testing::ValuesIn(full_attributes_rows), test::row_name());

// The same for real, where the file system keeps the attributes in a block
// of 4 KiB (ext4).
TEST_F(Save, AFullAttributeBlockNamesTheCause) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  fs::create_hard_link(p, at("link.hof"));
  const std::string big(4000, 'x');
  if (::setxattr(p.c_str(), "user.gross", big.data(), big.size(), 0) != 0)
    GTEST_SKIP() << "no attribute of 4000 bytes here: " << std::strerror(errno);
  // A mark's size, under its name.
  const std::string probe(61, 'y');
  if (::setxattr(p.c_str(), "user.hofsave.journal", probe.data(), probe.size(), 0) == 0) {
    ::removexattr(p.c_str(), "user.hofsave.journal");
    GTEST_SKIP() << "the attributes here have room for the mark";
  }
  // A list that the mark would carry, refused that way, then as a plain
  // mark: the same.
  for (const std::string& list : {neu, records("neu", 10)}) {
    EXPECT_EQ(try_save(p, list), test::create_error(p, no_room_for_mark)) << list.size() << " bytes";
    EXPECT_TRUE(read_file(at("link.hof")) == old);
  }
}

// ---------------------------------------------------------------------------
// A save given up before it wrote over an old byte gives back all it took:
// the room it reserved or wrote with zeros, and its mark, on every way in
// place.

TEST_F(Detail, AnInPlaceSaveGivenUpGivesBackWhatItTook) {
  for (const bool journal : {true, false}) {
    for (const bool reserve : {true, false}) {
      SCOPED_TRACE(std::string(journal ? "with" : "without") + " a journal, " +
                   (reserve ? "reserved" : "written with zeros"));
      const fs::path p = linked();
      const struct stat before = stat_of(p);
      injector seam;
      if (!journal) without_journal(seam);
      if (!reserve) seam.add(test::fail(call::fallocate, EOPNOTSUPP).every());
      { uhigh::output_file f(p, neu.size() * 4); }
      const struct stat now = stat_of(p);
      EXPECT_EQ(now.st_size, before.st_size);
      EXPECT_LE(now.st_blocks, before.st_blocks) << "reserved blocks kept";
      EXPECT_TRUE(read_file(p) == old);
      EXPECT_FALSE(mark_of(p));
      fs::remove(at("link.hof"));
    }
  }
}

// ---------------------------------------------------------------------------
// Limits and room.

// Without a journal, where the file system cannot reserve, the part past
// the old end is written before the first old byte: the file is at its
// full size before the content is written.
TEST_F(Detail, WithoutAJournalOrFallocateTheRoomIsWonBeforeTheContent) {
  const fs::path p = linked();
  injector seam;
  without_journal(seam);
  seam.add(test::fail(call::fallocate, EOPNOTSUPP).every());
  std::optional<std::uintmax_t> size_at_content;
  seam.add(test::before_call(call::write, [&](const std::string&) {
             size_at_content = fs::file_size(p);
           }).when(test::of_length(neu.size())));
  save(p, neu);
  ASSERT_TRUE(size_at_content) << "the content was not written at once";
  EXPECT_GE(*size_at_content, neu.size()) << "the content came before the room";
  EXPECT_TRUE(read_file(p) == neu);
}

// The same on a small file system of its own, which runs out of room: the
// save fails while the old records are whole.
TEST_F(Detail, WithoutAJournalOrFallocateAFullDiskLeavesTheOldRecords) {
  if (!root()) GTEST_SKIP() << "mounting needs root";
  const fs::path mnt = at("mnt");
  fs::create_directory(mnt);
  const std::string result = in_child(
      [&]() -> std::string {
        const fs::path p = mnt / "ziel.hof";
        const std::string before = records("alt", 4000);  // 100 kB
        write_file(p, before);
        fs::create_hard_link(p, mnt / "link.hof");
        injector seam;
        without_journal(seam);
        seam.add(test::fail(call::fallocate, EOPNOTSUPP).every());
        const std::string r = try_save(p, records("neu", 80000));  // 2 MB
        if (r != test::create_error(p, std::strerror(ENOSPC))) return "saved, or another error: " + r;
        return read_file(p) == before ? "ok" : "the old records are damaged";
      },
      test::own_tmpfs(mnt, "size=1m"));
  if (result == "setup failed") GTEST_SKIP() << "this run may not mount";
  EXPECT_EQ(result, "ok");
}

}  // namespace
