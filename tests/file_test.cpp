// The file form of the list: records, round trips, errors and failed saves.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <optional>
#include <string>

#include "expect.h"
#include "support.h"
#include "uHigh.h"

namespace {

using test::read_file;
using test::record;
using test::write_file;

const std::u16string header = u"********HALL OF FAME*********";

std::string bytes_of(const tHighscore& h, const std::filesystem::path& p) {
  h.speichern(p);
  return read_file(p);
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

class File : public test::TempDir {
 protected:
  std::filesystem::path path(const char* name) const { return dir / name; }

  // A list of ten loaded from a file, "name<i>" with 10*i points, i = 1..10.
  std::string ten_records() const {
    std::string b;
    for (int i = 1; i <= 10; ++i) b += record("name" + std::to_string(i), 10 * i);
    return b;
  }
};

TEST_F(File, EmptyListSavesAnEmptyFile) {
  EXPECT_EQ(bytes_of(tHighscore(), path("leer")), "");
}

struct Sized {
  const char* name;
  std::string bytes;
  std::size_t records;

  friend void PrintTo(const Sized& s, std::ostream* os) { *os << s.name; }
};

class FileSize : public File, public ::testing::WithParamInterface<Sized> {};

TEST_P(FileSize, LoadsWholeRecordsAndIgnoresTheTail) {
  write_file(path("in"), GetParam().bytes);
  tHighscore h;
  h.dazu(1, u"alt");
  h.laden(path("in"));
  EXPECT_EQ(bytes_of(h, path("out")), GetParam().bytes.substr(0, 25 * GetParam().records));
}

INSTANTIATE_TEST_SUITE_P(
    Records, FileSize,
    ::testing::Values(Sized{"Empty", "", 0}, Sized{"ShortOfOneRecord", std::string(24, 'x'), 0},
                      Sized{"TwoAndATail", record("Anna", 50) + record("Bob", 30) + "0123456789", 2},
                      Sized{"Ten", repeat(record("Zehn", 10), 10), 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(File, KeepsTheRecordsOrderAndRanksItReversed) {
  write_file(path("in"), record("Anna", 50) + record("Bob", 30));
  tHighscore h;
  h.laden(path("in"));
  EXPECT_EQ(h.ausgeben(), header + u"Platz 1: Bob : 30\r\nPlatz 2: Anna : 50\r\n");
}

TEST_F(File, TenEntriesRoundTripByteForByteWithTheirTails) {
  // Ten long names, then the two lowest replaced by shorter ones: the tails
  // of the long names stay in the bytes after the new names.
  tHighscore h;
  for (int i = 1; i <= 10; ++i) h.dazu(i, u"Langer Name Nummer " + std::u16string(1, u'A' + i));
  h.dazu(20, u"Bo");
  h.dazu(30, u"\u00C4rger \u20AC");
  std::string expected;
  for (int i = 3; i <= 10; ++i) {
    expected += record("Langer Name Nummer " + std::string(1, static_cast<char>('A' + i)), i);
  }
  expected += record("Bo", 20, "nger Name Nummer B") + record("\xC4rger \x80", 30, "Name Nummer C");
  const std::string saved = bytes_of(h, path("zehn"));
  ASSERT_EQ(saved.size(), 250u);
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
  EXPECT_EQ(saved, b.substr(25) + record("neu", 100));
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
  write_file(path("in"), record("ABCDEFGHIJKLMNOPQRST", 1, "", 200));
  tHighscore h;
  h.laden(path("in"));
  EXPECT_EQ(h.ausgeben(), header + u"Platz 1: ABCDEFGHIJKLMNOPQRST : 1\r\n");
  EXPECT_EQ(bytes_of(h, path("out")), record("ABCDEFGHIJKLMNOPQRST", 1));
}

// ---------------------------------------------------------------------------
// Errors. The failures of each kind, with the system's reasons, are in
// file_platform_test.cpp; here are those that need more than a path.

TEST_F(File, ARelativePathIsCompletedAgainstTheCurrentFolder) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  tHighscore h;
  try {
    h.laden("a/../fehlt");
    ADD_FAILURE() << "no error";
  } catch (const uhigh::file_open_error& e) {
    EXPECT_EQ(std::string(e.what()), test::open_error(dir / "fehlt", expect::text(expect::missing_file)));
  }
  std::filesystem::current_path(old);
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// What only POSIX systems can show: holders in other processes, limits on
// file size, permissions, links, and files that lie about their size.

// Holds the file through the file layer in a child process until destroyed.
class ChildHolder {
 public:
  explicit ChildHolder(const std::filesystem::path& p) {
    int ready[2], done[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(done), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      {
        uhigh::input_file held(p);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char c;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  ~ChildHolder() {
    ::close(done_);
    int status;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_;
  int done_;
};

TEST_F(File, AFileHeldByAnotherProcessFailsToLoadAndToSave) {
  const std::filesystem::path p = path("besetzt");
  const std::string old = ten_records();
  write_file(p, old);
  std::optional<ChildHolder> there(p);

  tHighscore h;
  h.dazu(1, u"eins");
  EXPECT_THROW(
      try { h.laden(p); } catch (const uhigh::file_open_error& e) {
        EXPECT_EQ(std::string(e.what()), test::open_error(p, expect::text(expect::in_use)));
        throw;
      },
      uhigh::file_open_error);
  EXPECT_THROW(
      try { h.speichern(p); } catch (const uhigh::file_create_error& e) {
        EXPECT_EQ(std::string(e.what()), test::create_error(p, expect::text(expect::in_use)));
        throw;
      },
      uhigh::file_create_error);
  EXPECT_EQ(h.ausgeben(), header + u"Platz 1: eins : 1\r\n");

  there.reset();
  EXPECT_EQ(read_file(p), old);
  h.laden(p);  // free again
  EXPECT_EQ(bytes_of(h, p), old);
}

// ---------------------------------------------------------------------------
// Saving replaces the file only as a whole.

TEST_F(File, ASaveThatFailsPartWayLeavesTheOldFile) {
  const std::filesystem::path p = path("alt");
  const std::string old = record("alt", 1);
  write_file(p, old);

  // In a child whose files may not grow beyond 100 bytes, save 250.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string message = "no error";
    try {
      tHighscore h;
      for (int i = 0; i < 10; ++i) h.dazu(i, u"jemand");
      h.speichern(p);
    } catch (const uhigh::file_create_error& e) {
      message = e.what();
    } catch (...) {
      message = "another error";
    }
    (void)!::write(pipefd[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string message;
  char buf[512];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status;
  ::waitpid(pid, &status, 0);

  EXPECT_EQ(message, test::create_error(p, "File too large"));
  EXPECT_EQ(read_file(p), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "a temporary file is left";
}

TEST_F(File, AReplacedFileKeepsItsPermissions) {
  const std::filesystem::path p = path("rechte");
  write_file(p, "");
  ::chmod(p.c_str(), 0640);
  tHighscore h;
  h.dazu(1, u"x");
  h.speichern(p);
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const mode_t mask = ::umask(022);
  h.speichern(path("neu"));
  ::umask(mask);
  ASSERT_EQ(::stat(path("neu").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(File, SavesUnderTheLongestNameAFolderAllows) {
  const std::filesystem::path p = dir / std::string(255, 'n');
  tHighscore h;
  h.dazu(1, u"x");
  h.speichern(p);
  EXPECT_EQ(read_file(p), record("x", 1));
}

TEST_F(File, ALinkIsFollowedNotReplaced) {
  write_file(path("ziel"), "");
  std::filesystem::create_symlink("ziel", path("link"));
  tHighscore h;
  h.dazu(3, u"x");
  h.speichern(path("link"));
  EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
  EXPECT_EQ(read_file(path("ziel")), record("x", 3));
}

// Loading p fails with this reason, and the list keeps what it had.
void expect_load_fails_unchanged(const std::filesystem::path& p, const std::string& reason) {
  tHighscore h;
  h.dazu(1, u"bleibt");
  try {
    h.laden(p);
    ADD_FAILURE() << "no error";
  } catch (const uhigh::file_open_error& e) {
    EXPECT_EQ(std::string(e.what()), test::open_error(p, reason));
  }
  EXPECT_EQ(h.ausgeben(), header + u"Platz 1: bleibt : 1\r\n");
}

TEST_F(File, AFileTooLargeForMemoryFailsAndChangesNothing) {
  const std::filesystem::path p = path("riesig");
  {
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // A sparse file of 8 TiB: 350 billion records, more than any memory here.
    const bool sized = ::ftruncate(fd, off_t{1} << 43) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "this file system has no room for a sparse 8 TiB file";
  }
  expect_load_fails_unchanged(p, uhigh::reason_too_big);
}

TEST_F(File, AFileShorterThanItsSizeFailsAndChangesNothing) {
  // A file that shrinks while it is read looks, to the reader, like one that
  // holds fewer bytes than its size said. The kernel's attribute files are
  // such files: 4096 bytes by their size, a few bytes of content.
  const std::filesystem::path p = "/sys/devices/system/cpu/online";
  std::error_code ec;
  if (std::filesystem::file_size(p, ec) < 25 || read_file(p).size() >= 25) {
    GTEST_SKIP() << "no file here whose content is shorter than its size";
  }
  expect_load_fails_unchanged(p, uhigh::reason_shrunk);
}

#endif  // _WIN32

}  // namespace
