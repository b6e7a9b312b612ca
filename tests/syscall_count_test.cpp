// SPDX-License-Identifier: MIT
// How many system calls a load and a save of a small list make, counted by
// strace in a process of their own (syscall_trace.h): every call, those
// through the file layer's seam and those beside it. A count does not depend
// on the machine's load, so it is a test; the time they take is measured
// against the peers in bench/peer_bench.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "support.h"
#include "syscall_trace.h"

namespace {

namespace fs = std::filesystem;
using test::PrintTo;
using test::trace::step;

// The counts as they stand, as upper bounds, so that a change that adds
// calls fails here; each is lowered to the new count as the file layer
// comes nearer its goal. The goals: a load of ten records in at most 12
// calls in all (a plain open, fstat, read and close make 4: a lock and a
// look for a journal are its due), a load and a replacing save of them in
// at most 30. Bounded are all the calls, the memory bound's probes among
// them: a load of a file this small takes no bound, so it makes none (their
// number would follow the depth of the cgroup that the test runs in, 54 in a
// cgroup v1 memory hierarchy two levels deep). A user other than root makes
// one call more in the save (getegid: whether the new file gets the old
// one's group), 42 against 41. Signals are held once for a whole save (one
// look at the pending ones at its end), and a load holds them only where it
// finishes a journal; the lock table asks for the process's id once, the
// folder is listed from its own descriptor, the old file's flags are read
// once, the temporary file is looked at once after its copy of the old
// file's metadata; the leftover of a killed save is looked for under one
// name, and whether the file can carry a journal's mark is learnt from the
// look for one. A load looks at the path once before its open (never a
// device opened) and at the file once under its lock; a regular file that
// we may write is opened for reading and writing at once, and looked at
// again only where a journal's mark was found.
constexpr int laden_bound = 8;
constexpr int laden_speichern_bound = 42;

using test::trace::counts;

// A sanitizer's build makes calls of its own (its allocator's among them):
// there only the rows that compare two counts of the same build run.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

class SyscallCount : public test::TempDir {
 protected:
  // The calls of step s on file; nothing where strace cannot trace here
  // (skipped is then why) or the step failed.
  std::optional<counts> count(step s, const fs::path& file) {
    const test::trace::result r =
        test::trace::traced(HOF_STRACE, fs::read_symlink("/proc/self/exe"), s, file, dir);
    if (!r.calls) {
      if (r.no_tracing) {
        skipped = r.error;
      } else {
        ADD_FAILURE() << r.error;
      }
      return std::nullopt;
    }
    std::cout << step_name(s) << " in " << file.parent_path().filename() << ": " << r.calls->total
              << " calls, " << r.calls->probes << " of them the memory bound's probes ("
              << r.calls->breakdown() << ")\n";
    return r.calls;
  }
  // The file name in folder, of ten records.
  static fs::path ten_records(const fs::path& folder, const std::string& name = "halle.dat") {
    const fs::path p = folder / name;
    test::write_file(p, test::records("Spieler ", 10));
    return p;
  }
  std::string skipped;
};

TEST_F(SyscallCount, LadenOfTenRecords) {
  if (sanitized) GTEST_SKIP() << "counted in a build without sanitizers";
  const auto c = count(step::laden, ten_records(dir));
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  ASSERT_TRUE(c);
  RecordProperty("calls", c->total);
  RecordProperty("probes", c->probes);
  EXPECT_LE(c->total, laden_bound) << c->breakdown();
  EXPECT_EQ(c->probes, 0) << "a small file needs no memory bound";
}

TEST_F(SyscallCount, LadenAndReplacingSpeichernOfTenRecords) {
  if (sanitized) GTEST_SKIP() << "counted in a build without sanitizers";
  const fs::path p = ten_records(dir);
  const auto c = count(step::laden_speichern, p);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  ASSERT_TRUE(c);
  RecordProperty("calls", c->total);
  RecordProperty("probes", c->probes);
  EXPECT_LE(c->total, laden_speichern_bound) << c->breakdown();
  // It was the replacing save that was counted.
  EXPECT_EQ(fs::hard_link_count(p), 1u);
  EXPECT_EQ(test::read_file(p), test::records("Spieler ", 10));
  // Neither the load nor the save probes memory.
  EXPECT_EQ(c->probes, 0) << c->breakdown();
}

// An in-place save of ten records (a second link keeps the file in place)
// takes the small way: its mark carries the content, so the file is synced
// three times, the mark in full before the write and after its removal, and
// the content with its size once, and neither grown, reserved nor copied
// within: 34 calls as root, one more as another user (getegid, as above).
constexpr int in_place_speichern_bound = 35;

TEST_F(SyscallCount, InPlaceSpeichernOfTenRecords) {
  if (sanitized) GTEST_SKIP() << "counted in a build without sanitizers";
  const fs::path p = ten_records(dir);
  fs::create_hard_link(p, dir / "halle-link.dat");
  const auto c = count(step::speichern, p);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  ASSERT_TRUE(c);
  RecordProperty("calls", c->total);
  EXPECT_LE(c->total, in_place_speichern_bound) << c->breakdown();
  EXPECT_EQ(c->of("fsync"), 2) << c->breakdown();
  EXPECT_EQ(c->of("fdatasync"), 1) << c->breakdown();
  for (const char* none : {"fallocate", "copy_file_range", "sync_file_range"})
    EXPECT_EQ(c->of(none), 0) << none << ": " << c->breakdown();
  EXPECT_EQ(fs::hard_link_count(p), 2u);
}

// A step in a folder of ten names and in one of a thousand: the same calls,
// as many of each. A save looks for what a killed one left under one name,
// never by listing the folder, so no call grows with the folder.
struct folder_row {
  const char* name;
  step what;
  bool linked;  // a second link to the file, so that the save writes in place
};

const folder_row folder_rows[] = {
    {"Laden", step::laden, false},
    {"ReplacingSpeichern", step::speichern, false},
    {"InPlaceSpeichern", step::speichern, true},
};

class SyscallsByFolderSize : public SyscallCount, public ::testing::WithParamInterface<folder_row> {
 protected:
  std::optional<counts> in_folder_of(int names) {
    const fs::path folder = dir / ("folder-of-" + std::to_string(names));
    fs::create_directory(folder);
    const fs::path p = ten_records(folder);
    int made = 1;
    if (GetParam().linked) {
      fs::create_hard_link(p, folder / "halle-link.dat");
      ++made;
    }
    for (; made < names; ++made) std::ofstream(folder / ("andere-" + std::to_string(made) + ".dat"));
    return count(GetParam().what, p);
  }
};

TEST_P(SyscallsByFolderSize, AreTheSame) {
  const auto few = in_folder_of(10);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  const auto many = in_folder_of(1000);
  ASSERT_TRUE(few && many);
  std::map<std::string, int> all = few->by_call;
  all.insert(many->by_call.begin(), many->by_call.end());
  for (const auto& [name, n] : all)
    EXPECT_EQ(many->of(name), few->of(name)) << name << " in a folder of 1000 names against one of 10";
}

INSTANTIATE_TEST_SUITE_P(Steps, SyscallsByFolderSize, ::testing::ValuesIn(folder_rows), test::row_name());

}  // namespace

int main(int argc, char** argv) {
  if (const int status = test::trace::run_if_asked(argc, argv); status >= 0) return status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
