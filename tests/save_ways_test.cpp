// SPDX-License-Identifier: MIT
// Which way a save takes and what each leaves: a file without a journal
// written over and cut, a new file linked in place of a rename, a file in
// a folder that we may not write or a file that we may not read saved in
// place, the replacing save's temporary file (by O_TMPFILE or by name,
// never left), the folder's sync, descriptors closed on exec, paths near
// PATH_MAX, leftovers of other saves, and FIFOs. Faults that only a real
// fault or root would bring come through the seam.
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
using test::mark_of;
using test::read_file;
using test::records;
using test::root;
using test::save;
using test::stat_of;
using test::stranger;
using test::target;
using test::temp_name_length;
using test::try_save;
using test::without_journal;
using test::without_tmpfile;
using test::write_file;

class Save : public test::save_case {};
class Detail : public test::save_case {};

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

// Without the privilege that linking a descriptor takes, an O_TMPFILE is
// linked through its /proc name.
TEST_F(Save, AnOTmpfileIsLinkedThroughProcWithoutThePrivilege) {
  for (const bool existing : {false, true}) {
    const fs::path p = at(existing ? "alt.hof" : "neu.hof");
    if (existing) write_file(p, old);
    injector seam;
    seam.add(test::fail(call::link, ENOENT).every().when([](const std::string&, const test::asked& a) {
      return (a.flags & AT_EMPTY_PATH) != 0;
    }));
    EXPECT_EQ(try_save(p, neu), "saved");
    EXPECT_EQ(read_file(p), neu);
    EXPECT_GE(seam.fired, 1);
  }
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

// Every descriptor that saving and loading open is closed in a child that
// runs another program.
TEST_F(Save, EveryDescriptorIsClosedOnExec) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  fs::create_hard_link(p, at("link.hof"));
  std::vector<std::size_t> flags;
  injector seam;
  seam.add(test::watch(call::open).when([&](const std::string&, const test::asked& a) {
    flags.push_back(static_cast<unsigned>(a.flags));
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
// Leftovers: a save looks for what a killed one left under the target's first
// temporary name, and removes only a regular file of our own there that
// nobody holds. Anything else there stays, unopened unless it is a regular
// file of ours, and the save takes another name and leaves nothing of it.

enum class left { ours, held, fifo, link, anothers };

struct leftover_row {
  const char* name;
  left what;
  bool removed;
};

const leftover_row leftover_rows[] = {
    {"Ours", left::ours, true},  {"HeldByASaveInProgress", left::held, false}, {"Fifo", left::fifo, false},
    {"Link", left::link, false}, {"AnotherUsers", left::anothers, false},
};

TEST_F(Save, ALeftoverUnderTheFirstTemporaryNameGoesOnlyWhereProvablyOurs) {
  const std::string first = ".scores.dat.hofsave-000000000000.tmp";
  // The user's, alike in name, and one of another file's saves.
  const std::vector<std::string> others = {".scores.dat.backup.tmp", ".scores.dat.2024v1.tmp",
                                           ".scores.dat.README.tmp", ".andere.dat.hofsave-000000000000.tmp"};
  for (const leftover_row& row : leftover_rows) {
    for (const bool tmpfile : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (tmpfile ? "" : ", without O_TMPFILE"));
      if (row.what == left::anothers && !root()) continue;
      const fs::path folder = at(std::string(row.name) + (tmpfile ? "" : "-named"));
      fs::create_directory(folder);
      const fs::path p = folder / "scores.dat";
      write_file(p, old);
      for (const std::string& o : others) write_file(folder / o, "des Benutzers");
      int held = -1;
      switch (row.what) {
        case left::ours:
          write_file(folder / first, "von einem abgebrochenen Speichern");
          break;
        case left::held:
          // As a save in progress holds its own: another open file of it
          // has the lock.
          write_file(folder / first, "gehalten");
          held = ::open((folder / first).c_str(), O_RDONLY | O_CLOEXEC);
          ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
          break;
        case left::fifo:
          ASSERT_EQ(::mkfifo((folder / first).c_str(), 0600), 0);
          break;
        case left::link:
          fs::create_symlink("scores.dat", folder / first);
          break;
        case left::anothers:
          write_file(folder / first, "eines anderen");
          ASSERT_EQ(::chown((folder / first).c_str(), stranger, stranger), 0);
          break;
      }
      std::vector<std::string> opened;
      {
        injector seam;
        if (!tmpfile) without_tmpfile(seam);
        // An exclusive creation opens nothing that is there.
        seam.add(test::watch(call::open).when([&](const std::string& name, const test::asked& a) {
          if ((a.flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) opened.push_back(name);
          return false;
        }));
        save(p, neu);
      }
      if (held >= 0) ::close(held);
      EXPECT_EQ(read_file(p), neu);
      std::vector<fs::path> expected(others.begin(), others.end());
      expected.emplace_back("scores.dat");
      if (!row.removed) expected.emplace_back(first);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(test::files_in(folder), expected);
      for (const std::string& o : others) EXPECT_EQ(read_file(folder / o), "des Benutzers") << o;
      if (row.what == left::fifo || row.what == left::link || row.what == left::anothers) {
        EXPECT_EQ(std::count(opened.begin(), opened.end(), first), 0) << "opened";
      }
    }
  }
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

// A file system without locks (ENOLCK, EOPNOTSUPP, EINVAL from the lock):
// a FIFO goes without, for a save and for a load; a regular file never, and
// its load fails with the lock's error rather than read unheld (its save:
// ALockThatFailsIsAnErrorForARegularFile).
class LockRefused : public test::save_case, public ::testing::WithParamInterface<int> {};

TEST_P(LockRefused, APipeGoesWithoutItAndARegularFileFails) {
  const int err = GetParam();
  const std::string small = records("neu", 40);  // within the pipe's buffer
  const fs::path fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // A save to the FIFO, whose reader is there already.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    injector seam;
    seam.add(test::fail(call::lock, err).every());
    EXPECT_EQ(try_save(fifo, small), "saved");
    EXPECT_GE(seam.fired, 1) << "no lock was tried";
    std::string received(small.size() + 1, '\0');
    const ssize_t n = ::read(reader, received.data(), received.size());
    ::close(reader);
    EXPECT_EQ(n, static_cast<ssize_t>(small.size()));
  }
  {
    // A load from the FIFO, whose writer is there already.
    const int keep_open = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, small.data(), small.size()), static_cast<ssize_t>(small.size()));
    ::close(writer);
    injector seam;
    seam.add(test::fail(call::lock, err).every());
    tHighscore h;
    EXPECT_NO_THROW(h.laden(fifo));
    EXPECT_EQ(h.size(), 40u);
    ::close(keep_open);
  }
  {
    // A load of a regular file.
    const fs::path p = at("ziel.hof");
    write_file(p, old);
    injector seam;
    seam.add(test::fail(call::lock, err).every());
    tHighscore h;
    EXPECT_THROW_MSG(h.laden(p), uhigh::file_error, test::open_error(p, std::strerror(err)));
  }
}

INSTANTIATE_TEST_SUITE_P(Errno, LockRefused, ::testing::Values(ENOLCK, EOPNOTSUPP, EINVAL),
                         [](const auto& info) { return std::string(strerrorname_np(info.param)); });

// A save is told its size before it writes (the room, the limit and the
// journal are reckoned from it): on every way a write beyond it is refused
// before a byte of it is written, with the same error, and the old records
// stay (or no file is made).
class MoreThanAnnounced : public test::save_case, public ::testing::WithParamInterface<target> {};

TEST_P(MoreThanAnnounced, IsRefusedAndTheOldRecordsStay) {
  const target t = GetParam();
  const fs::path p = test::make_target(dir, t, old);
  injector seam;
  test::send_its_way(seam, t);
  std::string result = "saved";
  try {
    uhigh::output_file f(p, fewer.size());
    f.write(fewer + test::record("zuviel", 1));
    f.commit();
  } catch (const uhigh::file_error& e) {
    result = e.what();
  }
  EXPECT_EQ(result, test::create_error(p, std::strerror(EINVAL)));
  if (t == target::new_file) {
    EXPECT_FALSE(fs::exists(p));
  } else {
    EXPECT_TRUE(read_file(p) == old);
  }
  // The target, its second name where it has one, and nothing else.
  std::size_t names = t == target::new_file ? 0 : 1;
  if (test::in_place(t)) ++names;
  EXPECT_EQ(test::files_in(dir).size(), names) << "a temporary file left";
  for (const auto& made : seam.calls) {
    EXPECT_FALSE(made.what == call::write && made.len == fewer.size() + test::record_size)
        << "written before it was refused";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, MoreThanAnnounced, ::testing::ValuesIn(test::every_target),
                         [](const auto& info) { return std::string(test::name_of(info.param)); });

// ---------------------------------------------------------------------------
// Without a journal the file is written from the start and cut to the new
// content: a shorter list leaves no old records after its own.

TEST_F(Detail, WithoutAJournalAShorterSaveLeavesNoOldRecordsBehind) {
  const fs::path p = linked();
  injector seam;
  without_journal(seam);
  save(p, fewer);
  EXPECT_TRUE(read_file(p) == fewer);
  EXPECT_TRUE(read_file(at("link.hof")) == fewer);
}

// ---------------------------------------------------------------------------
// The replacing save's temporary file.

// Where renaming without replacing is not known to the file system, a new
// file gets its name by a link, and the temporary name goes.
TEST_F(Detail, ANewFileLinkedInPlaceOfARenameLeavesNoTemporaryName) {
  const fs::path p = at("neu.hof");
  injector seam;
  without_tmpfile(seam);
  seam.add(test::fail(call::rename, EINVAL).every());
  save(p, neu);
  EXPECT_GE(seam.fired, 1);
  EXPECT_TRUE(read_file(p) == neu);
  EXPECT_EQ(test::files_in(dir), std::vector<fs::path>{"neu.hof"});
}

// A save given up before its commit (the caller failed) leaves no
// temporary file and the old content as it was.
TEST_F(Detail, ASaveGivenUpBeforeItsCommitLeavesNoTemporaryFile) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    const fs::path p = at(existing ? "alt.hof" : "neu.hof");
    if (existing) write_file(p, old);
    injector seam;
    without_tmpfile(seam);
    {
      uhigh::output_file f(p, neu.size());
      f.write({neu.data(), 2500});
    }
    for (const fs::path& name : test::files_in(dir)) EXPECT_FALSE(is_ours(name)) << name;
    if (existing) {
      EXPECT_TRUE(read_file(p) == old);
    } else {
      EXPECT_FALSE(fs::exists(p));
    }
    fs::remove(p);
  }
}

// ---------------------------------------------------------------------------
// Run by an unprivileged user.

// A file in a folder that we may enter but not write: saved in place, since
// no temporary file can be made beside it.
TEST_F(Detail, AFileInAFolderWeMayNotWriteIsSavedInPlace) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path folder = at("zu"), p = folder / "ziel.hof";
  fs::create_directory(folder);
  write_file(p, old);
  ASSERT_EQ(::chown(p.c_str(), test::nobody, test::nogroup), 0);
  ASSERT_EQ(::chown(folder.c_str(), test::nobody, test::nogroup), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const ino_t before = stat_of(p).st_ino;
  EXPECT_EQ(in_child([&] { return try_save(p, neu); }, test::drop_privileges), "saved");
  EXPECT_EQ(stat_of(p).st_ino, before);
  EXPECT_TRUE(read_file(p) == neu);
}

// A file that we may write but not read carries no journal, which would be
// read back: it is written in place without one.
TEST_F(Detail, AFileWeMayNotReadIsSavedWithoutAJournal) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path folder = at("zu"), p = folder / "ziel.hof";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0755));
  write_file(p, old);
  ASSERT_EQ(::chown(p.c_str(), stranger, stranger), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0622), 0);
  EXPECT_EQ(in_child([&] { return try_save(p, fewer); }, test::drop_privileges), "saved");
  EXPECT_TRUE(read_file(p) == fewer);
  EXPECT_FALSE(mark_of(p));
}

// Where the file cannot be opened again for reading as well (no /proc), the
// descriptor that the save has is only for writing: no journal, which would
// be read back.
TEST_F(Detail, AFileThatCannotBeOpenedForReadingIsSavedWithoutAJournal) {
  const fs::path p = linked();
  injector seam;
  seam.add(test::fail(call::open, ENOENT).every().when([](const std::string& name, const test::asked&) {
    return name.rfind("/proc/self/fd/", 0) == 0;
  }));
  // The open of the name for reading and writing, too.
  seam.add(test::fail(call::open, EACCES).every().when([&](const std::string& name, const test::asked& a) {
    return name == p.filename() && (a.flags & O_ACCMODE) == O_RDWR;
  }));
  EXPECT_EQ(try_save(p, fewer), "saved");
  EXPECT_GE(seam.fired, 1);
  EXPECT_TRUE(read_file(p) == fewer);
  EXPECT_FALSE(mark_of(p));
}

}  // namespace
