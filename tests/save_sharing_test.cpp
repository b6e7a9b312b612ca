// SPDX-License-Identifier: MIT
// The save among others who use the file or its folder at the same time:
// a temporary name or the target taken meanwhile, the file swapped before
// the rename or the lock, a lock that fails, other threads of the process
// that start programs, other code of the process that opens and closes the
// file, holders here and in other processes, and the caller's own locks.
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test::call;
using test::in_child;
using test::injector;
using test::is_ours;
using test::read_file;
using test::records;
using test::save;
using test::try_save;
using test::without_tmpfile;
using test::write_file;

class Save : public test::save_case {};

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
           }).when([](const std::string& name, const test::asked&) { return is_ours(name); }));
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
    const auto named_p = [&](const std::string& name, const test::asked&) { return name == p.filename(); };
    seam.add(test::before_call(tmpfile ? call::link : call::rename, create).when(named_p));
    EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(EEXIST)));
    EXPECT_EQ(read_file(p), "fremd");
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

// A load looks at what the name gives before its open (a device is never
// opened) and at the file it opened once it holds it: where the name was
// given to another file between the two, it looks again, and loads what
// the name then gives, as what it is; a name that never stays is given up
// after a few looks.
struct swapped_row {
  const char* name;
  bool fifo;    // the name given to a FIFO without a writer, else to a regular file
  bool always;  // before every open, else before the first
};

const swapped_row swapped_rows[] = {
    {"ARegularFile", false, false},
    {"AFifo", true, false},
    {"AnotherFileAtEveryLook", false, true},
};

void PrintTo(const swapped_row& row, std::ostream* os) { *os << row.name; }

class SwappedBeforeTheOpen : public Save, public ::testing::WithParamInterface<swapped_row> {};

TEST_P(SwappedBeforeTheOpen, LoadsWhatTheNameGivesThen) {
  const swapped_row& row = GetParam();
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  const std::string other = records("anderer", 7);
  injector seam;
  auto swap = test::before_call(call::open, [&](const std::string&) {
    const fs::path made = at("anderer.hof");
    if (row.fifo) {
      ASSERT_EQ(::mkfifo(made.c_str(), 0600), 0);
    } else {
      write_file(made, other);
    }
    fs::rename(made, p);
  });
  swap = std::move(swap).when(test::named(p.string()));
  if (row.always) swap = std::move(swap).every();
  seam.add(std::move(swap));
  std::string result = "loaded";
  tHighscore h;
  try {
    h.laden(p);
  } catch (const uhigh::file_error& e) {
    result = e.what();
  }
  if (row.fifo) {
    EXPECT_EQ(result, test::open_error(p, expect::text(expect::no_writer)));
  } else if (row.always) {
    EXPECT_EQ(result, test::open_error(p, std::strerror(EAGAIN)));
  } else {
    EXPECT_EQ(result, "loaded");
    EXPECT_EQ(h.size(), 7u);
  }
  EXPECT_GE(seam.fired, 1);
}

INSTANTIATE_TEST_SUITE_P(Name, SwappedBeforeTheOpen, ::testing::ValuesIn(swapped_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// A file system without locks: a pipe or a device goes without, a regular
// file never.
TEST_F(Save, ALockThatFailsIsAnErrorForARegularFile) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  for (const int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    injector seam;
    seam.add(test::fail(call::lock, err).every());
    EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(err)));
    EXPECT_EQ(read_file(p), old);
  }
}

// ---------------------------------------------------------------------------
// Other threads that start programs: a child made by fork shares the
// caller's open files until it runs its program, and must not hold the lock
// of a file that the caller saves or loads meanwhile.

enum class starter { fork_exec, spawn };

struct fork_row {
  const char* name;
  starter how;
  bool in_place;
};

const fork_row fork_rows[] = {
    {"ForkAndExecReplaced", starter::fork_exec, false},
    {"ForkAndExecInPlace", starter::fork_exec, true},
    {"PosixSpawnReplaced", starter::spawn, false},
    {"PosixSpawnInPlace", starter::spawn, true},
};

class StartingPrograms : public test::TempDir, public ::testing::WithParamInterface<fork_row> {};

TEST_P(StartingPrograms, NeverMakesASaveOrALoadFail) {
  const fs::path p = dir / "ziel.hof";
  const std::string bytes = records("eintrag", 400);
  write_file(p, bytes);
  if (GetParam().in_place) fs::create_hard_link(p, dir / "link.hof");
  tHighscore h;
  h.laden(p);

  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::thread starter_thread([&] {
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    while (!stop) {
      pid_t pid = -1;
      if (GetParam().how == starter::fork_exec) {
        pid = ::fork();
        if (pid == 0) {
          ::execv("/bin/true", argv);
          ::_exit(127);
        }
      } else if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
        pid = -1;
      }
      if (pid > 0) {
        int status;
        ::waitpid(pid, &status, 0);
        ++started;
      }
    }
  });
  int failed = 0;
  std::string first_failure;
  for (int cycle = 0; cycle < 300; ++cycle) {
    try {
      h.speichern(p);
      h.laden(p);
    } catch (const uhigh::file_error& e) {
      if (failed++ == 0) first_failure = e.what();
    }
  }
  stop = true;
  starter_thread.join();
  EXPECT_EQ(failed, 0) << first_failure;
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(read_file(p), bytes);
}

INSTANTIATE_TEST_SUITE_P(Starters, StartingPrograms, ::testing::ValuesIn(fork_rows), test::row_name{});

// A child made by fork that runs no program, while another thread of the
// parent saves: the child loads and saves a file of its own, never kept
// waiting for the table of held files, which the parent's thread may have
// been holding at the fork.
TEST_F(Save, AChildForkedWhileAnotherThreadSavesLoadsAndSaves) {
  const fs::path mine = at("eltern.hof"), theirs = at("kind.hof");
  write_file(theirs, old);
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    tHighscore h;
    h.dazu(1, u"x");
    while (!stop) h.speichern(mine);
  });
  int stuck = 0, failed = 0;
  for (int round = 0; round < 500 && stuck == 0; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        tHighscore h;
        h.laden(theirs);
        h.speichern(theirs);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    // A child that has not ended in two seconds is stuck; one that did ends
    // within milliseconds.
    int status = 0;
    bool ended = false;
    for (int wait = 0; wait < 2000 && !ended; ++wait) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ++stuck;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  stop = true;
  saver.join();
  EXPECT_EQ(stuck, 0) << "children stuck in the file layer";
  EXPECT_EQ(failed, 0) << "children whose load or save failed";
  EXPECT_TRUE(read_file(theirs) == old);
}

// ---------------------------------------------------------------------------
// Other code of the process that opens and closes the file while a save
// holds it: no close gives up the save's lock, so another process is kept
// out, and no save reports success unless the file then holds its records.

// What a load of p says: the size of a list whose every entry has a name,
// or the error.
std::string load_report(const fs::path& p) {
  try {
    tHighscore h;
    h.laden(p);
    for (const tEintrag& e : h.eintraege()) {
      if (e.get_name_utf8().empty()) return std::string("an empty entry");
    }
    return std::to_string(h.size()) + " entries";
  } catch (const uhigh::file_error& e) {
    return e.what();
  }
}

std::string loaded_elsewhere(const fs::path& p) {
  return in_child([&] { return load_report(p); });
}

class OtherCode : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    p = dir / "ziel.hof";
    link = dir / "link.hof";
    write_file(p, old);
    fs::create_hard_link(p, link);
  }
  // Saves neu in place in two writes; at the one that writes its second
  // half, between() runs first.
  std::string save_in_halves(const std::function<void()>& between) {
    injector seam;
    // The header is the first write, the content's halves the next two.
    seam.add(test::before_call(call::write, [&](const std::string&) { between(); }).at(3));
    try {
      uhigh::output_file f(p, neu.size());
      f.write(std::span(neu).first(neu.size() / 2));
      f.write(std::span(neu).subspan(neu.size() / 2));
      f.commit();
      return "saved";
    } catch (const uhigh::file_error& e) {
      return e.what();
    }
  }
  fs::path p, link;
  const std::string old = records("alt", 400), neu = records("neu", 4000);
};

TEST_F(OtherCode, ThatOpensAndClosesTheFileLetsNoOtherProcessIn) {
  std::string there;
  const std::string result = save_in_halves([&] {
    const int other = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ::close(other);
    there = loaded_elsewhere(link);
  });
  EXPECT_EQ(there, test::open_error(link, expect::text(expect::in_use)));
  EXPECT_EQ(result, "saved");
  EXPECT_TRUE(read_file(link) == neu);
}

// Someone who ignores the lock undoes the journal while the save writes it:
// the save sees its journal gone before "ready", fails, and copies no hole
// over the old records.
TEST_F(OtherCode, ThatUndoesTheJournalBehindTheSavesBackMakesItFail) {
  const std::string result = save_in_halves([&] {
    EXPECT_EQ(::truncate(p.c_str(), static_cast<off_t>(old.size())), 0);
    EXPECT_EQ(::removexattr(p.c_str(), "user.hofsave.journal"), 0);
  });
  EXPECT_EQ(result, test::create_error(p, expect::text(expect::in_use)));
  EXPECT_TRUE(read_file(p).substr(0, old.size()) == old);
}

// Bounded by rounds: this thread saves in place forty times, another thread
// opens and closes the file all the while, and another process loads it
// through its second name until told to stop, once it has loaded what one
// of the saves wrote.
TEST_F(OtherCode, ThatOpensAndClosesTheFileDuringSavesCorruptsNoSaveAndNoLoad) {
  const std::string a = records("a", 20000), b = records("b", 30000);
  const fs::path stop = dir / "stop", loaded = dir / "loaded";
  test::started_child loader([&] {
    int whole = 0;
    for (int round = 0; round < 200000 && !fs::exists(stop); ++round) {
      const std::string r = load_report(link);
      if (r == "20000 entries" || r == "30000 entries") {
        if (whole++ == 0) write_file(loaded, "");
      } else if (r != "400 entries" && r != test::open_error(link, expect::text(expect::in_use))) {
        return r;
      }
    }
    return std::string(whole > 0 ? "whole" : "none loaded");
  });
  std::atomic<bool> done{false};
  std::thread opener([&] {
    while (!done) {
      const int other = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      ::close(other);
    }
  });
  int saved = 0;
  std::string bad;
  for (int round = 0; round < 40 && bad.empty(); ++round) {
    const std::string& bytes = round % 2 == 0 ? a : b;
    const std::string r = try_save(p, bytes);
    if (r == "saved") {
      ++saved;
      if (read_file(p) != bytes)
        bad = "save " + std::to_string(round) + " reported success, and is not whole";
    } else if (r != test::create_error(p, expect::text(expect::in_use))) {
      bad = r;
    }
  }
  // The saves may keep the file so busy that the other process never got
  // in between them: its first load of what they wrote comes now, while the
  // file is still opened and closed here.
  for (int look = 0; look < 5000 && !fs::exists(loaded); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done = true;
  opener.join();
  write_file(stop, "");
  EXPECT_EQ(bad, "");
  EXPECT_GT(saved, 0);
  EXPECT_EQ(loader.report(), "whole");
}

class Held : public test::TempDir, public ::testing::WithParamInterface<bool> {};

// A save or a load in another process keeps this one's saves and loads out.
TEST_P(Held, ByAnotherProcessKeepsSavesAndLoadsOut) {
  const fs::path p = dir / "ziel.hof";
  const std::string bytes = records("eintrag", 40);
  write_file(p, bytes);
  tHighscore h;
  h.dazu(1, u"eins");
  {
    const test::child_holder there(p, GetParam());
    EXPECT_THROW_MSG(h.laden(p), uhigh::file_open_error, test::open_error(p, expect::text(expect::in_use)));
    EXPECT_THROW_MSG(h.speichern(p), uhigh::file_create_error,
                     test::create_error(p, expect::text(expect::in_use)));
  }
  EXPECT_EQ(read_file(p), bytes);
  h.laden(p);
  EXPECT_EQ(h.size(), 40u);
}

// A save or a load in this process keeps a second one in this process out,
// and the second one's attempt does not let a third process in.
// The process's open descriptors, among the first thousand.
std::vector<int> open_descriptors() {
  std::vector<int> v;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) v.push_back(fd);
  }
  return v;
}

// The refused second users' descriptors wait while the file is held (a
// close of one would give up a record lock), and go with the holder's.
void keeps_a_second_user_out(const fs::path& dir, bool save) {
  const fs::path p = dir / "ziel.hof";
  const std::string bytes = records("eintrag", 40);
  write_file(p, bytes);
  const std::vector<int> open_before = open_descriptors();
  std::optional<uhigh::output_file> writer;
  std::optional<uhigh::input_file> reader;
  if (save) {
    writer.emplace(p, 25);
  } else {
    reader.emplace(p, 25, 1);
  }
  tHighscore h;
  EXPECT_THROW_MSG(h.laden(p), uhigh::file_open_error, test::open_error(p, expect::text(expect::in_use)));
  EXPECT_THROW_MSG(h.speichern(p), uhigh::file_create_error,
                   test::create_error(p, expect::text(expect::in_use)));
  // Another process, after the refused attempts here.
  const std::string there = in_child([&] {
    tHighscore other;
    other.laden(p);
    return std::string("loaded");
  });
  EXPECT_EQ(there, test::open_error(p, expect::text(expect::in_use)));
  writer.reset();
  reader.reset();
  EXPECT_EQ(open_descriptors(), open_before) << "descriptors left open";
  h.laden(p);
  EXPECT_EQ(h.size(), 40u);
  EXPECT_EQ(in_child([&] {
              tHighscore other;
              other.laden(p);
              return std::string("loaded");
            }),
            "loaded");
}

TEST_P(Held, InThisProcessKeepsASecondUserHereAndOthersOut) { keeps_a_second_user_out(dir, GetParam()); }

// The same where the system has only record locks of the process
// (F_SETLK), which the close of any descriptor of the file gives up: the
// descriptors of the held file that the second user here opens wait for
// its holder.
TEST_P(Held, InThisProcessKeepsASecondUserHereAndOthersOutWithRecordLocksOnly) {
  injector seam;
  seam.add(test::fail(call::lock, EINVAL).every().when([](const std::string&, const test::asked& a) {
    return a.command == F_OFD_SETLK;
  }));
  keeps_a_second_user_out(dir, GetParam());
  EXPECT_GE(seam.fired, 1);
}

INSTANTIATE_TEST_SUITE_P(SaveOrLoad, Held, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Save" : "Load"); });

// The lock that uHigh.h names: a caller who takes an fcntl lock over the
// whole file (an open file description's, or a record lock) keeps laden and
// speichern out, and is kept out by theirs; an flock is a lock of another
// kind, which neither sees.
enum class caller_lock { ofd, record, flock };

struct caller_row {
  const char* name;
  caller_lock how;
  bool seen;
};

const caller_row caller_rows[] = {
    {"OpenFileDescriptionLock", caller_lock::ofd, true},
    {"RecordLock", caller_lock::record, true},
    {"Flock", caller_lock::flock, false},
};

// Takes the caller's write lock of its kind on fd; errno where it fails.
int take(caller_lock how, int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  int r = 0;
  if (how == caller_lock::flock) r = ::flock(fd, LOCK_EX | LOCK_NB);
  if (how == caller_lock::ofd) r = ::fcntl(fd, F_OFD_SETLK, &l);
  if (how == caller_lock::record) r = ::fcntl(fd, F_SETLK, &l);
  return r == 0 ? 0 : errno;
}

class CallersLock : public test::TempDir, public ::testing::WithParamInterface<caller_row> {};

// Runs lock() in a child process that then waits, holding what it took,
// until the returned pipe's end is closed; lock()'s errno, or 0.
int locked_elsewhere(const std::function<int()>& lock, int& done, pid_t& pid) {
  int ready[2], wait[2];
  if (::pipe(ready) != 0 || ::pipe(wait) != 0) return EMFILE;
  pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(wait[1]);
    const int err = lock();
    (void)!::write(ready[1], &err, sizeof err);
    char c;
    (void)!::read(wait[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(wait[0]);
  done = wait[1];
  int err = EIO;
  (void)!::read(ready[0], &err, sizeof err);
  ::close(ready[0]);
  return err;
}

void release(int done, pid_t pid) {
  ::close(done);
  int status;
  ::waitpid(pid, &status, 0);
}

TEST_P(CallersLock, KeepsTheLibraryOutAndIsKeptOutWhereTheHeaderSaysSo) {
  const caller_row& row = GetParam();
  const fs::path p = dir / "ziel.hof";
  write_file(p, records("eintrag", 40));
  const std::string in_use = expect::text(expect::in_use);
  int done = -1;
  pid_t pid = -1;
  ASSERT_EQ(locked_elsewhere([&] { return take(row.how, ::open(p.c_str(), O_RDWR | O_CLOEXEC)); }, done, pid),
            0);
  const std::string loaded = load_report(p);
  const std::string saved = try_save(p, records("neu", 3));
  release(done, pid);
  EXPECT_EQ(loaded, row.seen ? test::open_error(p, in_use) : "40 entries");
  EXPECT_EQ(saved, row.seen ? test::create_error(p, in_use) : "saved");

  std::optional<uhigh::output_file> saving;
  saving.emplace(p, 25);
  const int err =
      locked_elsewhere([&] { return take(row.how, ::open(p.c_str(), O_RDWR | O_CLOEXEC)); }, done, pid);
  release(done, pid);
  EXPECT_EQ(err == EAGAIN || err == EACCES, row.seen) << std::strerror(err);
  EXPECT_EQ(err == 0, !row.seen) << std::strerror(err);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CallersLock, ::testing::ValuesIn(caller_rows), test::row_name{});

}  // namespace
