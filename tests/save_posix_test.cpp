// SPDX-License-Identifier: MIT
// Saving on POSIX systems, where the targets, the races and the limits are
// made on purpose: limits and room, the replacing save's temporary file,
// leftovers, links, modes and flags, long paths, pipes. Rows that need root
// (other owners, links of other users, mounts) are skipped without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "file/file_stream.h"
#include "records.h"
#include "save_seam.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::call;
using test::in_child;
using test::injector;
using test::inode;
using test::PrintTo;
using test::read_file;
using test::records;
using test::root;
using test::save;
using test::try_save;
using test::without_tmpfile;
using test::write_file;

constexpr uid_t stranger = 12345;

// ".<name>.hofsave-" and twelve random characters and ".tmp", for a name of
// up to 32 bytes.
constexpr std::size_t temp_name_length = 1 + 32 + 9 + 12 + 4;

bool is_ours(const std::string& name) { return name.find(".hofsave-") != std::string::npos; }

class Save : public test::TempDir {
 protected:
  fs::path at(const std::string& name) const { return dir / name; }
  const std::string old = records("alt", 300);
  const std::string neu = records("neu", 2000);
};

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
  seam.add(test::fail(call::open, GetParam()).every().when([](const std::string& name, std::size_t flags) {
    return (flags & O_TMPFILE) == O_TMPFILE || is_ours(name);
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

// Without O_TMPFILE the temporary file has a name: created 0600, then given
// the target's mode; a new file comes into being complete.
TEST_F(Save, WithoutTmpfileANamedTemporaryFileIsCreatedPrivate) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    const fs::path p = at(existing ? "alt.hof" : "neu.hof");
    if (existing) {
      write_file(p, old);
      fs::permissions(p, fs::perms(0644));
    }
    std::vector<unsigned> modes;
    injector seam;
    without_tmpfile(seam);
    // The first call after the temporary file is created is its lock.
    seam.add(test::before_call(call::lock, [&](const std::string&) {
               for (const auto& e : fs::directory_iterator(dir)) {
                 struct stat st {};
                 if (is_ours(e.path().filename()) && ::lstat(e.path().c_str(), &st) == 0)
                   modes.push_back(st.st_mode & 07777);
               }
             }).every());
    save(p, neu);
    EXPECT_EQ(read_file(p), neu);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.front(), 0600u);
    if (existing) {
      EXPECT_EQ(fs::status(p).permissions(), fs::perms(0644));
    } else {
      // The mode that creating it with 0666 gives.
      const std::string status = read_file("/proc/self/status");
      const auto at = status.find("Umask:");
      ASSERT_NE(at, std::string::npos);
      const auto mask = static_cast<unsigned>(std::stoul(status.substr(at + 6), nullptr, 8));
      EXPECT_EQ(static_cast<unsigned>(fs::status(p).permissions()), 0666u & ~mask);
    }
  }
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(is_ours(e.path().filename())) << e.path();
}

// A temporary name that another process takes first is never opened: the
// save takes another.
TEST_F(Save, ATemporaryNameTakenMeanwhileIsLeftAlone) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  std::string taken;
  injector seam;
  without_tmpfile(seam);
  seam.add(test::before_call(call::open, [&](const std::string& name) {
             taken = name;
             write_file(dir / name, "fremd");
           }).when([](const std::string& name, std::size_t) { return is_ours(name); }));
  save(p, neu);
  EXPECT_EQ(read_file(p), neu);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(read_file(dir / taken), "fremd");
}

// A new file never replaces one that another process created meanwhile.
TEST_F(Save, ANewFileNeverReplacesOneCreatedMeanwhile) {
  for (const bool tmpfile : {true, false}) {
    SCOPED_TRACE(tmpfile ? "O_TMPFILE" : "a named temporary file");
    const fs::path p = at(tmpfile ? "a.hof" : "b.hof");
    injector seam;
    if (!tmpfile) without_tmpfile(seam);
    const auto create = [&](const std::string&) { write_file(p, "fremd"); };
    const auto named_p = [&](const std::string& name, std::size_t) { return name == p.filename(); };
    seam.add(test::before_call(tmpfile ? call::link : call::rename, create).when(named_p));
    EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(EEXIST)));
    EXPECT_EQ(read_file(p), "fremd");
  }
}

// Without the privilege that linking a descriptor takes, an O_TMPFILE is
// linked through its /proc name.
TEST_F(Save, AnOTmpfileIsLinkedThroughProcWithoutThePrivilege) {
  for (const bool existing : {false, true}) {
    const fs::path p = at(existing ? "alt.hof" : "neu.hof");
    if (existing) write_file(p, old);
    injector seam;
    seam.add(test::fail(call::link, ENOENT).every().when([](const std::string&, std::size_t flags) {
      return (flags & AT_EMPTY_PATH) != 0;
    }));
    EXPECT_EQ(try_save(p, neu), "saved");
    EXPECT_EQ(read_file(p), neu);
    EXPECT_GE(seam.fired, 1);
  }
}

// The file that the rule looked at must still be the one the name gives when
// the new one takes its place; another one put there meanwhile stays.
TEST_F(Save, AFileSwappedInBeforeTheRenameStays) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  write_file(at("anderer.hof"), "anderer");
  injector seam;
  seam.add(test::before_call(call::fsync, [&](const std::string&) { fs::rename(at("anderer.hof"), p); }));
  EXPECT_NE(try_save(p, neu), "saved");
  EXPECT_EQ(read_file(p), "anderer");
}

// Another save replaces the file between our open and our lock: the file
// that we then hold is no longer the one the name gives (it may have no
// name left at all, or only others), so the facts are gathered again, from
// the file that the name now gives, and the save reaches that name.
class ReplacedBeforeTheLock : public Save, public ::testing::WithParamInterface<int> {};

TEST_P(ReplacedBeforeTheLock, IsSavedThroughTheNameAgain) {
  const int other_names = GetParam();
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  for (int k = 0; k < other_names; ++k) fs::create_hard_link(p, at("name" + std::to_string(k) + ".hof"));
  write_file(at("anderer.hof"), records("anderer", 7));
  injector seam;
  seam.add(test::before_call(call::lock, [&](const std::string&) { fs::rename(at("anderer.hof"), p); }));
  EXPECT_EQ(try_save(p, neu), "saved");
  EXPECT_EQ(seam.fired, 1);
  EXPECT_TRUE(read_file(p) == neu);
  for (int k = 0; k < other_names; ++k)
    EXPECT_TRUE(read_file(at("name" + std::to_string(k) + ".hof")) == old);
}

INSTANTIATE_TEST_SUITE_P(Names, ReplacedBeforeTheLock, ::testing::Values(0, 2), [](const auto& info) {
  return info.param == 0 ? std::string("NoNameLeft") : std::string("OtherNamesLeft");
});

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
  // The mark's store, after two looks at it: the recovery's, and whether
  // the file can carry one.
  seam.add(test::fail(call::xattr, r.err).at(3).when(test::within<std::string>("hofsave")));
  if (r.disk_unknown)
    seam.add(test::fail(call::stat, EIO).every().when(test::within<std::string>("fstatvfs")));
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
  EXPECT_EQ(try_save(p, neu), test::create_error(p, no_room_for_mark));
  EXPECT_TRUE(read_file(at("link.hof")) == old);
}

// A folder whose sync fails is reported: the caller cannot count on the new
// name surviving a crash.
TEST_F(Save, TheFoldersFailingSyncIsReported) {
  const fs::path p = at("neu.hof");
  injector seam;
  seam.add(test::fail(call::fsync, EIO).at(2));
  EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(EIO)));
  EXPECT_EQ(seam.fired, 1);
}

// A file system without extended attributes has none to lose: its files are
// replaced.
TEST_F(Save, AFileSystemWithoutExtendedAttributesIsReplaced) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  const ino_t before = inode(p);
  injector seam;
  seam.add(test::fail(call::xattr, ENOTSUP).every());
  save(p, neu);
  EXPECT_EQ(read_file(p), neu);
  EXPECT_NE(inode(p), before) << "written in place";
}

// Owner, group and mode go to the new file; as root the save replaces a
// file of another user too.
TEST_F(Save, TheReplacingFileGetsTheOwnerGroupAndMode) {
  if (!root()) GTEST_SKIP() << "a file of another owner needs root";
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  ASSERT_EQ(::chown(p.c_str(), stranger, stranger), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0604), 0);
  const ino_t before = inode(p);
  save(p, neu);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before);
  EXPECT_EQ(st.st_uid, stranger);
  EXPECT_EQ(st.st_gid, stranger);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// On a file system that takes a mode without keeping it, the new file would
// lose it: the save is made in place instead.
TEST_F(Save, AModeThatDoesNotStickIsKeptInPlace) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  ASSERT_EQ(::chmod(p.c_str(), 0604), 0);
  const ino_t before = inode(p);
  injector seam;
  seam.add(test::fail(call::owner, uhigh::sys::pretend).every());
  save(p, neu);
  EXPECT_EQ(inode(p), before) << "replaced by a file of another mode";
  EXPECT_EQ(fs::status(p).permissions(), fs::perms(0604));
  EXPECT_EQ(read_file(p), neu);
}

// chattr flags go to the new file.
TEST_F(Save, FileFlagsAreKept) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 || errno == ENOTTY, true);
  flags |= FS_NODUMP_FL | FS_NOATIME_FL;
  const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  if (!set) GTEST_SKIP() << "this file system has no file flags";
  save(p, neu);
  const int again = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  int now = 0;
  ASSERT_EQ(::ioctl(again, FS_IOC_GETFLAGS, &now), 0);
  ::close(again);
  EXPECT_EQ(now & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
  EXPECT_EQ(read_file(p), neu);
}

// An owner's in-place write keeps the set-user-ID and set-group-ID bits,
// which the kernel takes away at the first write.
TEST_F(Save, InPlaceTheSetIdBitsAreKept) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const std::optional<fs::path> made = test::nobodys_linked_file(at("spiel"), old, 06755);
  ASSERT_TRUE(made) << "the file could not be made nobody's";
  const fs::path p = *made;
  EXPECT_EQ(in_child([&] { return try_save(p, neu); }, test::drop_privileges), "saved");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 06755u);
  EXPECT_EQ(read_file(p), neu);
}

// Every descriptor that saving and loading open is closed in a child that
// runs another program.
TEST_F(Save, EveryDescriptorIsClosedOnExec) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  fs::create_hard_link(p, at("link.hof"));
  std::vector<std::size_t> flags;
  injector seam;
  seam.add(test::watch(call::open).when([&](const std::string&, std::size_t f) {
    flags.push_back(f);
    return false;
  }));
  save(at("neu.hof"), neu);  // a new file
  save(at("neu.hof"), old);  // replaced
  save(p, neu);              // in place
  tHighscore h;
  h.laden(p);
  ASSERT_GE(flags.size(), 5u);
  for (const std::size_t f : flags) EXPECT_NE(f & O_CLOEXEC, 0u) << std::hex << f;
}

// Where the kernel cannot copy within the file, the journal's content is
// copied through a buffer.
TEST_F(Save, TheJournalIsCopiedWithoutCopyFileRange) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  fs::create_hard_link(p, at("link.hof"));
  injector seam;
  seam.add(test::fail(call::write, EOPNOTSUPP).every().when(test::named<std::string>("copy_file_range")));
  save(p, neu);
  EXPECT_EQ(seam.fired, 1);
  EXPECT_EQ(read_file(p), neu);
  EXPECT_EQ(read_file(at("link.hof")), neu);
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

// A path as long as the system allows is saved again and again: the
// temporary file's name is taken relative to the folder.
TEST_F(Save, APathNearPathMaxIsSavedAgain) {
  // A short name in a deep folder: the path is one byte short of the limit,
  // and a temporary name beside it would be longer.
  fs::path folder = dir;
  const std::string part(200, 'o');
  while (folder.native().size() + part.size() + 1 < PATH_MAX - 30) folder /= part;
  folder /= std::string(PATH_MAX - 30 - folder.native().size() - 1, 'o');
  fs::create_directories(folder);
  const std::string name(PATH_MAX - 2 - folder.native().size() - 1, 'n');
  ASSERT_LT(name.size(), temp_name_length);
  const fs::path p = folder / name;
  ASSERT_LT(p.native().size(), std::size_t{PATH_MAX});
  ASSERT_LE(name.size(), std::size_t{NAME_MAX});
  for (int round = 0; round < 3; ++round) {
    for (const bool tmpfile : {true, false}) {
      injector seam;
      if (!tmpfile) without_tmpfile(seam);
      EXPECT_EQ(try_save(p, round % 2 ? old : neu), "saved") << "round " << round;
      EXPECT_EQ(read_file(p), round % 2 ? old : neu);
    }
  }
}

// ---------------------------------------------------------------------------
// Leftovers: only a regular file of our own mark and owner that nobody holds.

TEST_F(Save, LeftoversThatAreNotProvablyOursStay) {
  const fs::path p = at("scores.dat");
  write_file(p, old);
  const std::vector<std::string> users = {".scores.dat.backup.tmp", ".scores.dat.2024v1.tmp",
                                          ".scores.dat.README.tmp"};
  for (const std::string& u : users) write_file(at(u), "des Benutzers");
  // Our mark, but no regular file of ours.
  const std::string fifo = ".scores.dat.hofsave-aaaaaaaaaaaa.tmp";
  const std::string link = ".scores.dat.hofsave-bbbbbbbbbbbb.tmp";
  const std::string foreign = ".scores.dat.hofsave-cccccccccccc.tmp";
  const std::string ours = ".scores.dat.hofsave-dddddddddddd.tmp";
  ASSERT_EQ(::mkfifo(at(fifo).c_str(), 0600), 0);
  fs::create_symlink("scores.dat", at(link));
  write_file(at(foreign), "eines anderen");
  const bool chowned = root() && ::chown(at(foreign).c_str(), stranger, stranger) == 0;
  write_file(at(ours), "von einem abgebrochenen Speichern");

  std::vector<std::string> opened;
  injector seam;
  seam.add(test::watch(call::open).when([&](const std::string& name, std::size_t) {
    opened.push_back(name);
    return false;
  }));
  save(p, neu);
  for (const std::string& u : users) EXPECT_EQ(read_file(at(u)), "des Benutzers") << u;
  EXPECT_TRUE(fs::is_fifo(at(fifo)));
  EXPECT_TRUE(fs::is_symlink(at(link)));
  EXPECT_EQ(read_file(p), neu);
  if (chowned) {
    EXPECT_EQ(read_file(at(foreign)), "eines anderen");
  }
  EXPECT_FALSE(fs::exists(at(ours)));
  for (const std::string& name : opened) {
    EXPECT_NE(name, fifo);
    EXPECT_NE(name, link);
    if (chowned) {
      EXPECT_NE(name, foreign);
    }
  }
}

// ---------------------------------------------------------------------------
// Links: followed only where the kernel's protected_symlinks rule would,
// whatever the system is set to; never to create a file in a shared folder.

struct link_row {
  const char* name;
  mode_t folder_mode;
  uid_t folder_owner;  // 0: ours
  uid_t link_owner;
  bool dangling;
  bool followed;
};

const link_row link_rows[] = {
    {"StrangersLinkInStickyFolder", 01777, 0, stranger, false, false},
    {"StrangersDanglingLinkInStickyFolder", 01777, 0, stranger, true, false},
    {"OurLinkInStickyFolder", 01777, 0, 0, false, true},
    {"FolderOwnersLinkInStickyFolder", 01777, stranger, stranger, false, true},
    {"OurDanglingLinkInStickyFolder", 01777, 0, 0, true, false},
    {"OurDanglingLinkInSharedFolder", 0777, 0, 0, true, false},
    {"OurDanglingLinkInOurFolder", 0755, 0, 0, true, true},
    {"StrangersLinkInOpenFolder", 0777, 0, stranger, false, true},
    // Sticky, but others may not write in it: the kernel's rule does not
    // apply.
    {"StrangersLinkInStickyFolderOthersMayNotWrite", 01775, 0, stranger, false, true},
    // Others than us may create a file there: the group, or the folder's
    // owner.
    {"OurDanglingLinkInGroupWritableFolder", 0775, 0, 0, true, false},
    {"OurDanglingLinkInAStrangersFolder", 0755, stranger, 0, true, false},
};

class Links : public Save, public ::testing::WithParamInterface<link_row> {};

TEST_P(Links, AreFollowedOnlyWhereTheKernelWould) {
  const link_row& r = GetParam();
  if (!root()) GTEST_SKIP() << "links and folders of another user need root";
  const fs::path shared = at("geteilt"), elsewhere = at("anderswo");
  fs::create_directory(shared);
  fs::create_directory(elsewhere);
  ASSERT_EQ(::chown(shared.c_str(), r.folder_owner, r.folder_owner), 0);
  ASSERT_EQ(::chmod(shared.c_str(), r.folder_mode), 0);
  const fs::path victim = elsewhere / "opfer";
  if (!r.dangling) write_file(victim, old);
  const fs::path p = shared / "scores.dat";
  fs::create_symlink(victim, p);
  ASSERT_EQ(::lchown(p.c_str(), r.link_owner, r.link_owner), 0);

  const std::string result = try_save(p, neu);
  if (r.followed) {
    EXPECT_EQ(result, "saved");
    EXPECT_EQ(read_file(victim), neu);
  } else {
    EXPECT_EQ(result, test::create_error(p, std::strerror(EACCES)));
    if (r.dangling) {
      EXPECT_FALSE(fs::exists(victim));
    } else {
      EXPECT_EQ(read_file(victim), old);
    }
  }
  EXPECT_TRUE(fs::is_symlink(p));
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()),
            r.dangling && !r.followed ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Planted, Links, ::testing::ValuesIn(link_rows), test::row_name());

// Every link on the way, not only the first: chains of links, links as
// folders of the path, in sticky folders everyone may write, owned by root
// or by the follower. The victim, who owns the file, saves or loads as an
// unprivileged user; the stranger planted some of the links.

enum class who : unsigned char { victim, stranger, root };

struct planted {
  const char* name;  // in the sticky folder
  who owner;
  const char* target;  // "@" stands for the victim's folder
};

struct chain_row {
  const char* name;
  who folder_owner;
  std::vector<planted> links;
  const char* path;  // in the sticky folder
  bool loads;        // else it saves
  bool followed;
};

const chain_row chain_rows[] = {
    {"TwoLinksTheSecondAStrangers",
     who::root,
     {{"v1", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     false,
     false},
    {"TwoLinksBothOurs",
     who::root,
     {{"v1", who::victim, "v2"}, {"v2", who::victim, "@/ziel"}},
     "v1",
     false,
     true},
    {"ThreeLinksTheThirdAStrangers",
     who::root,
     {{"v1", who::victim, "v2"}, {"v2", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     false,
     false},
    {"ThreeLinksOursAndTheFolderOwners",
     who::root,
     {{"v1", who::victim, "r2"}, {"r2", who::root, "v3"}, {"v3", who::victim, "@/ziel"}},
     "v1",
     false,
     true},
    {"AStrangersLinkAsAFolder", who::root, {{"d", who::stranger, "@"}}, "d/ziel", false, false},
    {"OurLinkAsAFolder", who::root, {{"d", who::victim, "@"}}, "d/ziel", false, true},
    {"ALinkToAStrangersLinkToAFolder",
     who::root,
     {{"d1", who::victim, "d2"}, {"d2", who::stranger, "@"}},
     "d1/ziel",
     false,
     false},
    {"ALinkToOurLinkToAFolder",
     who::root,
     {{"d1", who::victim, "d2"}, {"d2", who::victim, "@"}},
     "d1/ziel",
     false,
     true},
    {"TheFollowersFolderAStrangersSecondLink",
     who::victim,
     {{"v1", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     false,
     false},
    {"AStrangersFolderItsOwnersSecondLink",
     who::stranger,
     {{"v1", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     false,
     true},
    {"LoadThroughTwoLinksTheSecondAStrangers",
     who::root,
     {{"v1", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     true,
     false},
    {"LoadThroughAStrangersLinkAsAFolder", who::root, {{"d", who::stranger, "@"}}, "d/ziel", true, false},
    {"LoadThroughOurLinkToOurLinkToAFolder",
     who::root,
     {{"d1", who::victim, "d2"}, {"d2", who::victim, "@"}},
     "d1/ziel",
     true,
     true},
};

uid_t uid_of(who w) { return w == who::victim ? test::nobody : w == who::stranger ? stranger : 0; }

class LinkChains : public Save, public ::testing::WithParamInterface<chain_row> {};

TEST_P(LinkChains, AreFollowedOnlyWhereTheKernelWouldFollowEachLink) {
  const chain_row& r = GetParam();
  if (!root()) GTEST_SKIP() << "links and folders of other users need root";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const fs::path sticky = at("geteilt"), victims = at("opfer");
  fs::create_directory(sticky);
  fs::create_directory(victims);
  ASSERT_EQ(::chown(sticky.c_str(), uid_of(r.folder_owner), uid_of(r.folder_owner)), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chown(victims.c_str(), test::nobody, test::nogroup), 0);
  const fs::path file = victims / "ziel";
  write_file(file, old);
  ASSERT_EQ(::chown(file.c_str(), test::nobody, test::nogroup), 0);
  for (const planted& l : r.links) {
    std::string target = l.target;
    if (target.front() == '@') target = victims.string() + target.substr(1);
    const fs::path link = sticky / l.name;
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), uid_of(l.owner), uid_of(l.owner)), 0);
  }
  const fs::path p = sticky / r.path;
  const std::string result = in_child(
      [&] {
        if (!r.loads) return try_save(p, neu);
        tHighscore h;
        h.laden(p);
        return std::to_string(h.size()) + " entries";
      },
      test::drop_privileges);
  if (r.followed) {
    EXPECT_EQ(result, r.loads ? "300 entries" : "saved");
    EXPECT_TRUE(read_file(file) == (r.loads ? old : neu));
  } else {
    EXPECT_EQ(result, r.loads ? test::open_error(p, std::strerror(EACCES))
                              : test::create_error(p, std::strerror(EACCES)));
    EXPECT_TRUE(read_file(file) == old);
  }
}

INSTANTIATE_TEST_SUITE_P(Planted, LinkChains, ::testing::ValuesIn(chain_rows), test::row_name());

// A kernel without openat2 (or a filter that forbids it): the first open of
// a save (its folder's) and of a load (the file's) fails so, and the path is
// walked one component at a time instead.
TEST_F(Save, WithoutOpenat2ThePathIsWalked) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  for (const int err : {ENOSYS, EPERM}) {
    {
      injector seam;
      seam.add(test::fail(call::open, err));
      EXPECT_EQ(try_save(p, neu), "saved");
      EXPECT_EQ(seam.fired, 1);
    }
    EXPECT_TRUE(read_file(p) == neu);
    injector seam;
    seam.add(test::fail(call::open, err));
    tHighscore h;
    h.laden(p);
    EXPECT_EQ(h.size(), 2000u);
    write_file(p, old);
  }
}

// A link put in the file's place just before it is opened is judged as a
// link, not written through as the file it replaced.
TEST_F(Save, ALinkSwappedInBeforeTheOpenIsJudgedAsALink) {
  if (!root()) GTEST_SKIP() << "a link of another user needs root";
  const fs::path shared = at("geteilt");
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path victim = at("opfer"), p = shared / "scores.dat";
  write_file(victim, old);
  write_file(p, old);
  injector seam;
  seam.add(test::before_call(call::open, [&](const std::string&) {
             fs::remove(p);
             fs::create_symlink(victim, p);
             (void)!::lchown(p.c_str(), stranger, stranger);
           }).when(test::named<std::string>("scores.dat")));
  EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(EACCES)));
  EXPECT_EQ(read_file(victim), old);
}

// ---------------------------------------------------------------------------
// Pipes: written blocking, and without SIGPIPE reaching the caller.

TEST_F(Save, AFifoWithASlowReaderGetsEverything) {
  const fs::path p = at("fifo");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string big = records("neu", 80000);  // 2 MB, far beyond the pipe's buffer
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::fcntl(fd, F_SETFL, 0);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  });
  EXPECT_EQ(try_save(p, big), "saved");
  reader.join();
  EXPECT_EQ(received.size(), big.size());
  EXPECT_TRUE(received == big);
}

TEST_F(Save, AFifoWhoseReaderLeavesEarlyIsAnErrorNotASignal) {
  const fs::path p = at("fifo");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  const std::string big = records("neu", 80000);
  const std::string result = in_child([&]() -> std::string {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "no reader";
    std::thread reader([fd] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::close(fd);
    });
    const std::string r = try_save(p, big);
    reader.join();
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    return sigismember(&pending, SIGPIPE) ? r + " (SIGPIPE pending)" : r;
  });
  EXPECT_EQ(result, test::create_error(p, std::strerror(EPIPE)));
}

// A file system without locks: a pipe or a device goes without, a regular
// file never.
TEST_F(Save, ALockThatFailsIsAnErrorForARegularFile) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  for (const int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    injector seam;
    seam.add(test::fail(call::lock, err));
    EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(err)));
    EXPECT_EQ(read_file(p), old);
  }
}

}  // namespace
