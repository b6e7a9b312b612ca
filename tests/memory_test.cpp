// SPDX-License-Identifier: MIT
// The memory bound: each of its terms from made-up probe files and limits,
// and a load just within it and just beyond it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "file/file_error.h"
#include "file/memory.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::PrintTo;
using uhigh::assumed_room;
using uhigh::cgroup_level;
using uhigh::probe_file;

// Checks memory_bound against results worked out by hand, then checks that laden obeys such a
// bound. The Linux rows start from one roomy machine and change a few facts, so the expected value
// is the term that the change makes smallest. The cgroup trees go a step further back and let
// cgroup_facts build the levels from files on disk before the bound is taken. The load rows
// replace the system's figure through set_available_memory, which outlives a single call, so their
// fixture has to clear it after every test.
constexpr std::uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10;

// A machine where nothing binds: 64 GiB, 32 GiB of it available, no cgroup
// limit, no rlimit, a process of 100 MiB.
uhigh::linux_memory roomy() {
  // The limits and the cgroup list stay as a new linux_memory has them, and rows add their own.
  // MemAvailable is 33554432 kB, exactly 32 GiB, the smallest figure here and so the bound of an
  // unchanged machine.
  uhigh::linux_memory m;
  m.physical = 64 * GiB;
  m.meminfo = probe_file::of(
      "MemTotal:       67108864 kB\n"
      "MemFree:        20000000 kB\n"
      "MemAvailable:   33554432 kB\n"
      "Buffers:          100000 kB\n");
  // VmSize is 100 MiB and VmData 50 MiB, the amounts that the address-space and data limit rows
  // subtract. VmPeak is twice VmSize, so a parser that picked the wrong line would give a
  // different bound.
  m.status = probe_file::of(
      "Name:\tprogram\n"
      "VmPeak:\t  204800 kB\n"
      "VmSize:\t  102400 kB\n"
      "VmData:\t   51200 kB\n");
  return m;
}

// The leading false marks a level as cgroup v2; the v1 rows spell out their level with true, since
// their stat text uses other keys.
cgroup_level v2(probe_file max, probe_file current, probe_file stat) {
  return {false, std::move(max), std::move(current), std::move(stat)};
}

struct Bound {
  const char* name;
  // Edits a fresh roomy() in place, so no row sees what another one changed.
  std::function<void(uhigh::linux_memory&)> change;
  std::uint64_t expected;
};

// A new row must bring its term below 32 GiB to be seen at all, because otherwise MemAvailable
// remains the least and the row passes whatever its term came to.
const Bound linux_bounds[] = {
    {"NothingBindsButAvailableMemory", [](auto&) {}, 32 * GiB},
    {"PhysicalMemory", [](auto& m) { m.physical = 3 * GiB; }, 3 * GiB},
    {"MemAvailable",
     [](auto& m) {
       // MemFree is twice MemAvailable here, so taking the wrong one would double the bound.
       m.meminfo = probe_file::of("MemTotal: 67108864 kB\nMemFree: 2000000 kB\nMemAvailable: 1000000 kB\n");
     },
     1000000 * KiB},
    {"MemFreeWhereTheKernelHasNoMemAvailable",
     [](auto& m) { m.meminfo = probe_file::of("MemTotal: 67108864 kB\nMemFree: 500000 kB\n"); },
     500000 * KiB},
    {"MeminfoUnreadableIsAssumed", [](auto& m) { m.meminfo = probe_file::failed(); }, assumed_room},
    {"MeminfoWithoutEitherIsAssumed", [](auto& m) { m.meminfo = probe_file::of("MemTotal: 1 kB\n"); },
     assumed_room},
    // 300 MiB, of which 200 MiB in use, 150 MiB of that page cache: 50 MiB
    // cannot be reclaimed.
    {"CgroupLimitLessWhatCannotBeReclaimed",
     [](auto& m) {
       // In use and not page cache are 200 - 150 = 50 MiB, which leaves 300 - 50 = 250 MiB.
       // Counting anon alone, 40 MiB, would give 260 MiB, so the row also tells the two ways of
       // counting apart.
       m.cgroups = {v2(probe_file::of("314572800\n"), probe_file::of("209715200\n"),
                       probe_file::of("anon 41943040\nfile 157286400\nkernel 1000\n"))};
     },
     250 * MiB},
    {"CgroupParentBinds",
     [](auto& m) {
       // The process's own level has no limit and the last level has no files at all, which counts
       // as no limit too. The middle one leaves 100 - 40 = 60 MiB.
       m.cgroups = {
           v2(probe_file::of("max\n"), probe_file::of("1000\n"), probe_file::of("file 0\n")),
           v2(probe_file::of("104857600\n"), probe_file::of("41943040\n"), probe_file::of("file 0\n")),
           v2(probe_file::none(), probe_file::none(), probe_file::none())};
     },
     60 * MiB},
    {"CgroupWithoutStatCountsAllInUse",
     [](auto& m) {
       // Without the stat file no page cache can be deducted, so the whole 200 MiB count as used:
       // 300 - 200 = 100 MiB.
       m.cgroups = {v2(probe_file::of("314572800\n"), probe_file::of("209715200\n"), probe_file::failed())};
     },
     100 * MiB},
    {"CgroupWithoutCurrentCountsAnon",
     [](auto& m) {
       // With the total use unreadable, anon from the stat file stands in for it: 300 - 30 = 270
       // MiB.
       m.cgroups = {
           v2(probe_file::of("314572800\n"), probe_file::failed(), probe_file::of("anon 31457280\n"))};
     },
     270 * MiB},
    {"CgroupWithoutAnyUseIsAssumed",
     [](auto& m) {
       // The limit of 1 GiB is known but nothing tells how much of it is used, so the result is
       // the assumed room and not the full limit.
       m.cgroups = {v2(probe_file::of("1073741824\n"), probe_file::failed(), probe_file::failed())};
     },
     assumed_room},
    {"CgroupLimitUnreadableIsAssumed",
     [](auto& m) { m.cgroups = {v2(probe_file::failed(), probe_file::failed(), probe_file::failed())}; },
     assumed_room},
    {"CgroupFullLeavesNothing",
     [](auto& m) {
       // Use is 100 MiB above the limit. The difference has to stop at 0, since in unsigned
       // arithmetic it would wrap to a huge bound.
       m.cgroups = {
           v2(probe_file::of("104857600\n"), probe_file::of("209715200\n"), probe_file::of("file 0\n"))};
     },
     0},
    {"CgroupNoLimit",
     [](auto& m) {
       // The word max means no limit, so the 200 MiB in use do not matter and MemAvailable
       // decides.
       m.cgroups = {v2(probe_file::of("max\n"), probe_file::of("209715200\n"), probe_file::of("file 0\n"))};
     },
     32 * GiB},
    {"CgroupV1LimitLessWhatCannotBeReclaimed",
     [](auto& m) {
       // The total_ keys count, not the plain ones: 50 - 20 = 30 MiB cannot be reclaimed, which
       // leaves 100 - 30 = 70 MiB. Reading cache 1 instead would leave only about 50 MiB.
       m.cgroups = {{true, probe_file::of("104857600\n"), probe_file::of("52428800\n"),
                     probe_file::of("cache 1\nrss 2\ntotal_cache 20971520\ntotal_rss 31457280\n")}};
     },
     70 * MiB},
    {"CgroupV1HugeLimitIsNone",
     [](auto& m) {
       // The number is 2^63 - 4096, which cgroup v1 shows where no limit is set. It is a plain
       // number and not a word, so it has to parse without overflowing.
       m.cgroups = {{true, probe_file::of("9223372036854771712\n"), probe_file::of("52428800\n"),
                     probe_file::of("total_cache 0\n")}};
     },
     32 * GiB},
    {"AddressSpaceLimitLessVmSize", [](auto& m) { m.as_limit = 1 * GiB; }, 1 * GiB - 100 * MiB},
    {"DataLimitLessVmData", [](auto& m) { m.data_limit = 512 * MiB; }, 512 * MiB - 50 * MiB},
    {"DataLimitReached", [](auto& m) { m.data_limit = 50 * MiB; }, 0},
    {"LimitWithoutStatusIsAssumed",
     [](auto& m) {
       // The limit needs VmSize from the status text to become room. With that unreadable, neither
       // 16 GiB nor the 32 GiB available may come out; the row after this one shows that an
       // unreadable status alone changes nothing.
       m.as_limit = 16 * GiB;
       m.status = probe_file::failed();
     },
     assumed_room},
    {"StatusUnreadableWithoutLimitsDoesNotMatter", [](auto& m) { m.status = probe_file::failed(); },
     32 * GiB},
    {"NothingReadableIsAssumedNotUnlimited",
     [](auto& m) {
       // Every source is gone at once. The bound must still be finite, so that a system that hides
       // its figures does not count as one without limits.
       m.physical.reset();
       m.meminfo = probe_file::failed();
       m.status = probe_file::failed();
       m.cgroups = {cgroup_level{}};
     },
     assumed_room},
};

class LinuxBound : public ::testing::TestWithParam<Bound> {};

TEST_P(LinuxBound, IsTheLeastRoomOfAnyLimit) {
  uhigh::linux_memory m = roomy();
  GetParam().change(m);
  EXPECT_EQ(uhigh::memory_bound(m), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Memory, LinuxBound, ::testing::ValuesIn(linux_bounds), test::row_name());

struct WindowsBound {
  const char* name;
  // The inner three are total physical, available physical and available address space; then come
  // the job's limit and what the job has committed. Empty braces mean the fact is not known.
  uhigh::windows_memory facts;
  std::uint64_t expected;
};

// Each of the first three rows makes another of the three figures the smallest. For the job, 1 GiB
// less 300 MiB committed is 724 MiB, and 2 GiB committed against 1 GiB gives 0 without wrapping.
const WindowsBound windows_bounds[] = {
    {"AvailablePhysical", {{{8 * GiB, 3 * GiB, 100 * GiB}}, {}, {}}, 3 * GiB},
    {"AvailableAddressSpace", {{{8 * GiB, 6 * GiB, 2 * GiB}}, {}, {}}, 2 * GiB},
    {"TotalPhysical", {{{1 * GiB, 6 * GiB, 8 * GiB}}, {}, {}}, 1 * GiB},
    {"StatusUnknownIsAssumed", {{}, {}, {}}, assumed_room},
    {"JobLimitLessCommitted", {{{8 * GiB, 6 * GiB, 100 * GiB}}, 1 * GiB, 300 * MiB}, 724 * MiB},
    {"JobLimitReached", {{{8 * GiB, 6 * GiB, 100 * GiB}}, 1 * GiB, 2 * GiB}, 0},
    {"JobUseUnknownIsAssumed", {{{8 * GiB, 6 * GiB, 100 * GiB}}, 4 * GiB, {}}, assumed_room},
};

class WindowsBoundOf : public ::testing::TestWithParam<WindowsBound> {};

TEST_P(WindowsBoundOf, IsTheLeastRoomOfAnyLimit) {
  EXPECT_EQ(uhigh::memory_bound(GetParam().facts), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Memory, WindowsBoundOf, ::testing::ValuesIn(windows_bounds), test::row_name());

// Runs against the real machine, so it can check only a range: 2^56 bytes lies far above real
// memory, yet below the huge values that stand for no limit.
TEST(Memory, TheSystemsBoundIsKnownAndNotUnlimited) {
  const std::uint64_t b = uhigh::available_memory();
  EXPECT_GT(b, 0u);
  EXPECT_LT(b, std::uint64_t{1} << 56);
}

#ifndef _WIN32
// With no descriptor left the probes cannot be read: the bound is the room
// assumed for a limit not known, not the machine's memory or none.
TEST(Memory, WithoutAFreeDescriptorTheBoundIsTheAssumedRoom) {
  const pid_t pid = ::fork();
  // The child lowers its own limit and uses up its own descriptors, which leaves the parent's
  // tests untouched. It leaves through _exit with a code, so that it neither goes on running the
  // test program nor flushes output buffers copied from the parent.
  if (pid == 0) {
    // A low limit keeps the loop of dup calls short.
    const rlimit few{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(2);
    // Ends at the first failure other than an interruption. The exit line then checks errno before
    // it calls available_memory, which could overwrite it, and accepts a smaller bound too, since
    // another term may lie below the assumed room.
    while (::dup(0) >= 0 || errno == EINTR) {
    }
    ::_exit(errno == EMFILE && uhigh::available_memory() <= assumed_room ? 0 : 1);
  }
  // A failed fork returns -1, and waitpid would take that as any child.
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the bound was larger; 2: no limit could be set";
}
#endif

#ifndef _WIN32
// ---------------------------------------------------------------------------
// The cgroup levels, read from a made-up cgroup tree in the test's folder:
// the process's own level and every parent, whose limits bind it too.

struct cgroup_tree {
  const char* name;
  const char* self;                                        // /proc/self/cgroup's text; nullptr: no such file
  std::vector<std::pair<const char*, const char*>> files;  // under the tree's root
  // How many levels cgroup_facts must return, counting those without a limit and the root itself.
  std::size_t levels;
  std::uint64_t bound;

  // Lets GoogleTest print a row by its name instead of dumping its bytes.
  friend void PrintTo(const cgroup_tree& t, std::ostream* os) { *os << t.name; }
};

const cgroup_tree cgroup_trees[] = {
    {"V2ParentBinds",
     "0::/a/b\n",
     {{"a/b/memory.max", "max\n"},
      {"a/b/memory.current", "1000\n"},
      {"a/b/memory.stat", "file 0\n"},
      {"a/memory.max", "104857600\n"},
      {"a/memory.current", "41943040\n"},
      {"a/memory.stat", "anon 41943040\nfile 0\n"}},
     3,
     60 * MiB},
    {"V2GrandparentBinds",
     "0::/a/b\n",
     {{"a/b/memory.max", "max\n"},
      {"a/memory.max", "max\n"},
      {"memory.max", "209715200\n"},
      {"memory.current", "0\n"},
      {"memory.stat", "file 0\n"}},
     3,
     200 * MiB},
    {"V2OwnLevelBinds",
     "0::/a\n",
     {{"a/memory.max", "52428800\n"},
      {"a/memory.current", "0\n"},
      {"a/memory.stat", "file 0\n"},
      {"memory.max", "104857600\n"},
      {"memory.current", "0\n"},
      {"memory.stat", "file 0\n"}},
     2,
     50 * MiB},
    {"V1ParentBinds",
     "9:name=systemd:/\n4:memory:/a/b\n0::/\n",
     {{"memory/a/b/memory.limit_in_bytes", "9223372036854771712\n"},
      {"memory/a/memory.limit_in_bytes", "104857600\n"},
      {"memory/a/memory.usage_in_bytes", "52428800\n"},
      {"memory/a/memory.stat", "total_cache 20971520\ntotal_rss 31457280\n"},
      {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
     4,
     70 * MiB},
    {"NoCgroupFile", nullptr, {}, 0, 32 * GiB},
    {"NoMemoryController", "9:name=systemd:/\n3:cpuset:/\n", {}, 0, 32 * GiB},
};

class CgroupTree : public test::TempDir, public ::testing::WithParamInterface<cgroup_tree> {};

TEST_P(CgroupTree, EveryLevelUpToTheRootCounts) {
  const cgroup_tree& t = GetParam();
  const fs::path root = dir / "cgroup";
  fs::create_directories(root);
  // The file stays outside the made-up root, and for nullptr it is not created, which must count
  // as no cgroups and not as a failure.
  if (t.self != nullptr) test::write_file(dir / "self", t.self);
  for (const auto& [name, text] : t.files) {
    fs::create_directories((root / name).parent_path());
    test::write_file(root / name, text);
  }
  uhigh::linux_memory m = roomy();
  // Only the levels come from disk; all other facts stay roomy, so a bound under 32 GiB must stem
  // from the tree.
  m.cgroups = uhigh::detail::cgroup_facts((dir / "self").string(), root.string());
  EXPECT_EQ(m.cgroups.size(), t.levels);
  EXPECT_EQ(uhigh::memory_bound(m), t.bound);
}

TEST_F(CgroupTree, AnUnreadableCgroupFileIsAssumedRoom) {
  fs::create_directory(dir / "self");  // reading a folder fails with EISDIR
  uhigh::linux_memory m = roomy();
  m.cgroups = uhigh::detail::cgroup_facts((dir / "self").string(), dir.string());
  // A missing file gives no level, but one that exists and cannot be read gives a single level
  // with an unknown limit. That level is what pulls the bound down to the assumed room.
  EXPECT_EQ(m.cgroups.size(), 1u);
  EXPECT_EQ(uhigh::memory_bound(m), assumed_room);
}

INSTANTIATE_TEST_SUITE_P(Memory, CgroupTree, ::testing::ValuesIn(cgroup_trees),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// ---------------------------------------------------------------------------
// A load against a bound set by the test: what laden holds at once for a
// file of n records is its list and its read buffer, of at most 40960
// records.

std::uint64_t held_for(std::uint64_t n) {
  // Up to 40960 records the buffer holds the whole file, so both terms grow with n; for 50000 the
  // list has 50000 entries and the buffer still 40960 records. The number must match the largest
  // buffer laden uses, or the rows that sit exactly on the bound fail.
  return n * sizeof(tEintrag) + std::min<std::uint64_t>(n, 40960) * test::record_size;
}

// The fewest records whose file is larger than a load takes without the bound.
constexpr std::uint64_t above_the_size = uhigh::unbounded_file_size / test::record_size + 1;

struct Load {
  const char* name;
  std::uint64_t records;
  std::uint64_t bound;
  bool loads;
};

// The pairs differ by one byte of bound, so they pin the exact sum. ListAloneWouldFit leaves out
// the buffer and must be refused. The rows of 50000 records need a file larger than
// unbounded_file_size, as a smaller one would load under any bound.
const Load loads[] = {
    // Up to unbounded_file_size a file is loaded without the bound, even one
    // of none; just beyond it the bound holds.
    {"FileOfTheSizeNeedingNoBound", above_the_size - 1, 0, true},
    {"FileJustAboveTheSizeJustWithin", above_the_size, held_for(above_the_size), true},
    {"FileJustAboveTheSizeJustBeyond", above_the_size, held_for(above_the_size) - 1, false},
    {"FileOfMoreThanABufferJustWithin", 50000, held_for(50000), true},
    {"FileOfMoreThanABufferJustBeyond", 50000, held_for(50000) - 1, false},
    {"ListAloneWouldFit", 50000, 50000 * sizeof(tEintrag), false},
    {"EmptyFileWithNoRoomAtAll", 0, 0, true},
};

class BoundedLoad : public test::TempDir, public ::testing::WithParamInterface<Load> {
 protected:
  void TearDown() override {
    // Also runs after a failed check, so a tiny bound cannot leak into the tests that follow.
    uhigh::detail::set_available_memory(std::nullopt);
    test::TempDir::TearDown();
  }
};

TEST_P(BoundedLoad, LoadsWithinTheBoundAndRefusesBeyondIt) {
  const Load& l = GetParam();
  std::string bytes;
  // The points count up, so a lost or swapped record changes the bytes compared at the end.
  for (std::uint64_t i = 0; i < l.records; ++i) test::put_record(bytes, "n", static_cast<std::int32_t>(i));
  const fs::path p = dir / "liste.hof";
  test::write_file(p, bytes);
  tHighscore h;
  // An entry from before the load shows both outcomes: a load that succeeds must replace it, and
  // one that is refused must leave it alone.
  h.dazu(7, u"bleibt");
  uhigh::detail::set_available_memory(l.bound);
  if (l.loads) {
    EXPECT_NO_THROW(h.laden(p));
    // Lifted before saving, so that the bound applies to the load alone.
    uhigh::detail::set_available_memory(std::nullopt);
    h.speichern(dir / "wieder.hof");
    EXPECT_EQ(test::read_file(dir / "wieder.hof"), bytes);
  } else {
    EXPECT_THROW_MSG(h.laden(p), uhigh::file_open_error,
                     test::open_error(p, "Die Datei ist zu groß für den Arbeitsspeicher"));
    EXPECT_TRUE(h.ausgeben() == test::header + u"Platz 1: bleibt : 7\r\n") << "the list changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Memory, BoundedLoad, ::testing::ValuesIn(loads), test::row_name());

}  // namespace
