// SPDX-License-Identifier: MIT
// What a save keeps of the file besides its records: the owner, group and
// mode of a replacing file (or the file kept in place where they would not
// be its equal), its flags, its extended attributes, the set-user-ID and
// set-group-ID bits and file capabilities, for the owner and for root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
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
using test::mode_of;
using test::read_file;
using test::records;
using test::root;
using test::save;
using test::stat_of;
using test::stranger;
using test::target;
using test::try_save;
using test::without_tmpfile;
using test::write_file;

class Save : public test::save_case {};
class Detail : public test::save_case {};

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

// An immutable or append-only file (chattr +i, +a) can be neither replaced
// nor written over: the save refuses it before it writes a byte or makes a
// temporary file, on either way, and the file keeps its records and flags.
struct fixed_row {
  const char* name;
  int flag;
  target t;
};

const fixed_row fixed_rows[] = {
    {"AppendOnly", FS_APPEND_FL, target::plain},
    {"AppendOnlyHardLinked", FS_APPEND_FL, target::hard_link},
    {"Immutable", FS_IMMUTABLE_FL, target::plain},
    {"ImmutableHardLinked", FS_IMMUTABLE_FL, target::hard_link},
};

class FixedFlags : public test::save_case, public ::testing::WithParamInterface<fixed_row> {
 protected:
  // Sets or clears the row's flag on p; false where the file system or the
  // user cannot.
  bool set_flag(const fs::path& p, bool on) const {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | GetParam().flag : flags & ~GetParam().flag;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return done;
  }
  void TearDown() override {
    if (flagged) set_flag(*flagged, false);
    test::save_case::TearDown();
  }
  std::optional<fs::path> flagged;
};

TEST_P(FixedFlags, AreRefusedBeforeAnythingIsWritten) {
  const fixed_row& r = GetParam();
  if (!root()) GTEST_SKIP() << "setting the flags needs CAP_LINUX_IMMUTABLE";
  const fs::path p = test::make_target(dir, r.t, old);
  if (!set_flag(p, true)) GTEST_SKIP() << "no such file flags here";
  flagged = p;
  std::string result;
  {
    injector seam;
    result = try_save(p, neu);
    EXPECT_EQ(seam.count(call::write), 0) << "written before it was refused";
    EXPECT_EQ(seam.count(call::link) + seam.count(call::rename), 0) << "a temporary file was placed";
  }
  EXPECT_EQ(result, test::create_error(p, std::strerror(EPERM)));
  EXPECT_TRUE(read_file(p) == old);
  EXPECT_EQ(test::files_in(dir).size(), test::in_place(r.t) ? 2u : 1u) << "a temporary file is left";
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  EXPECT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
  ::close(fd);
  EXPECT_NE(flags & r.flag, 0) << "the flag was taken away";
}

// The flag set after the save opened the file (the open, which the kernel
// refuses for writing on a flagged file, has passed): the save's own look at
// the flags refuses it still. Written through the open descriptor, an
// append-only file would otherwise be overwritten in place.
TEST_P(FixedFlags, SetAfterTheOpenAreRefusedBeforeAnythingIsWritten) {
  const fixed_row& r = GetParam();
  if (!root()) GTEST_SKIP() << "setting the flags needs CAP_LINUX_IMMUTABLE";
  const fs::path p = test::make_target(dir, r.t, old);
  if (!set_flag(p, true) || !set_flag(p, false)) GTEST_SKIP() << "no such file flags here";
  std::string result;
  {
    injector seam;
    seam.add(test::before_call(call::flags, [&](const std::string&) {
               if (set_flag(p, true)) flagged = p;
             }).when(test::calling("FS_IOC_GETFLAGS")));
    result = try_save(p, neu);
    EXPECT_TRUE(flagged) << "the save never looked at the flags";
    EXPECT_EQ(seam.count(call::write), 0) << "written before it was refused";
    EXPECT_EQ(seam.count(call::link) + seam.count(call::rename), 0) << "a temporary file was placed";
  }
  EXPECT_EQ(result, test::create_error(p, std::strerror(EPERM)));
  EXPECT_TRUE(read_file(p) == old);
}

INSTANTIATE_TEST_SUITE_P(Chattr, FixedFlags, ::testing::ValuesIn(fixed_rows), test::row_name{});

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

// The owner, group or mode that the system refuses to give the new file is
// a fact about it, not a fault: the file is saved in place and keeps them.
struct refused_row {
  const char* name;
  int err;
  bool strangers;  // a file of another owner, so that the owner call is fchown's; else fchmod's
};

const refused_row refused_rows[] = {
    {"ModeEperm", EPERM, false},
    {"ModeEacces", EACCES, false},
    {"OwnerEperm", EPERM, true},
    {"OwnerEacces", EACCES, true},
};

class OwnerRefused : public Detail, public ::testing::WithParamInterface<refused_row> {};

TEST_P(OwnerRefused, TheFileIsSavedInPlace) {
  const refused_row& r = GetParam();
  if (r.strangers && !root()) GTEST_SKIP() << "a file of another owner needs root";
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  if (r.strangers) {
    ASSERT_EQ(::chown(p.c_str(), stranger, stranger), 0);
  }
  const struct stat before = stat_of(p);
  injector seam;
  seam.add(test::fail(call::owner, r.err));
  EXPECT_EQ(try_save(p, neu), "saved");
  EXPECT_EQ(seam.fired, 1);
  const struct stat now = stat_of(p);
  EXPECT_EQ(now.st_ino, before.st_ino) << "replaced by a file that is not the old one's equal";
  EXPECT_EQ(now.st_uid, before.st_uid);
  EXPECT_EQ(now.st_mode, before.st_mode);
  EXPECT_TRUE(read_file(p) == neu);
}

INSTANTIATE_TEST_SUITE_P(Errno, OwnerRefused, ::testing::ValuesIn(refused_rows), test::row_name());

// An extended attribute that the new file got of its own (an ACL inherited
// from the folder's default) is not the old file's: it is removed.
TEST_F(Detail, AnAttributeThatOnlyTheNewFileHasIsRemoved) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  const ino_t before = stat_of(p).st_ino;
  injector seam;
  without_tmpfile(seam);
  // The temporary file, once it is held, gets an attribute of its own.
  bool given = false;
  seam.add(test::before_call(call::lock, [&](const std::string&) {
             for (const fs::path& name : test::files_in(dir)) {
               if (is_ours(name)) given = ::setxattr((dir / name).c_str(), "user.geerbt", "1", 1, 0) == 0;
             }
           }).every());
  save(p, neu);
  if (!given) GTEST_SKIP() << "no user attributes here";
  EXPECT_NE(stat_of(p).st_ino, before) << "not replaced";
  EXPECT_LT(::getxattr(p.c_str(), "user.geerbt", nullptr, 0), 0) << "the attribute stayed";
  EXPECT_TRUE(read_file(p) == neu);
}

// As root the new file is given the old one's owner and group, whichever of
// them differs, and its whole mode: replaced, it loses nothing.
struct kept_row {
  const char* name;
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

const kept_row kept_rows[] = {
    {"OnlyTheGroupDiffers", 0, stranger, 0644},
    {"OnlyTheOwnerDiffers", stranger, 0, 0644},
    {"SetUserId", 0, 0, 04755},
    {"SetGroupId", 0, stranger, 02755},
    {"BothSetIdBits", stranger, stranger, 06755},
    {"Sticky", 0, 0, 01644},
};

class ReplacedAsRoot : public Detail, public ::testing::WithParamInterface<kept_row> {};

TEST_P(ReplacedAsRoot, KeepsTheOwnerGroupAndMode) {
  const kept_row& r = GetParam();
  if (!root()) GTEST_SKIP() << "another owner and the set-id bits of a replaced file need root";
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  ASSERT_EQ(::chown(p.c_str(), r.uid, r.gid), 0);
  ASSERT_EQ(::chmod(p.c_str(), r.mode), 0);
  const ino_t before = stat_of(p).st_ino;
  save(p, neu);
  const struct stat st = stat_of(p);
  EXPECT_NE(st.st_ino, before) << "saved in place";
  EXPECT_EQ(st.st_uid, r.uid);
  EXPECT_EQ(st.st_gid, r.gid);
  EXPECT_EQ(st.st_mode & 07777, r.mode);
  EXPECT_TRUE(read_file(p) == neu);
}

INSTANTIATE_TEST_SUITE_P(Owner, ReplacedAsRoot, ::testing::ValuesIn(kept_rows), test::row_name());

// chattr flags that cannot be copied keep the file in place; an error in
// copying them is an error, with the old file untouched.
struct flags_row {
  const char* name;
  int err;
  bool saved;
};

const flags_row flags_rows[] = {
    {"NotPermitted", EPERM, true},
    {"NotSupported", EOPNOTSUPP, true},
    {"IoError", EIO, false},
};

class FlagsNotCopied : public Detail, public ::testing::WithParamInterface<flags_row> {};

TEST_P(FlagsNotCopied, KeepTheFileInPlaceOrFail) {
  const flags_row& r = GetParam();
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_NODUMP_FL;
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    if (!set) GTEST_SKIP() << "this file system has no file flags";
  }
  const ino_t before = stat_of(p).st_ino;
  injector seam;
  seam.add(test::fail(call::flags, r.err).every().when(test::calling("FS_IOC_SETFLAGS")));
  const std::string result = try_save(p, neu);
  EXPECT_GE(seam.fired, 1);
  EXPECT_EQ(stat_of(p).st_ino, before);
  if (r.saved) {
    EXPECT_EQ(result, "saved");
    EXPECT_TRUE(read_file(p) == neu);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    EXPECT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    ::close(fd);
    EXPECT_NE(flags & FS_NODUMP_FL, 0) << "the flag was lost";
  } else {
    EXPECT_EQ(result, test::create_error(p, std::strerror(r.err)));
    EXPECT_TRUE(read_file(p) == old);
  }
}

INSTANTIATE_TEST_SUITE_P(Errno, FlagsNotCopied, ::testing::ValuesIn(flags_rows), test::row_name());

// ---------------------------------------------------------------------------
// The set-user-ID and set-group-ID bits of a file that its owner, not root,
// saves in place: each of them is given back after the writes took it, and
// a failure to give it back is reported.

class OwnersSetIdBits : public Detail, public ::testing::WithParamInterface<mode_t> {
 protected:
  // A file of nobody's with the mode, hard-linked, in a folder of nobody's.
  fs::path nobodys(mode_t mode) {
    const std::optional<fs::path> p = test::nobodys_linked_file(at("spiel"), old, mode);
    EXPECT_TRUE(p) << "the file could not be made nobody's";
    return p.value_or(at("spiel") / "ziel.hof");
  }
};

TEST_P(OwnersSetIdBits, AreKeptInPlace) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path p = nobodys(GetParam());
  EXPECT_EQ(in_child([&] { return try_save(p, neu); }, test::drop_privileges), "saved");
  EXPECT_EQ(stat_of(p).st_mode & 07777, GetParam());
  EXPECT_TRUE(read_file(p) == neu);
}

TEST_P(OwnersSetIdBits, ThatCannotBeGivenBackAreAnError) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path p = nobodys(GetParam());
  const std::string result = in_child(
      [&] {
        injector seam;
        seam.add(test::fail(call::owner, EIO).every());
        const std::string r = try_save(p, neu);
        return seam.fired == 1 ? r : r + " (" + std::to_string(seam.fired) + " owner calls)";
      },
      test::drop_privileges);
  EXPECT_EQ(result, test::create_error(p, std::strerror(EIO)));
  // The content was complete before the bits: it is the new one.
  EXPECT_TRUE(read_file(p) == neu);
}

// The mode that the writes left cannot be looked at: the bits are given
// back all the same.
TEST_P(OwnersSetIdBits, AreKeptWhereTheModeCannotBeLookedAt) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path p = nobodys(GetParam());
  const std::string result = in_child(
      [&] {
        injector seam;
        // Every stat once the file is cut to its new content.
        seam.add(test::fail(call::stat, EIO).every().when([&](const std::string&, const test::asked&) {
          return seam.count(call::truncate) > 0;
        }));
        const std::string r = try_save(p, neu);
        return seam.fired == 0 ? r + " (no stat failed)" : r;
      },
      test::drop_privileges);
  EXPECT_EQ(result, "saved");
  EXPECT_EQ(stat_of(p).st_mode & 07777, GetParam());
  EXPECT_TRUE(read_file(p) == neu);
}

// A chmod that another made while the save wrote stays: the bits are given
// back only to a mode that is the old one without them, never over a mode
// that someone changed meanwhile.
TEST_P(OwnersSetIdBits, AreNotGivenBackOverAChmodMadeMeanwhile) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path p = nobodys(GetParam());
  const std::string result = in_child(
      [&] {
        injector seam;
        // Once the file is cut to its new content, before the bits are
        // looked at again.
        seam.add(
            test::before_call(call::stat, [&](const std::string&) {
              ::chmod(p.c_str(), 0640);
            }).when([&](const std::string&, const test::asked&) { return seam.count(call::truncate) > 0; }));
        const std::string r = try_save(p, neu);
        return seam.fired == 0 ? r + " (no stat after the cut)" : r;
      },
      test::drop_privileges);
  EXPECT_EQ(result, "saved");
  EXPECT_EQ(stat_of(p).st_mode & 07777, 0640u) << std::oct << (stat_of(p).st_mode & 07777);
  EXPECT_TRUE(read_file(p) == neu);
}

INSTANTIATE_TEST_SUITE_P(Mode, OwnersSetIdBits, ::testing::Values(04755, 02755, 06755),
                         [](const auto& info) { return "Mode0" + std::to_string(info.param >> 9) + "755"; });

// ---------------------------------------------------------------------------
// The set-user-ID and set-group-ID bits survive every way of saving, for the
// file's owner and for root. The kernel takes them away at the first write
// of a user without CAP_FSETID.

struct set_id_row {
  const char* name;
  target t;
  unsigned mode;
  bool as_owner;            // an unprivileged owner; else root saves a file of its own
  bool sync_fails = false;  // the sync after the new records are written fails
};

const set_id_row set_id_rows[] = {
    {"ReplacedByTheOwner", target::plain, 06755, true},
    {"ReplacedByTheOwnerSetUid", target::plain, 04755, true},
    {"ReplacedByTheOwnerSetGid", target::plain, 02755, true},
    {"ReplacedByRoot", target::plain, 06755, false},
    {"InPlaceWithAJournalByTheOwner", target::hard_link, 06755, true},
    {"InPlaceWithoutAJournalByTheOwner", target::no_journal, 06755, true},
    {"InPlaceWithoutAJournalByRoot", target::no_journal, 06755, false},
    {"AFailedInPlaceSaveByTheOwner", target::hard_link, 06755, true, true},
};

class SetIdBits : public test::TempDir, public ::testing::WithParamInterface<set_id_row> {};

TEST_P(SetIdBits, SurviveTheSave) {
  const set_id_row& row = GetParam();
  if (!root()) GTEST_SKIP() << "a file of another user and a child that drops to that user need root";
  const fs::path folder = dir / "spiel";
  fs::create_directory(folder);
  const std::string old = records("alt", 300), neu = records("neu", 500);
  const fs::path p = test::make_target(folder, row.t, old);
  if (row.as_owner) {
    ASSERT_EQ(::chown(folder.c_str(), test::nobody, test::nogroup), 0);
    ASSERT_EQ(::chown(p.c_str(), test::nobody, test::nogroup), 0);
  }
  ASSERT_EQ(::chmod(p.c_str(), row.mode), 0);
  const ino_t before = inode(p);
  const std::string result = in_child(
      [&] {
        injector seam;
        test::send_its_way(seam, row.t);
        bool written = false;
        if (row.sync_fails) {
          seam.add(test::before_call(call::write, [&](const std::string&) { written = true; })
                       .every()
                       .when(test::of_length(neu.size())));
          seam.add(test::fail(call::fsync, EIO).when([&](const std::string&, const test::asked&) {
            return written;
          }));
        }
        return try_save(p, neu);
      },
      [&] { return !row.as_owner || test::drop_privileges(); });
  if (row.sync_fails) {
    EXPECT_EQ(result, test::create_error(p, std::strerror(EIO)));
    EXPECT_EQ(read_file(p), old);
  } else {
    EXPECT_EQ(result, "saved");
    EXPECT_EQ(read_file(p), neu);
  }
  EXPECT_EQ(inode(p) != before, !test::in_place(row.t)) << "the save went another way";
  EXPECT_EQ(mode_of(p), row.mode) << std::oct << mode_of(p);
}

INSTANTIATE_TEST_SUITE_P(Ways, SetIdBits, ::testing::ValuesIn(set_id_rows), test::row_name{});

// A set-group-ID file whose owner is not in its group: the kernel takes the
// bit away at the owner's first write and lets only root set it back, so
// the owner's save refuses before it writes, on either way, and the file
// keeps its bit and its records.
class SetGroupIdOfAGroupNotTheOwners : public test::TempDir, public ::testing::WithParamInterface<bool> {};

TEST_P(SetGroupIdOfAGroupNotTheOwners, IsRefusedBeforeTheWrite) {
  if (!root()) GTEST_SKIP() << "a file of another user and a child that drops to that user need root";
  constexpr gid_t not_the_owners = 3000;
  const fs::path folder = dir / "spiel";
  fs::create_directory(folder);
  const fs::path p = folder / "ziel.hof";
  const std::string old = records("alt", 30);
  write_file(p, old);
  if (GetParam()) fs::create_hard_link(p, folder / "link.hof");
  ASSERT_EQ(::chown(folder.c_str(), test::nobody, test::nogroup), 0);
  ASSERT_EQ(::chown(p.c_str(), test::nobody, not_the_owners), 0);
  ASSERT_EQ(::chmod(p.c_str(), 02664), 0);
  const std::string result = in_child([&] { return try_save(p, records("neu", 50)); }, test::drop_privileges);
  EXPECT_EQ(result, test::create_error(p, std::strerror(EPERM)));
  EXPECT_EQ(mode_of(p), 02664u) << std::oct << mode_of(p);
  EXPECT_EQ(read_file(p), old);
}

INSTANTIATE_TEST_SUITE_P(Ways, SetGroupIdOfAGroupNotTheOwners, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "InPlace" : "Replaced"); });

// File capabilities (security.capability) of an executable, which every
// write takes away: root's save gives them back on either way; the owner, who may not set
// them, gets an error, with the new records complete.
struct capability_row {
  const char* name;
  bool by_root;
  bool hard_link;
};

const capability_row capability_rows[] = {
    {"ReplacedByRoot", true, false},
    {"InPlaceByRoot", true, true},
    {"InPlaceByTheOwner", false, true},
    {"ReplacedByTheOwner", false, false},
};

class Capabilities : public test::TempDir, public ::testing::WithParamInterface<capability_row> {};

std::string capability(const fs::path& p) {
  std::string v(64, '\0');
  const ssize_t n = ::getxattr(p.c_str(), "security.capability", v.data(), v.size());
  v.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  return v;
}

TEST_P(Capabilities, AreKeptOrTheSaveSaysSo) {
  const capability_row& row = GetParam();
  if (!root()) GTEST_SKIP() << "setting file capabilities needs root";
  const fs::path folder = dir / "spiel";
  fs::create_directory(folder);
  const fs::path p = folder / "ziel.hof";
  write_file(p, records("alt", 30));
  // Capabilities act when a file is run: an executable's.
  ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  if (row.hard_link) fs::create_hard_link(p, folder / "link.hof");
  if (!row.by_root) {
    ASSERT_EQ(::chown(folder.c_str(), test::nobody, test::nogroup), 0);
    ASSERT_EQ(::chown(p.c_str(), test::nobody, test::nogroup), 0);
  }
  // Version 2: effective, with CAP_NET_BIND_SERVICE permitted.
  std::string cap(20, '\0');
  const std::uint32_t words[] = {0x02000001u, 1u << 10, 0, 0, 0};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t b = 0; b < 4; ++b) cap[4 * i + b] = static_cast<char>(words[i] >> (8 * b));
  }
  if (::setxattr(p.c_str(), "security.capability", cap.data(), cap.size(), 0) != 0)
    GTEST_SKIP() << "no file capabilities here: " << std::strerror(errno);
  const std::string neu = records("neu", 50);
  const std::string result =
      in_child([&] { return try_save(p, neu); }, [&] { return row.by_root || test::drop_privileges(); });
  EXPECT_EQ(read_file(p), neu);
  if (row.by_root) {
    EXPECT_EQ(result, "saved");
    EXPECT_EQ(capability(p), cap);
  } else {
    EXPECT_EQ(result, test::create_error(p, std::strerror(EPERM)));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, Capabilities, ::testing::ValuesIn(capability_rows), test::row_name{});

}  // namespace
