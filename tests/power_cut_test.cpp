// SPDX-License-Identifier: MIT
// Saves cut off by a power failure at any moment, simulated from the calls
// that a real save made (crash_sim.h): for every way of saving and for
// saves that grow, shrink, empty or fill a file of several writes, every
// state that the disk could be left in loads as the old records or the new
// ones, whole, and the next save finishes with the new ones; once the save
// has returned, only the new ones. Where a load
// finishes or undoes a journal, power cuts during that load are simulated
// too. Without a journal, the file may be mixed, as docs/library.md says: each
// page new, old, or zeros where the file grew.
//
// A canary holds the harness to account: a save whose recording lacks one
// of its syncs must leave states that the checks refuse.
//
// The states per way and size come from HOF_POWER_CUT_STATES (ctest sets it
// from the cache); each row prints how many it ran and how many of them
// differed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crash_sim.h"
#include "file/journal.h"
#include "records.h"
#include "save_seam.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::call;
using test::read_file;
namespace crash = test::crash;

enum class way {
  replace,        // over a plain file, through an O_TMPFILE
  replace_named,  // through a named temporary file: no O_TMPFILE
  make,           // a new file, through an O_TMPFILE
  make_named,     // a new file, through a named temporary file
  journal,        // in place, with the journal: a hard link; a small list carried in the mark
  journal_long,   // in place, with the journal, where no mark longer than a plain one is stored
  no_journal,     // in place, without one: a hard link where the file has no user attributes
};
using crash::size;

// Names by switch, without a default: a new value fails the build
// (-Wswitch) until it has a name.
const char* name_of(way w) {
  switch (w) {
    case way::replace:
      return "Replace";
    case way::replace_named:
      return "ReplaceNamed";
    case way::make:
      return "New";
    case way::make_named:
      return "NewNamed";
    case way::journal:
      return "Journal";
    case way::journal_long:
      return "JournalWithoutLongMarks";
    case way::no_journal:
      return "NoJournal";
  }
  return "Unknown";
}

using row = crash::row<way>;

bool new_file(way w) { return w == way::make || w == way::make_named; }
bool journaled(way w) { return w == way::journal || w == way::journal_long; }
bool in_place(way w) { return journaled(w) || w == way::no_journal; }

const std::string target = "ziel.hof", link = "zweiter-name.hof";
constexpr const char* mark = "user.hofsave.journal";
// The length of the journal's plain mark, one that carries no content.
const std::size_t plain_mark_bytes = uhigh::journal::encode(uhigh::journal::mark{}).size();

class PowerCut : public test::TempDir, public ::testing::WithParamInterface<row> {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    const auto [w, s] = GetParam();
    const crash::counts n = crash::counts_of(s);
    if (!new_file(w)) old = crash::list("alt", n.old_records, 0);
    neu = crash::list("neu", n.new_records, 1000000);
    budget = crash::budget(500);

    // Every sync is left to the simulator: the real ones would only cost time.
    seam.add(test::fail(call::fsync, uhigh::sys::pretend).every());
    if (w == way::no_journal) seam.add(test::fail(call::xattr, ENOTSUP).every());
    // A file system whose attributes hold no more than a plain mark: the
    // small way's store is refused, and the save takes the journal's.
    if (w == way::journal_long) {
      seam.add(test::fail(call::xattr, E2BIG).every().when([](const auto&, const auto& a) {
        return std::string_view(a.fn) == "fsetxattr" && a.count != plain_mark_bytes;
      }));
    }
    if (w == way::replace_named || w == way::make_named) {
      seam.add(test::fail(call::open, EOPNOTSUPP).every().when(test::opened_with(O_TMPFILE)));
    }
    fs::path probe = dir / "probe";
    test::write_file(probe, "");
    if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0 && journaled(w))
      skip = "the test's folder has no user extended attributes";
    fs::remove(probe);
  }

  // The folder as the save found it.
  void make_start(const fs::path& folder) {
    fs::create_directory(folder);
    if (new_file(GetParam().w)) return;
    test::write_file(folder / target, old);
    if (in_place(GetParam().w)) fs::create_hard_link(folder / target, folder / link);
  }

  // What is wrong with the state laid out in folder, or "" where nothing is:
  // the load sees the old or the new records, the next save the new ones.
  // Records the load into r where r is not null.
  std::string check(const fs::path& folder, crash::recording* r) {
    const fs::path p = folder / target;
    const bool existed = fs::exists(p);
    tHighscore h;
    try {
      std::optional<crash::recorder> rec;
      if (r != nullptr) rec.emplace(folder);
      h.laden(p);
      if (rec) *r = rec->take();
    } catch (const uhigh::file_open_error& e) {
      if (existed || !new_file(GetParam().w)) return std::string("the load failed: ") + e.what();
    }
    if (r != nullptr && !r->unknown.empty())
      return "the load made a call that the simulator cannot replay: " + r->unknown.front();
    const std::string now = fs::exists(p) ? read_file(p) : std::string();
    if (h.eintraege().size() != now.size() / uhigh::record_size)
      return "the load gave another count than the file holds";
    if (now != old && now != neu) {
      if (GetParam().w != way::no_journal) return "mixed: " + std::to_string(now.size()) + " bytes";
      // Without a journal: new records first, old ones where new ones were
      // not yet written, zeros where the file grew; a power cut tears a
      // write at a page, so a record across pages may be part new, part old.
      if (now.size() > std::max(old.size(), neu.size())) return "longer than both";
      const std::string was = old + std::string(std::max(old.size(), neu.size()) - old.size(), '\0');
      for (std::size_t at = 0; at < now.size();) {
        // Up to the next page, or the end of either list.
        std::size_t end = std::min(now.size(), (at / crash::page + 1) * crash::page);
        for (const std::size_t e : {old.size(), neu.size()}) end = e > at ? std::min(end, e) : end;
        const std::string piece = now.substr(at, end - at);
        if (piece != neu.substr(std::min(at, neu.size()), piece.size()) &&
            piece != was.substr(at, piece.size()) && piece != std::string(piece.size(), '\0')) {
          return "the bytes at " + std::to_string(at) + " are neither new, old nor zeros";
        }
        at = end;
      }
    }
    if (fs::exists(p) && ::getxattr(p.c_str(), mark, nullptr, 0) >= 0)
      return "the load left the journal's mark";
    if (in_place(GetParam().w) && read_file(folder / link) != now) return "the hard link lost the content";

    // The next save finishes with the new records, which the load after it
    // sees as they are (no mark left), and leaves nothing else.
    try {
      wanted.speichern(p);
    } catch (const uhigh::file_error& e) {
      return std::string("the next save failed: ") + e.what();
    }
    if (read_file(p) != neu) return "the next save did not write the new records";
    if (::getxattr(p.c_str(), mark, nullptr, 0) >= 0) return "the next save left the journal's mark";
    if (in_place(GetParam().w) && read_file(folder / link) != neu) return "the next save broke the hard link";
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename() != target && e.path().filename() != link)
        return "the next save left " + e.path().filename().string();
    }
    return "";
  }

  // The new records, as the list to save.
  void load_wanted() {
    test::write_file(dir / "neu", neu);
    wanted.laden(dir / "neu");
    fs::remove(dir / "neu");
  }

  // Each state of r that differs from those before is laid out and checked;
  // a load that changed the file is cut off by power in its turn.
  crash::tally cut_off(const crash::recording& r) {
    const fs::path cut = dir / "cut", again = dir / "again";
    crash::tally t;
    std::set<std::size_t> distinct, recovery_distinct;
    const auto judge = [&](const crash::image& im, const fs::path& folder, const std::string& how,
                           crash::recording* load) {
      crash::lay_out(im, folder);
      const std::string wrong = check(folder, load);
      if (!wrong.empty()) t.bad.push_back(how + ": " + wrong);
      return wrong.empty();
    };
    const auto fresh = [](std::set<std::size_t>& seen, const crash::image& im) {
      return seen.insert(crash::digest(im)).second;
    };
    for (const crash::state& st : crash::states_of(r, budget, 1234)) {
      ++t.run;
      const crash::image im = crash::apply(r, st.order);
      if (!fresh(distinct, im)) continue;
      crash::recording load;
      if (!judge(im, cut, st.how, t.recovery_run < budget ? &load : nullptr) || load.steps.empty()) continue;
      for (const crash::state& st2 : crash::states_of(load, 8, static_cast<std::uint32_t>(t.run))) {
        ++t.recovery_run;
        const crash::image im2 = crash::apply(load, st2.order);
        if (fresh(recovery_distinct, im2))
          judge(im2, again, "in the load that followed " + st.how + ", " + st2.how, nullptr);
      }
    }
    t.distinct = distinct.size();
    t.recovery_distinct = recovery_distinct.size();
    return t;
  }

  test::injector seam;
  std::string old, neu;
  tHighscore wanted;
  std::size_t budget = 0;
  std::string skip;
};

TEST_P(PowerCut, LeavesTheOldOrTheNewRecords) {
  if (!skip.empty()) GTEST_SKIP() << skip;
  const auto [w, s] = GetParam();
  load_wanted();
  const fs::path start = dir / "start", cut = dir / "cut";
  make_start(start);
  crash::recording r;
  {
    crash::recorder rec(start);
    wanted.speichern(start / target);
    r = rec.take();
  }
  ASSERT_TRUE(read_file(start / target) == neu) << "the save itself did not write the new records";
  ASSERT_TRUE(r.unknown.empty()) << "calls that the simulator cannot replay, first " << r.unknown.front();

  // A save that returned is on the disk: a power cut right after it leaves
  // the new records.
  {
    crash::lay_out(crash::apply(r, crash::durable_end(r).order), cut);
    tHighscore h;
    try {
      h.laden(cut / target);
    } catch (const uhigh::file_error& e) {
      ADD_FAILURE() << "a power cut after the save: " << e.what();
    }
    EXPECT_TRUE(read_file(cut / target) == neu) << "a power cut after the save took the new records away";
  }

  const crash::tally t = cut_off(r);
  std::cout << name_of(w) << "/" << name_of(s) << ": " << r.calls.size() << " calls, " << r.steps.size()
            << " steps; power cuts: " << t.run << " in the save, " << t.distinct << " of them distinct; "
            << t.recovery_run << " in the loads after, " << t.recovery_distinct << " distinct; "
            << t.bad.size() << " bad\n";
  EXPECT_EQ(t.bad.size(), 0u) << "calls of the save:" << crash::calls_of(r)
                              << "\nbad states:" << t.first_bad();
  EXPECT_GE(t.run, std::min<std::size_t>(budget, 1));
  // Never only the end: at least the old folder and the new one, and where
  // a journal was there, loads that finished or undid it.
  EXPECT_GE(t.distinct, 2u);
  if (journaled(w)) {
    EXPECT_GT(t.recovery_distinct, 0u);
  }
}

std::vector<row> rows() {
  std::vector<row> v;
  for (const way w : {way::replace, way::replace_named, way::make, way::make_named, way::journal,
                      way::journal_long, way::no_journal}) {
    for (const size s : {size::grow, size::shrink, size::empty, size::large}) {
      // A new file has no old size to shrink from.
      if (!(new_file(w) && s == size::shrink)) v.push_back({w, s});
    }
  }
  for (const size s : {size::small_grow, size::small_shrink, size::small_same})
    for (const way w : {way::journal, way::journal_long}) v.push_back({w, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Every, PowerCut, ::testing::ValuesIn(rows()), crash::row_name{});

// The harness's canary: a save broken on purpose, its recording without one
// of the file's syncs (crash::leaving_out), as if the save had left it out.
// Left out, each such sync leaves states that the checks must see: a
// journal marked ready whose content is not all on the disk, or the file
// cut back to the new size before its copy is. Either leaves a file that
// holds neither list, which no power cut may leave on a journaled way.
class PowerCutCanary : public PowerCut {};

TEST_P(PowerCutCanary, FindsTheStatesOfASaveThatLeftASyncOut) {
  if (!skip.empty()) GTEST_SKIP() << skip;
  load_wanted();
  using op = crash::recorder::op;
  struct sync_left_out {
    const char* sync;
    std::function<bool(const op&)> sets_off;
  };
  const auto is = [](const char* fn) { return [fn](const op& o) { return std::string_view(o.fn) == fn; }; };
  const std::vector<sync_left_out> journal = {
      {"the content's before the ready mark",
       [](const op& o) { return std::string_view(o.fn) == "fsetxattr" && std::string_view(o.name) == mark; }},
      {"the copy's before the cut", is("ftruncate")},
  };
  // The small way: its mark carries the content.
  const std::vector<sync_left_out> small = {
      {"the mark's before the content's write", is("pwrite")},
      {"the content's before the mark's removal", is("fremovexattr")},
  };
  const bool carried = GetParam().s == size::small_shrink;
  for (const auto& l : carried ? small : journal) {
    SCOPED_TRACE(std::string("left out: the sync of ") + l.sync);
    // The save, with the sync-th sync left out of its recording (0: none),
    // and which sync came last before the change.
    const auto save = [&](int sync) {
      const fs::path start = dir / "start";
      fs::remove_all(start);
      make_start(start);
      crash::leaving_out rec(
          start,
          [](const op& o) {
            return std::string_view(o.fn) == "fsync" || std::string_view(o.fn) == "fdatasync";
          },
          l.sets_off, sync);
      wanted.speichern(start / target);
      return std::pair{rec.sync_before(), rec.take()};
    };
    const int sync = save(0).first;
    ASSERT_GT(sync, 0) << "no sync before the change";
    const crash::tally t = cut_off(save(sync).second);
    EXPECT_GT(t.bad.size(), 0u);
    EXPECT_TRUE(std::any_of(t.bad.begin(), t.bad.end(),
                            [](const std::string& b) { return b.find(": mixed: ") != b.npos; }))
        << "bad states:" << t.first_bad();
  }
}

INSTANTIATE_TEST_SUITE_P(Harness, PowerCutCanary,
                         ::testing::Values(row{way::journal, size::grow},
                                           row{way::journal, size::small_shrink}),
                         crash::row_name{});

// The recorder is told of every call that changes the folder, through
// whichever of the seam's functions the file layer makes it, and flags a
// call that it cannot replay rather than leave it out.
struct recorded_row {
  const char* name;
  // Calls made on the file "a" (fd, read and written) in the folder (dir).
  std::function<void(const fs::path& folder, int dir, int fd)> calls;
  const char* steps;  // what the recording holds, by kind
  bool unknown = false;
  bool needs_xattr = false;
};
using test::PrintTo;

class Recording : public test::TempDir, public ::testing::WithParamInterface<recorded_row> {};

TEST_P(Recording, HoldsWhatTheCallsChanged) {
  const recorded_row& row = GetParam();
  test::write_file(dir / "a", std::string(100, 'x'));
  if (row.needs_xattr && ::setxattr((dir / "a").c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "the test's folder has no user extended attributes";
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = ::open((dir / "a").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_GE(fd, 0);
  crash::recording r;
  {
    crash::recorder rec(dir);
    row.calls(dir, folder, fd);
    r = rec.take();
  }
  ::close(fd);
  ::close(folder);
  EXPECT_EQ(crash::kinds_of(r), row.steps);
  EXPECT_EQ(!r.unknown.empty(), row.unknown) << (r.unknown.empty() ? "" : r.unknown.front());
}

using fs_path = const fs::path&;
const recorded_row recorded_rows[] = {
    {"OpenMakesAName",
     [](fs_path f, int, int) { ::close(uhigh::sys::open((f / "b").c_str(), O_CREAT | O_WRONLY, 0600)); },
     "name"},
    {"OpenatMakesAName",
     [](fs_path, int d, int) { ::close(uhigh::sys::openat(d, "b", O_CREAT | O_EXCL | O_RDWR, 0600)); },
     "name"},
    {"OpenCuts", [](fs_path f, int, int) { ::close(uhigh::sys::open((f / "a").c_str(), O_RDWR | O_TRUNC)); },
     "cut"},
    {"OpenOfATempFileNamesNothing",
     [](fs_path, int d, int) { ::close(uhigh::sys::openat(d, ".", O_TMPFILE | O_RDWR, 0600)); }, ""},
    {"WriteAtThePosition",
     [](fs_path, int, int fd) {
       ::lseek(fd, 10, SEEK_SET);
       uhigh::sys::write(fd, "abc", 3);
     },
     "write"},
    // A write across a page boundary lands in two pieces.
    {"PwriteByPages",
     [](fs_path, int, int fd) { uhigh::sys::pwrite(fd, std::string(10, 'y').data(), 10, crash::page - 5); },
     "write write"},
    {"CopyFileRange",
     [](fs_path f, int, int fd) {
       test::write_file(f / "src", "0123456789");
       const int from = ::open((f / "src").c_str(), O_RDONLY);
       off_t in = 2, out = 0;
       uhigh::sys::copy_file_range(from, &in, fd, &out, 5);
       ::close(from);
     },
     "write"},
    {"Ftruncate", [](fs_path, int, int fd) { uhigh::sys::ftruncate(fd, 7); }, "cut"},
    {"FallocateGrows", [](fs_path, int, int fd) { uhigh::sys::fallocate(fd, 0, 0, 200); }, "grow"},
    {"FallocateWithinTheSize",
     [](fs_path, int, int fd) { uhigh::sys::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 8192); }, ""},
    {"SetAndRemoveAnAttribute",
     [](fs_path, int, int fd) {
       uhigh::sys::fsetxattr(fd, "user.x", "v", 1, 0);
       uhigh::sys::fremovexattr(fd, "user.x");
     },
     "set_xattr remove_xattr", false, true},
    {"SyncOfFileAndFolder",
     [](fs_path, int d, int fd) {
       uhigh::sys::fsync(fd);
       uhigh::sys::fsync(d);
     },
     "sync_file sync_folder"},
    {"SyncOfTheData", [](fs_path, int, int fd) { uhigh::sys::fdatasync(fd); }, "sync_data"},
    {"Renames",
     [](fs_path, int d, int) {
       uhigh::sys::renameat(d, "a", d, "b");
       uhigh::sys::renameat2(d, "b", d, "c", RENAME_NOREPLACE);
     },
     "rename rename"},
    {"LinkAndUnlink",
     [](fs_path, int d, int) {
       uhigh::sys::linkat(d, "a", d, "b", 0);
       uhigh::sys::unlinkat(d, "a", 0);
     },
     "name unname"},
    // Looks, reads, locks, modes, flags and the start of a write-out leave
    // the disk as it was.
    {"LooksAndReads",
     [](fs_path f, int d, int fd) {
       namespace sys = uhigh::sys;
       char b[16];
       struct stat st;
       struct statx sx;
       int flags = 0;
       pollfd p{fd, POLLIN, 0};
       sys::read(fd, b, sizeof b);
       sys::pread(fd, b, sizeof b, 0);
       sys::poll(&p, 1, 0);
       sys::stat((f / "a").c_str(), &st);
       sys::fstat(fd, &st);
       sys::fstatat(d, "a", &st, AT_SYMLINK_NOFOLLOW);
       sys::faccessat(d, "a", R_OK, AT_EACCESS);
       sys::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx);
       sys::close(sys::fcntl(fd, F_DUPFD_CLOEXEC, 0));
       sys::flock(fd, LOCK_EX);
       sys::lock_record(fd, F_WRLCK);
       sys::fchmod(fd, 0640);
       sys::fchown(fd, ::geteuid(), ::getegid());
       sys::getxattr((f / "a").c_str(), "user.none", b, sizeof b);
       sys::fgetxattr(fd, "user.none", b, sizeof b);
       sys::flistxattr(fd, b, sizeof b);
       if (sys::ioctl_flags(fd, FS_IOC_GETFLAGS, &flags) == 0) sys::ioctl_flags(fd, FS_IOC_SETFLAGS, &flags);
       sys::sync_file_range(fd, 0, 100, SYNC_FILE_RANGE_WRITE);
     },
     ""},
    {"ACallItCannotReplay",
     [](fs_path, int, int fd) {
       uhigh::sys::record->after({.what = uhigh::sys::call::write, .fn = "pwritev", .fd = fd, .len = 1});
     },
     "", true},
};

INSTANTIATE_TEST_SUITE_P(Every, Recording, ::testing::ValuesIn(recorded_rows), test::row_name{});

}  // namespace
