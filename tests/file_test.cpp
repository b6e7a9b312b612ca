// SPDX-License-Identifier: MIT
// The file form of the list: records, round trips, errors and saves to every
// kind of thing a path can name.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "child.h"
#endif
#include "expect.h"
#include "file/file_stream.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::header;
using test::PrintTo;
using test::read_file;
using test::record;
using test::record_size;
using test::write_file;

std::string bytes_of(const tHighscore& h, const fs::path& p) {
  h.speichern(p);
  return read_file(p);
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// n records, each of its own: "s<i>" with i points.
std::string numbered(int n) {
  std::string b;
  for (int i = 0; i < n; ++i) test::put_record(b, "s" + std::to_string(i), i);
  return b;
}

// n records of random bytes, the same on every run: a length byte of 0 to
// 20, any name and tail bytes (NULs and bytes above 0x7F among them) and any
// points, negative ones included.
std::string random_records(int n) {
  std::mt19937 random(20240105);
  std::uniform_int_distribution<int> any_byte(0, 255), any_length(0, 20);
  std::string b(static_cast<std::size_t>(n) * record_size, '\0');
  for (std::size_t at = 0; at < b.size(); ++at) {
    b[at] = static_cast<char>(at % record_size == 0 ? any_length(random) : any_byte(random));
  }
  return b;
}

using test::files_in;

class File : public test::TempDir {
 protected:
  fs::path path(const char* name) const { return dir / name; }

  // A list of ten loaded from a file, "name<i>" with 10*i points, i = 1..10.
  std::string ten_records() const {
    std::string b;
    for (int i = 1; i <= 10; ++i) b += record("name" + std::to_string(i), 10 * i);
    return b;
  }
};

// Bytes to load, from a file or a pipe, and the whole records they hold.
struct Run {
  const char* name;
  std::string bytes;
  std::size_t records;
};

class FileSize : public File, public ::testing::WithParamInterface<Run> {};

// Loaded into a list that had an entry, and saved again: the whole records,
// byte for byte.
TEST_P(FileSize, LoadsWholeRecordsAndIgnoresTheTail) {
  write_file(path("in"), GetParam().bytes);
  tHighscore h;
  h.dazu(1, u"alt");
  h.laden(path("in"));
  EXPECT_EQ(bytes_of(h, path("out")), GetParam().bytes.substr(0, record_size * GetParam().records));
}

INSTANTIATE_TEST_SUITE_P(
    Records, FileSize,
    ::testing::Values(Run{"Empty", "", 0}, Run{"ShortOfOneRecord", std::string(24, 'x'), 0},
                      Run{"TwoAndATail", record("Anna", 50) + record("Bob", 30) + "0123456789", 2},
                      Run{"Ten", repeat(record("Zehn", 10), 10), 10},
                      // More than one block of the save's buffer: a save that
                      // wrote the whole buffer for the last, partial block
                      // would write stale records.
                      Run{"MoreThanOneBlock", numbered(41000), 41000},
                      // Every byte of a record lands in its own entry: in a
                      // file of one block, whose records are read into the
                      // end of the list's room and turned there, the last
                      // ones too, and in a larger one, read through a
                      // buffer, its last block of a single record.
                      Run{"RandomBytesOfOneBlock", random_records(40960) + "tail", 40960},
                      Run{"RandomBytesOfABlockAndOneRecord", random_records(40961) + "tail", 40961}),
    test::row_name());

// Every record lands in its own entry whatever its bytes, a length byte
// above 20 held to 20, at every count around the ends of a load's runs: the
// first entry and the last two are made one by one, those between several
// at once where the processor can (each reaching past its own entry); a
// file larger than a block goes through the buffer in such runs too.
class EveryRecord : public File, public ::testing::WithParamInterface<int> {};

TEST_P(EveryRecord, LandsInItsEntry) {
  const int n = GetParam();
  // Length bytes of 0 to 24, so that most are kept as they are and a few
  // held; any other bytes.
  std::mt19937 random(static_cast<unsigned>(n));
  std::uniform_int_distribution<int> any_byte(0, 255), any_length(0, 24);
  std::string bytes(static_cast<std::size_t>(n) * record_size, '\0');
  for (std::size_t at = 0; at < bytes.size(); ++at)
    bytes[at] = static_cast<char>(at % record_size == 0 ? any_length(random) : any_byte(random));
  write_file(path("in"), bytes);
  tHighscore h;
  h.laden(path("in"));
  ASSERT_EQ(h.size(), static_cast<std::size_t>(n));
  std::string expected = bytes;
  for (std::size_t at = 0; at < expected.size(); at += record_size) {
    expected[at] = static_cast<char>(std::min<unsigned char>(static_cast<unsigned char>(expected[at]), 20));
  }
  const std::string saved = bytes_of(h, path("out"));
  ASSERT_EQ(saved.size(), expected.size());
  for (std::size_t at = 0; at < expected.size(); at += record_size) {
    ASSERT_EQ(saved.substr(at, record_size), expected.substr(at, record_size))
        << "record " << at / record_size;
  }
}

INSTANTIATE_TEST_SUITE_P(Loaded, EveryRecord,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 9, 40959, 40960, 40961, 40962, 40963, 40964,
                                           81925));

TEST_F(File, KeepsTheRecordsOrderAndRanksItReversed) {
  write_file(path("in"), record("Anna", 50) + record("Bob", 30));
  tHighscore h;
  h.laden(path("in"));
  EXPECT_EQ(h.ausgeben(), header + u"Platz 1: Bob : 30\r\nPlatz 2: Anna : 50\r\n");
}

TEST_F(File, TenEntriesRoundTripByteForByteWithTheirTails) {
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
  // Ten long names, then the two lowest replaced by shorter ones: the tails
  // of the long names stay in the bytes after the new names.
  tHighscore h;
  for (int i = 1; i <= 10; ++i) h.dazu(i, u"Langer Name Nummer " + std::u16string(1, u'A' + i));
  h.dazu(20, u"Bo");
  h.dazu(30, u"Ärger €");
  std::string expected;
  for (int i = 3; i <= 10; ++i) {
    expected += record("Langer Name Nummer " + std::string(1, static_cast<char>('A' + i)), i);
  }
  // "Ärger €" in code page 1252.
  expected += record("Bo", 20, "nger Name Nummer B") + record("\xC4rger \x80", 30, "Name Nummer C");
  const std::string saved = bytes_of(h, path("zehn"));
  ASSERT_EQ(saved.size(), 10 * record_size);
  EXPECT_EQ(saved, expected);

  tHighscore back;
  back.laden(path("zehn"));
  EXPECT_EQ(back.ausgeben(), h.ausgeben());
  EXPECT_EQ(bytes_of(back, path("wieder")), saved);
}

TEST_F(File, MoreThanTenRecordsLoadWholeAndTheListStaysFull) {
  std::string b;
  for (int i = 1; i <= 12; ++i) b += record("s" + std::to_string(i), i);
  write_file(path("in"), b);
  tHighscore h;
  h.laden(path("in"));
  h.dazu(100, u"neu");  // replaces the lowest, 1
  h.dazu(0, u"nie");    // beats nothing
  const std::string saved = bytes_of(h, path("out"));
  EXPECT_EQ(saved, b.substr(record_size) + record("neu", 100));
}

TEST_F(File, ALoadedShortFileIntoAFullListIsReplacedNotGrown) {
  tHighscore h;
  for (int i = 1; i <= 11; ++i) h.dazu(i, u"x");  // now full
  write_file(path("in"), record("a", 5) + record("b", 7));
  h.laden(path("in"));
  h.dazu(6, u"c");  // replaces a
  h.dazu(9, u"d");  // replaces c
  EXPECT_EQ(bytes_of(h, path("out")), record("b", 7) + record("d", 9));

  // An empty file leaves a full list that stays empty.
  write_file(path("leer"), "");
  h.laden(path("leer"));
  h.dazu(1000, u"e");
  EXPECT_EQ(h.ausgeben(), header);
}

TEST_F(File, ALengthByteAboveTwentyLoadsAsTwentyBytes) {
  for (const int length : {21, 200, 255}) {
    SCOPED_TRACE(length);
    write_file(path("in"), record("ABCDEFGHIJKLMNOPQRST", 1, "", length));
    tHighscore h;
    h.laden(path("in"));
    EXPECT_EQ(h.ausgeben(), header + u"Platz 1: ABCDEFGHIJKLMNOPQRST : 1\r\n");
    EXPECT_EQ(bytes_of(h, path("out")), record("ABCDEFGHIJKLMNOPQRST", 1));
  }
}

// ---------------------------------------------------------------------------
// Errors. The failures of each kind, with the system's reasons, are in
// file_platform_test.cpp; here are those that need more than a path.

TEST_F(File, ARelativePathIsCompletedAgainstTheCurrentFolder) {
  const auto old = fs::current_path();
  fs::current_path(dir);
  tHighscore h;
  EXPECT_THROW_MSG(h.laden("a/../fehlt"), uhigh::file_open_error,
                   test::open_error(dir / "fehlt", expect::text(expect::missing_file)));
  fs::current_path(old);
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// What only POSIX systems can show: holders in other processes, limits on
// file size and memory, owners, permissions, links, pipes and devices.

using test::drop_privileges;
using test::in_child;
using test::nobody;
using test::nogroup;

TEST_F(File, AFileHeldByAnotherProcessFailsToLoadAndToSave) {
  const fs::path p = path("besetzt");
  const std::string old = ten_records();
  write_file(p, old);
  std::optional<test::child_holder> there(std::in_place, p, false);

  tHighscore h;
  h.dazu(1, u"eins");
  EXPECT_THROW_MSG(h.laden(p), uhigh::file_open_error, test::open_error(p, expect::text(expect::in_use)));
  EXPECT_THROW_MSG(h.speichern(p), uhigh::file_create_error,
                   test::create_error(p, expect::text(expect::in_use)));
  EXPECT_EQ(h.ausgeben(), header + u"Platz 1: eins : 1\r\n");

  there.reset();
  EXPECT_EQ(read_file(p), old);
  h.laden(p);  // free again
  EXPECT_EQ(bytes_of(h, p), old);
}

// ---------------------------------------------------------------------------
// Saving replaces a file only as a whole.

// Killed at any moment, a save leaves the old file or the new one, complete;
// what a killed save leaves behind, the next one removes.
TEST_F(File, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  const fs::path p = path("ziel");
  tHighscore a, b;
  write_file(path("a"), repeat(record("aaaa", 1), 200000));
  write_file(path("b"), repeat(record("bbbbbbbb", 2), 200000));
  a.laden(path("a"));
  b.laden(path("b"));
  const std::string old = read_file(path("a")), neu = read_file(path("b"));
  fs::remove(path("a"));
  fs::remove(path("b"));
  write_file(p, old);

  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed());
  for (int round = 0; round < 30; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) {
        b.speichern(p);
        a.speichern(p);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    const std::string now = read_file(p);
    EXPECT_TRUE(now == old || now == neu) << "round " << round << ": " << now.size() << " bytes";
  }
  a.speichern(p);
  EXPECT_EQ(files_in(dir), std::vector<fs::path>{"ziel"}) << "a temporary file is left";
}

// The temporary file that a killed save left under the target's first
// temporary name is removed by the next save; a file of the user's that
// merely looks alike, and another file's leftover, are not.
TEST_F(File, ASaveRemovesTheLeftoverOfAKilledSave) {
  write_file(path(".ziel.hof.hofsave-000000000000.tmp"), "von einem abgebrochenen Speichern");
  write_file(path(".ziel.hof.sicherung"), "des Benutzers");
  write_file(path(".andere.hof.hofsave-000000000000.tmp"), "einer anderen Datei");
  tHighscore h;
  h.dazu(1, u"x");
  h.speichern(path("ziel.hof"));
  EXPECT_EQ(files_in(dir), (std::vector<fs::path>{".andere.hof.hofsave-000000000000.tmp",
                                                  ".ziel.hof.sicherung", "ziel.hof"}));
}

// New files get the mode that the kernel gives them from the umask, however
// many threads create files meanwhile: nothing changes the umask, not even
// for a moment.
TEST_F(File, NewFilesKeepToTheUmaskWhileOtherThreadsCreateFiles) {
  const mode_t old = ::umask(077);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      tHighscore h;
      h.dazu(1, u"x");
      for (int i = 0; !stop; ++i) h.speichern(dir / ("s" + std::to_string(t) + "-" + std::to_string(i)));
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i)
      ::close(::open((dir / ("c" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0666));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (auto& t : threads) t.join();
  ::umask(old);

  int wider = 0, files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st;
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    ++files;
    if ((st.st_mode & 077) != 0) ++wider;
  }
  EXPECT_EQ(wider, 0) << "of " << files << " files";
}

// ---------------------------------------------------------------------------
// Every kind of thing the path can name stays what it was and gets the new
// records; only a plain file of ours is replaced.

enum class kind {
  new_file,
  regular,
  symlink,
  dangling_link,
  hard_link,
  fifo,
  device,
  xattr,
  foreign_owner,
  locked_folder,
  new_file_of_another_user,
  bind_mounted
};

struct Target {
  const char* name;
  kind k;
};

const Target targets[] = {
    {"NewFile", kind::new_file},
    {"RegularFile", kind::regular},
    {"SymbolicLink", kind::symlink},
    {"DanglingSymbolicLink", kind::dangling_link},
    {"HardLink", kind::hard_link},
    {"FifoWithAReader", kind::fifo},
    {"CharacterDevice", kind::device},
    {"ExtendedAttributes", kind::xattr},
    {"FileOfAnotherOwner", kind::foreign_owner},
    {"FolderWeMayNotWrite", kind::locked_folder},
    {"NewFileOfAnUnprivilegedUser", kind::new_file_of_another_user},
    // A file mounted on its own cannot be renamed over: written in place.
    {"BindMountedFile", kind::bind_mounted},
};

class Targets : public File, public ::testing::WithParamInterface<Target> {};

TEST_P(Targets, StayWhatTheyWereAndGetTheNewRecords) {
  const kind k = GetParam().k;
  const bool as_root = ::geteuid() == 0;
  if ((k == kind::device || k == kind::foreign_owner || k == kind::locked_folder ||
       k == kind::new_file_of_another_user || k == kind::bind_mounted) &&
      !as_root) {
    GTEST_SKIP() << "needs root: to make a device node, or a file of another owner and a child that drops to "
                    "another user";
  }
  tHighscore h;
  std::string expected;
  for (int i = 1; i <= 10; ++i) {
    h.dazu(10 * i, u"n" + std::u16string(1, u'0' + i % 10));
    expected += record("n" + std::to_string(i % 10), 10 * i);
  }
  // Longer than the new records, which must not leave old ones behind them.
  const std::string old = repeat(record("alt", 1), 20);
  fs::path p = path("da.hof");
  const fs::path ziel = path("ziel");
  std::thread reader;
  std::string received;

  switch (k) {
    case kind::new_file:
      break;
    case kind::new_file_of_another_user:
      fs::create_directory(path("frei"));
      fs::permissions(path("frei"), fs::perms::all);
      p = path("frei") / "da.hof";
      break;
    case kind::bind_mounted:
      // The file that is mounted on da.hof, in the child's own view of the
      // mounts.
      write_file(ziel, old);
      write_file(p, "darunter");
      break;
    case kind::regular:
      write_file(p, old);
      ::chmod(p.c_str(), 0640);
      break;
    case kind::symlink:
      write_file(ziel, old);
      fs::create_symlink("ziel", p);
      break;
    case kind::dangling_link:
      fs::create_symlink("ziel", p);
      break;
    case kind::hard_link:
      write_file(ziel, old);
      fs::create_hard_link(ziel, p);
      break;
    case kind::fifo: {
      ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
      // Open before the save, which finds no reader otherwise; then wait for
      // the writer and read to its end.
      const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      reader = std::thread([fd, &received] {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) == 1) {
          ::fcntl(fd, F_SETFL, 0);
          char buf[4096];
          for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            received.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
      });
      break;
    }
    case kind::device:
      ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      break;
    case kind::xattr:
      write_file(p, old);
      if (::setxattr(p.c_str(), "user.hof", "wert", 4, 0) != 0) GTEST_SKIP() << "no extended attributes here";
      break;
    case kind::foreign_owner:
      // In a folder that everyone may write, a file of root's that everyone
      // may write: saved by another user.
      fs::create_directory(path("frei"));
      fs::permissions(path("frei"), fs::perms::all);
      p = path("frei") / "da.hof";
      write_file(p, old);
      fs::permissions(p, fs::perms(0666));
      break;
    case kind::locked_folder:
      // The shared score file: root's, writable by the players' group, in a
      // folder that they may not write.
      fs::create_directory(path("zu"));
      fs::permissions(path("zu"), fs::perms(0755));
      p = path("zu") / "da.hof";
      write_file(p, old);
      ASSERT_EQ(::chown(p.c_str(), 0, nogroup), 0);
      fs::permissions(p, fs::perms(0664));
      break;
  }
  struct stat before {};
  ::lstat(p.c_str(), &before);

  if (k == kind::foreign_owner || k == kind::locked_folder || k == kind::new_file_of_another_user) {
    EXPECT_EQ(in_child(
                  [&] {
                    h.speichern(p);
                    return std::string("saved");
                  },
                  drop_privileges),
              "saved");
  } else if (k == kind::bind_mounted) {
    const std::string result = in_child(
        [&] {
          h.speichern(p);
          return std::string("saved");
        },
        [&] {
          return test::own_mounts() && ::mount(ziel.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) == 0;
        });
    if (result == "setup failed") GTEST_SKIP() << "this run may not mount";
    EXPECT_EQ(result, "saved");
  } else {
    EXPECT_NO_THROW(h.speichern(p));
  }
  if (reader.joinable()) reader.join();

  struct stat after {};
  ASSERT_EQ(::lstat(p.c_str(), &after), 0);
  const bool is_new = k == kind::new_file || k == kind::new_file_of_another_user;
  EXPECT_EQ(after.st_mode & S_IFMT, is_new ? S_IFREG : before.st_mode & S_IFMT) << "another kind of file";
  switch (k) {
    case kind::new_file:
      EXPECT_EQ(read_file(p), expected);
      break;
    case kind::new_file_of_another_user:
      EXPECT_EQ(read_file(p), expected);
      EXPECT_EQ(after.st_uid, nobody);
      break;
    case kind::bind_mounted:
      EXPECT_EQ(read_file(ziel), expected);
      EXPECT_EQ(read_file(p), "darunter");
      break;
    case kind::regular:
      EXPECT_EQ(read_file(p), expected);
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      break;
    case kind::symlink:
    case kind::dangling_link:
      EXPECT_EQ(fs::read_symlink(p), "ziel");
      EXPECT_EQ(read_file(ziel), expected);
      break;
    case kind::hard_link:
      EXPECT_EQ(after.st_nlink, 2u);
      EXPECT_TRUE(fs::equivalent(p, ziel));
      EXPECT_EQ(read_file(ziel), expected);
      break;
    case kind::fifo:
      EXPECT_EQ(received, expected);
      break;
    case kind::device:
      EXPECT_EQ(after.st_rdev, makedev(1, 3));
      break;
    case kind::xattr: {
      char value[16] = {};
      EXPECT_EQ(::getxattr(p.c_str(), "user.hof", value, sizeof value), 4);
      EXPECT_STREQ(value, "wert");
      EXPECT_EQ(read_file(p), expected);
      break;
    }
    case kind::foreign_owner:
    case kind::locked_folder:
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(read_file(p), expected);
      break;
  }
  for (const fs::path& f : files_in(p.parent_path())) {
    EXPECT_NE(f.string().rfind(".da.hof.", 0), 0u) << "a temporary file is left: " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Save, Targets, ::testing::ValuesIn(targets), test::row_name());

// ---------------------------------------------------------------------------
// Loading from a pipe: read to its end, whatever the pieces it comes in.

class FromAPipe : public File, public ::testing::WithParamInterface<Run> {};

TEST_P(FromAPipe, LoadsTheRecordsItCarries) {
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path p = path("fifo");
  ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
  // The writer waits in its open for the reader, as a shell's "> fifo" does.
  std::thread writer([&] {
    const int fd = ::open(p.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < GetParam().bytes.size();) {
      const ssize_t n = ::write(fd, GetParam().bytes.data() + at, GetParam().bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  tHighscore h;
  h.dazu(1, u"alt");
  EXPECT_NO_THROW(h.laden(p));
  // Lets a writer go that is still waiting for a reader.
  ::close(::open(p.c_str(), O_RDONLY | O_NONBLOCK));
  writer.join();
  EXPECT_EQ(bytes_of(h, path("out")), GetParam().bytes.substr(0, record_size * GetParam().records));
}

INSTANTIATE_TEST_SUITE_P(Load, FromAPipe,
                         ::testing::Values(Run{"TenRecords", numbered(10), 10},
                                           Run{"TenAndATail", numbered(10) + "0123456789", 10},
                                           Run{"Nothing", "", 0},
                                           Run{"MoreThanTheBufferOfThePipe", numbered(41000), 41000},
                                           Run{"RandomBytesAndATail", random_records(1000) + "xy", 1000}),
                         test::row_name());

// ---------------------------------------------------------------------------

TEST_F(File, ARelativePathIsSavedUnderTheLongestNameAFolderAllows) {
  const fs::path p = dir / std::string(255, 'n');
  tHighscore h;
  h.dazu(1, u"x");
  h.speichern(p);
  EXPECT_EQ(read_file(p), record("x", 1));
}

TEST_F(File, NewFilesGetTheModeOfTheUmask) {
  tHighscore h;
  h.dazu(1, u"x");
  const mode_t mask = ::umask(027);
  h.speichern(path("neu"));
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(path("neu").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Loading p fails with this reason, and the list keeps what it had.
void expect_load_fails_unchanged(const fs::path& p, const std::string& reason) {
  tHighscore h;
  h.dazu(1, u"bleibt");
  EXPECT_THROW_MSG(h.laden(p), uhigh::file_open_error, test::open_error(p, reason));
  EXPECT_EQ(h.ausgeben(), header + u"Platz 1: bleibt : 1\r\n");
}

// A sparse file of this size; false where the file system has no room.
bool sparse(const fs::path& p, off_t size) {
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
  const bool sized = fd >= 0 && ::ftruncate(fd, size) == 0;
  ::close(fd);
  return sized;
}

TEST_F(File, AFileTooLargeForMemoryFailsAndChangesNothing) {
  const fs::path p = path("riesig");
  // 8 TiB: 350 billion records, more than any memory here.
  if (!sparse(p, off_t{1} << 43)) GTEST_SKIP() << "this file system has no room for a sparse 8 TiB file";
  expect_load_fails_unchanged(p, expect::text(expect::too_big));
}

TEST_F(File, AFileBeyondTheAddressSpaceLimitFailsAsTooBig) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than such a limit leaves";
#else
  // A limit of 4 GiB, and a file whose records need more than twice that:
  // less than the memory of the machines we test on, more than the limit.
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &now), 0);
  const rlim_t limit = rlim_t{4} << 30;
  const fs::path p = path("gross");
  ASSERT_TRUE(sparse(p, static_cast<off_t>(2 * limit)));
  const std::string message = in_child(
      [&] {
        tHighscore h;
        h.laden(p);
        return std::string("loaded");
      },
      [&] {
        const rlimit r{limit, now.rlim_max};
        return ::setrlimit(RLIMIT_AS, &r) == 0;
      });
  EXPECT_EQ(message, test::open_error(p, expect::text(expect::too_big)));
#endif
}

#endif  // _WIN32

}  // namespace
