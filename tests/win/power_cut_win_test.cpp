// SPDX-License-Identifier: MIT
// Saves on Windows cut off by a power failure at any moment, simulated from
// the calls that a real save made through the seam (crash_sim.h, which says
// what a flush and a rename make durable here): for every way a save goes
// (a new file, ReplaceFileW, in place with the journal over a file of two
// names, in a folder that we may not write, and where ReplaceFileW refuses)
// and for saves that grow, shrink, empty or fill a file of several writes,
// every state that the disk could be left in loads as the old list or the
// new one, whole, and the next save leaves the new one, alone beside the
// file's other name; once the save has returned, only the new one.
//
// The states per way and size come from HOF_POWER_CUT_STATES (ctest sets it
// from the cache); each row prints how many it ran and how many of them
// differed.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crash_sim.h"
#include "fault_injector.h"
#include "file/win_io.h"
#include "records.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
namespace crash = test::crash;
namespace seam = uhigh::win::seam;
using test::read_file;

enum class way {
  make,     // a new file, moved into place
  replace,  // a plain file, through a temporary file and ReplaceFileW
  journal,  // in place with the journal: a file of two names
  folder,   // in place with the journal: no temporary file may be made beside it
  refused,  // in place with the journal from the temporary file: ReplaceFileW refuses
};
using crash::size;

// Names by switch, without a default: a new value fails the build
// (-Wswitch) until it has a name.
const char* name_of(way w) {
  switch (w) {
    case way::make:
      return "New";
    case way::replace:
      return "Replace";
    case way::journal:
      return "Journal";
    case way::folder:
      return "FolderWeMayNotWrite";
    case way::refused:
      return "RefusedByReplaceFile";
  }
  return "Unknown";
}

using row = crash::row<way>;

// What sends a save the row's way where the target alone does not: the
// temporary file refused as in a folder that we may not write, or
// ReplaceFileW refused.
std::optional<test::rule> refusal(way w) {
  if (w == way::folder)
    return test::rule{seam::call::create_file, 1, ERROR_ACCESS_DENIED, 0,
                      test::within<std::wstring>(L"hofsave-")};
  if (w == way::refused) return test::rule{seam::call::replace, 1, ERROR_ACCESS_DENIED};
  return std::nullopt;
}

const fs::path target = L"ziel.hof", other = L"zweiter-name.hof";

class PowerCut : public test::TempDir, public ::testing::WithParamInterface<row> {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    const auto [w, s] = GetParam();
    const crash::counts n = crash::counts_of(s);
    if (w != way::make) old = crash::list("alt", n.old_records, 0);
    neu = crash::list("neu", n.new_records, 1000000);
    wanted = loaded_from(neu);
    was = loaded_from(old).ausgeben();
    is = wanted.ausgeben();
    budget = crash::budget(250);
  }

  tHighscore loaded_from(const std::string& bytes) {
    test::write_file(dir / "liste", bytes);
    tHighscore h;
    h.laden(dir / "liste");
    fs::remove(dir / "liste");
    return h;
  }

  // Saves the wanted list to p, the row's way.
  void save(const fs::path& p) {
    test::injector seam;
    if (auto f = refusal(GetParam().w)) seam.add(std::move(*f));
    wanted.speichern(p);
  }

  // The folder as the save found it.
  void make_start(const fs::path& folder) {
    fs::create_directory(folder);
    if (GetParam().w == way::make) return;
    test::write_file(folder / target, old);
    if (GetParam().w == way::journal) fs::create_hard_link(folder / target, folder / other);
  }

  // What is wrong with the state laid out in folder, or "" where nothing is:
  // the load sees the old or the new list, the next save the new one.
  std::string check(const fs::path& folder) {
    const fs::path p = folder / target;
    const bool journal = GetParam().w == way::journal;
    tHighscore h;
    try {
      h.laden(p);
      const std::u16string now = h.ausgeben();
      if (now != was && now != is) return "the load gave neither the old nor the new list";
      if (journal) {
        tHighscore by_other;
        by_other.laden(folder / other);
        if (by_other.ausgeben() != now) return "the file's other name loads another list";
      }
    } catch (const uhigh::file_open_error& e) {
      if (fs::exists(p) || GetParam().w != way::make) return std::string("the load failed: ") + e.what();
    }
    try {
      save(p);
    } catch (const uhigh::file_error& e) {
      return std::string("the next save failed: ") + e.what();
    }
    if (read_file(p) != neu) return "the next save did not write the new records alone";
    if (journal && read_file(folder / other) != neu) return "the next save did not reach the other name";
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename() != target && !(journal && e.path().filename() == other))
        return "the next save left " + e.path().filename().string();
    }
    return "";
  }

  std::string old, neu;
  tHighscore wanted;
  std::u16string was, is;  // the old list's ranking and the new one's
  std::size_t budget = 0;
};

TEST_P(PowerCut, LeavesTheOldOrTheNewList) {
  const auto [w, s] = GetParam();
  const fs::path start = dir / "start", cut = dir / "cut";
  make_start(start);
  crash::recording r;
  {
    crash::recorder rec(start);
    save(start / target);
    r = rec.take();
  }
  ASSERT_TRUE(read_file(start / target) == neu) << "the save itself did not write the new records";
  ASSERT_TRUE(r.unknown.empty()) << "calls that the simulator cannot replay, first " << r.unknown.front();
  const std::string calls = crash::calls_of(r);
  // The save went the row's way: the call that puts the new content in
  // place is there, and in place no temporary file was made.
  const char* puts = w == way::make      ? "\n  MoveFileExW "
                     : w == way::replace ? "\n  ReplaceFileW "
                     : w == way::refused ? "\n  DeleteFileW "
                                         : "\n  SetEndOfFile ";
  EXPECT_NE(calls.find(puts), std::string::npos) << "calls of the save:" << calls;
  if (w == way::journal || w == way::folder) {
    EXPECT_EQ(calls.find("CreateFileW"), std::string::npos) << calls;
  }

  // A save that returned is on the disk: a power cut right after it leaves
  // the new records.
  crash::lay_out(crash::apply(r, crash::durable_end(r).order), cut);
  EXPECT_TRUE(read_file(cut / target) == neu) << "a power cut after the save took the new records away;"
                                              << " calls of the save:" << calls;

  std::size_t run = 0, bad = 0;
  std::set<std::size_t> distinct;
  std::string failures;
  for (const crash::state& st : crash::states_of(r, budget, 1234)) {
    ++run;
    const crash::image im = crash::apply(r, st.order);
    if (!distinct.insert(crash::digest(im)).second) continue;
    crash::lay_out(im, cut);
    const std::string wrong = check(cut);
    if (!wrong.empty() && ++bad <= 3) failures += "\n  " + st.how + ": " + wrong;
  }
  std::cout << name_of(w) << "/" << name_of(s) << ": " << r.calls.size() << " calls, " << r.steps.size()
            << " steps; power cuts: " << run << ", " << distinct.size() << " of them distinct; " << bad
            << " bad\n";
  EXPECT_EQ(bad, 0u) << "calls of the save:" << calls << "\nbad states:" << failures;
  EXPECT_GE(run, std::min<std::size_t>(budget, 1));
  // Never only the end: at least the old folder and the new one.
  EXPECT_GE(distinct.size(), 2u);
}

std::vector<row> rows() {
  std::vector<row> v;
  for (const way w : {way::make, way::replace, way::journal, way::folder, way::refused}) {
    for (const size s : {size::grow, size::shrink, size::empty, size::large}) {
      // A new file has no old size to shrink from.
      if (!(w == way::make && s == size::shrink)) v.push_back({w, s});
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Win, PowerCut, ::testing::ValuesIn(rows()), crash::row_name{});

}  // namespace
