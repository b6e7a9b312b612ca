// SPDX-License-Identifier: MIT
// In-place saves killed at random moments: the next load gives exactly the
// old or the new records, never a mix and never a part. The rounds per kind
// of target come from HOF_KILL_ROUNDS (ctest sets it from the cache).
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "child.h"
#include "records.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::PrintTo;
using test::read_file;
using test::records;
using test::write_file;

enum class target { hard_link, other_owner, locked_folder, bind_mount };

struct kill_row {
  const char* name;
  target t;
  bool small = false;  // lists that the journal's mark carries itself (the small way)
};

class Killed : public test::TempDir, public ::testing::WithParamInterface<kill_row> {};

TEST_P(Killed, LeavesTheOldOrTheNewRecords) {
  const target t = GetParam().t;
  if (t != target::hard_link && ::geteuid() != 0) GTEST_SKIP() << "needs root: other users, mounts";
  const char* env = std::getenv("HOF_KILL_ROUNDS");
  const int rounds = env != nullptr ? std::atoi(env) : 50;

  // Two lists of several megabytes, of different sizes, each loaded from
  // its own bytes; or two that fit in the journal's mark.
  const bool small = GetParam().small;
  const std::string old = records("aaaa", small ? 10 : 200000),
                    neu = records("bbbbbbbb", small ? 40 : 120000);
  tHighscore a, b;
  write_file(dir / "a", old);
  write_file(dir / "b", neu);
  a.laden(dir / "a");
  b.laden(dir / "b");
  fs::remove(dir / "a");
  fs::remove(dir / "b");

  fs::path folder = dir, p, seen;  // seen: the file whose records the next load gets
  std::function<bool()> setup;
  switch (t) {
    case target::hard_link:
      p = seen = dir / "ziel.hof";
      write_file(p, old);
      fs::create_hard_link(p, dir / "link.hof");
      break;
    case target::other_owner:
      // Another user's file that the players may write, in a folder that
      // they may write too.
      folder = dir / "offen";
      fs::create_directory(folder);
      fs::permissions(folder, fs::perms(0777));
      p = seen = folder / "ziel.hof";
      write_file(p, old);
      ASSERT_EQ(::chown(p.c_str(), 12345, 12345), 0);
      fs::permissions(p, fs::perms(0666));
      setup = test::drop_privileges;
      break;
    case target::locked_folder:
      folder = dir / "zu";
      fs::create_directory(folder);
      fs::permissions(folder, fs::perms(0755));
      p = seen = folder / "ziel.hof";
      write_file(p, old);
      fs::permissions(p, fs::perms(0666));
      setup = test::drop_privileges;
      break;
    case target::bind_mount:
      seen = dir / "quelle.hof";
      p = dir / "ziel.hof";
      write_file(seen, old);
      write_file(p, "darunter");
      setup = [&] {
        return test::own_mounts() && ::mount(seen.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) == 0;
      };
      break;
  }
  if (setup) {
    const std::string r = test::in_child([] { return std::string("ok"); }, setup);
    if (r != "ok") GTEST_SKIP() << "this run cannot set the target up: " << r;
  }

  // How long a pair of saves takes, so that the kills spread over both.
  const std::string timed = test::in_child(
      [&] {
        const auto start = std::chrono::steady_clock::now();
        b.speichern(p);
        a.speichern(p);
        return std::to_string(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                .count());
      },
      setup);
  ASSERT_EQ(read_file(seen), old) << timed;
  const int pair_us = std::max(1000, std::atoi(timed.c_str()));

  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed());
  int as_old = 0, as_new = 0, mixed = 0, partial = 0, failed = 0;
  for (int round = 0; round < rounds; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (setup && !setup()) ::_exit(1);
      for (;;) {
        try {
          b.speichern(p);
          a.speichern(p);
        } catch (...) {
          ::_exit(2);
        }
      }
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, pair_us)(rng)));
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) {
      ++failed;
      continue;
    }
    // The next load finishes or undoes what the kill left.
    tHighscore h;
    try {
      h.laden(seen);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "round " << round << ": " << e.what();
      ++failed;
      continue;
    }
    const std::string now = read_file(seen);
    if (now == old) {
      ++as_old;
    } else if (now == neu) {
      ++as_new;
    } else if (now.size() == old.size() || now.size() == neu.size()) {
      ++mixed;
    } else {
      ++partial;
    }
  }
  std::cout << GetParam().name << ": " << rounds << " kills, old " << as_old << ", new " << as_new
            << ", mixed " << mixed << ", partial " << partial << ", failed " << failed << "\n";
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(as_old + as_new, 0);
  if (t != target::bind_mount) {
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_EQ(e.path().filename().string().find("hofsave"), std::string::npos) << e.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InPlace, Killed,
                         ::testing::Values(kill_row{"HardLink", target::hard_link},
                                           kill_row{"HardLinkSmallLists", target::hard_link, true},
                                           kill_row{"OtherOwner", target::other_owner},
                                           kill_row{"FolderWeMayNotWrite", target::locked_folder},
                                           kill_row{"BindMount", target::bind_mount}),
                         test::row_name());

}  // namespace
