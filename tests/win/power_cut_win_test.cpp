// SPDX-License-Identifier: MIT
// Saves on Windows cut off by a power failure at any moment, simulated from
// the calls that a real save made through the seam (crash_sim.h, which says
// what a flush and a rename make durable here): for every way a save goes
// (a new file, ReplaceFileW, in place with the journal over a file of two
// names, in a folder that we may not write, and where ReplaceFileW refuses,
// each on NTFS, which may put a grown size on the disk before its bytes and
// has named streams for the journal's mark, stood in for here by a file
// beside the target; and in place with the mark in the file's trailer, on a
// file system without named streams)
// and for saves that grow, shrink, empty or fill a file of several writes,
// every state that the disk could be left in loads as the old list or the
// new one, whole, and the next save leaves the new one, alone beside the
// file's other name; once the save has returned, only the new one.
//
// A load on Windows writes nothing: the next save finishes or undoes the
// journal that a power cut left. For the ways with a journal, that save is
// cut off by power in its turn, on states of the first save that left one,
// and saves a third list, so that every outcome is told apart: each state
// loads as what the first save's state held (the old list or the new one),
// or as the third list, whole.
//
// Saves of bytes straight through the file layer, in place over a file of
// two names in writes of a block each, are cut off the same way: the old
// bytes or the new ones, and the next save reaches both names.
//
// A canary holds the harness to account: a save whose recording lacks its
// flush before the cut must leave states that the checks refuse.
//
// The states per way and size come from HOF_POWER_CUT_STATES (ctest sets it
// from the cache), the first save's and the recovering save's together;
// each row prints how many it ran and how many of them differed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crash_sim.h"
#include "fault_injector.h"
#include "file/file_stream.h"
#include "file/journal.h"
#include "file/win/win_io.h"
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
  trailer,  // in place with the journal, a file of two names, its mark in the trailer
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
    case way::trailer:
      return "JournalInTheTrailer";
  }
  return "Unknown";
}

// The ways in place whose mark lies in the trailer: on a file system without
// named streams. Every other way's file system has them (NTFS), and may put a
// grown size on the disk before its bytes; Wine's has no named streams, so
// a file beside the target stands in for the mark's (seam::stand_in_streams).
bool in_trailer(way w) { return w == way::trailer; }

const fs::path target = L"ziel.hof", other = L"zweiter-name.hof";

// The stand-in of a file's named stream: a file beside it, the same for
// both names of the target, as a stream is the file's, whichever name
// reached it.
std::wstring stream_beside(const fs::path& file) {
  return (file.parent_path() / target).wstring() + L".strom";
}
bool is_stand_in(const fs::path& p) { return p.extension() == L".strom"; }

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

class PowerCut : public test::TempDir, public ::testing::WithParamInterface<row> {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    const auto [w, s] = GetParam();
    const crash::counts n = crash::counts_of(s);
    if (w != way::make) old = crash::list("alt", n.old_records, 0);
    neu = crash::list("neu", n.new_records, 1000000);
    // Of another size than both, so that no cut leaves it by chance.
    dann = crash::list("dann", n.old_records + 1, 2000000);
    wanted = loaded_from(neu);
    later = loaded_from(dann);
    was = loaded_from(old).ausgeben();
    is = wanted.ausgeben();
    then = later.ausgeben();
    budget = crash::budget(250);
    if (!in_trailer(w)) seam::stand_in_streams(stream_beside);
  }

  void TearDown() override {
    seam::stand_in_streams(nullptr);
    test::TempDir::TearDown();
  }

  tHighscore loaded_from(const std::string& bytes) {
    test::write_file(dir / "liste", bytes);
    tHighscore h;
    h.laden(dir / "liste");
    fs::remove(dir / "liste");
    return h;
  }

  // Saves list to p, the row's way.
  void save(const fs::path& p, const tHighscore& list) {
    test::injector seam;
    if (auto f = refusal(GetParam().w)) seam.add(std::move(*f));
    list.speichern(p);
  }

  // What the save of list to folder's target changes in folder, on the row's
  // file system: where it has named streams, NTFS, a grown size may reach
  // the disk before its bytes.
  crash::recording record(const fs::path& folder, const tHighscore& list) {
    crash::recorder rec(folder);
    save(folder / target, list);
    return in_trailer(GetParam().w) ? rec.take() : crash::grown_first(rec.take());
  }

  // The folder as the save found it.
  void make_start(const fs::path& folder) {
    fs::create_directory(folder);
    if (GetParam().w == way::make) return;
    test::write_file(folder / target, old);
    if (GetParam().w == way::journal || GetParam().w == way::trailer)
      fs::create_hard_link(folder / target, folder / other);
  }

  // What is wrong with the state laid out in folder, or "" where nothing is:
  // the load sees one of the lists that may be there (their rankings), the
  // next save, of next (whose records are next_bytes), that list alone.
  std::string check(const fs::path& folder, std::initializer_list<std::u16string> may, const tHighscore& next,
                    const std::string& next_bytes) {
    const fs::path p = folder / target;
    const bool journal = GetParam().w == way::journal || GetParam().w == way::trailer;
    tHighscore h;
    try {
      h.laden(p);
      const std::u16string now = h.ausgeben();
      if (std::find(may.begin(), may.end(), now) == may.end())
        return "the load gave none of the lists that may be there";
      if (journal) {
        tHighscore by_other;
        by_other.laden(folder / other);
        if (by_other.ausgeben() != now) return "the file's other name loads another list";
      }
    } catch (const uhigh::file_open_error& e) {
      if (fs::exists(p) || GetParam().w != way::make) return std::string("the load failed: ") + e.what();
    }
    try {
      save(p, next);
    } catch (const uhigh::file_error& e) {
      return std::string("the next save failed: ") + e.what();
    }
    if (read_file(p) != next_bytes) return "the next save did not write its records alone";
    if (journal && read_file(folder / other) != next_bytes)
      return "the next save did not reach the other name";
    for (const auto& e : fs::directory_iterator(folder)) {
      // An empty stream is none.
      if (is_stand_in(e.path()) && e.file_size() == 0) continue;
      if (e.path().filename() != target && !(journal && e.path().filename() == other))
        return "the next save left " + e.path().filename().string();
    }
    return "";
  }

  // The first save's: the old list or the new one, and the next save the new one.
  std::string check(const fs::path& folder) { return check(folder, {was, is}, wanted, neu); }

  // Each state of the first save's recording r that differs from those
  // before, laid out and checked.
  crash::tally cut_off(const crash::recording& r) {
    const fs::path cut = dir / "cut";
    crash::tally t;
    std::set<std::size_t> distinct;
    for (const crash::state& st : crash::states_of(r, budget, 1234)) {
      ++t.run;
      const crash::image im = crash::apply(r, st.order);
      if (!distinct.insert(crash::digest(im)).second) continue;
      crash::lay_out(im, cut);
      const std::string wrong = check(cut);
      if (!wrong.empty()) t.bad.push_back(st.how + ": " + wrong);
    }
    t.distinct = distinct.size();
    return t;
  }

  std::string old, neu, dann;    // the file's list, the first save's, and the recovering save's
  tHighscore wanted, later;      // the first save's list and the recovering save's
  std::u16string was, is, then;  // the rankings of old, neu and dann
  std::size_t budget = 0;
};

TEST_P(PowerCut, LeavesTheOldOrTheNewList) {
  const auto [w, s] = GetParam();
  const fs::path start = dir / "start", cut = dir / "cut";
  make_start(start);
  const crash::recording r = record(start, wanted);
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
  if (w == way::journal || w == way::folder || w == way::trailer) {
    EXPECT_EQ(calls.find("CreateFileW ."), std::string::npos) << "a temporary file made:" << calls;
    EXPECT_EQ(calls.find(".strom") == std::string::npos, in_trailer(w))
        << "the mark in the wrong place:" << calls;
  }

  // A save that returned is on the disk: a power cut right after it leaves
  // the new records.
  crash::lay_out(crash::apply(r, crash::durable_end(r).order), cut);
  EXPECT_TRUE(read_file(cut / target) == neu) << "a power cut after the save took the new records away;"
                                              << " calls of the save:" << calls;

  const crash::tally t = cut_off(r);
  std::cout << name_of(w) << "/" << name_of(s) << ": " << r.calls.size() << " calls, " << r.steps.size()
            << " steps; power cuts: " << t.run << ", " << t.distinct << " of them distinct; " << t.bad.size()
            << " bad\n";
  EXPECT_EQ(t.bad.size(), 0u) << "calls of the save:" << calls << "\nbad states:" << t.first_bad();
  EXPECT_GE(t.run, std::min<std::size_t>(budget, 1));
  // Never only the end: at least the old folder and the new one.
  EXPECT_GE(t.distinct, 2u);
}

std::vector<row> rows() {
  std::vector<row> v;
  for (const way w : {way::make, way::replace, way::journal, way::folder, way::refused, way::trailer}) {
    for (const size s : {size::grow, size::shrink, size::empty, size::large}) {
      // A new file has no old size to shrink from.
      if (!(w == way::make && s == size::shrink)) v.push_back({w, s});
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Win, PowerCut, ::testing::ValuesIn(rows()), crash::row_name{});

// The harness's canary: a save broken on purpose, its recording without one
// of the file's flushes (crash::leaving_out), as if the save had left it
// out: the content's before the ready mark, or the copy's before the cut.
// Either leaves states that hold neither list, which the checks must see: a
// journal marked ready whose content is not all on the disk, or the file cut
// back to the new size while some of the copy is not.
class PowerCutCanary : public PowerCut {};

TEST_P(PowerCutCanary, FindsTheStatesOfASaveThatLeftAFlushOut) {
  using op = crash::recorder::op;
  namespace journal = uhigh::journal;
  const struct {
    const char* flush;
    std::function<bool(const op&)> sets_off;
  } left_out[] = {
      // The mark, in its stream's slot: "preparing", then "ready".
      {"the content's before the ready mark",
       [](const op& o) {
         return o.what == seam::call::write_file && o.at == 0 && o.len == journal::trailer_bytes;
       }},
      {"the copy's before the cut",
       [](const op& o) {
         return o.what == seam::call::set_end ||
                (o.what == seam::call::set_info && o.how == FileEndOfFileInfo);
       }},
  };
  for (const auto& l : left_out) {
    SCOPED_TRACE(std::string("left out: the flush of ") + l.flush);
    // The save, with the flush-th flush left out of its recording (0: none),
    // and which flush came last before the change.
    const auto recorded = [&](int flush) {
      const fs::path start = dir / "start";
      fs::remove_all(start);
      make_start(start);
      crash::leaving_out rec(
          start, [](const op& o) { return o.what == seam::call::flush; }, l.sets_off, flush);
      save(start / target, wanted);
      return std::pair{rec.sync_before(), rec.take()};
    };
    const int flush = recorded(0).first;
    ASSERT_GT(flush, 0) << "no flush before the change";
    const crash::tally t = cut_off(recorded(flush).second);
    EXPECT_TRUE(std::any_of(t.bad.begin(), t.bad.end(),
                            [](const std::string& b) { return b.find("gave none of the lists") != b.npos; }))
        << "bad states:" << t.first_bad();
  }
}

INSTANTIATE_TEST_SUITE_P(Harness, PowerCutCanary, ::testing::Values(row{way::journal, size::grow}),
                         crash::row_name{});

// What remains where the file system has no named streams and may yet put
// a grown size on the disk before its bytes: the mark in the trailer is
// the write that grows the file, and a power cut that keeps the size but
// not the bytes leaves the old list followed by zeros, which load as empty
// entries. Measured here: those states, and only those, are the bad ones.
class PowerCutGrownSize : public PowerCut {};

TEST_P(PowerCutGrownSize, InTheTrailerLeavesOnlyEmptyEntriesAfterTheOld) {
  const fs::path start = dir / "start";
  make_start(start);
  crash::recording r;
  {
    crash::recorder rec(start);
    save(start / target, wanted);
    r = crash::grown_first(rec.take());
  }
  const crash::tally t = cut_off(r);
  std::size_t zeros_after_old = 0;
  const fs::path cut = dir / "cut";
  for (const crash::state& st : crash::states_of(r, budget, 1234)) {
    crash::lay_out(crash::apply(r, st.order), cut);
    const std::string b = read_file(cut / target);
    if (b.size() > old.size() && b.compare(0, old.size(), old) == 0 &&
        std::all_of(b.begin() + static_cast<std::ptrdiff_t>(old.size()), b.end(),
                    [](char c) { return c == 0; }))
      ++zeros_after_old;
  }
  std::cout << name_of(GetParam().w) << "/" << name_of(GetParam().s)
            << " with a grown size before its bytes: " << t.distinct << " distinct power cuts, "
            << t.bad.size() << " bad, " << zeros_after_old << " of all " << t.run
            << " the old list and zeros\n";
  EXPECT_GT(t.bad.size(), 0u) << "the trailer survived a grown size: the simulator lost its zeros";
  for (const std::string& b : t.bad) {
    EXPECT_NE(b.find("the load gave none of the lists"), std::string::npos) << b;
  }
  EXPECT_GT(zeros_after_old, 0u);
}

INSTANTIATE_TEST_SUITE_P(Win, PowerCutGrownSize,
                         ::testing::Values(row{way::trailer, size::grow}, row{way::trailer, size::shrink},
                                           row{way::trailer, size::large}),
                         crash::row_name{});

// The next save, cut off by power while it finishes or undoes the journal
// that a power cut during the first save left, and while it saves on.
class PowerCutInRecovery : public PowerCut {};

// The order to visit the states in that states_of gave, first those at
// every call (at_calls of them), then random ones: the two by turns, the
// random ones, which alone tear a write of many pages, as they come, and
// those at the calls spread evenly, so that the first few reach all of the
// calls: every step-th from the from-th on, then the ones after those, and
// so on, step such that the first round holds few of them. The recovering
// saves of several first states, much alike, each start at another one, so
// that together they reach all of their states.
std::vector<std::size_t> spread(std::size_t at_calls, std::size_t n, std::size_t few, std::size_t from) {
  const std::size_t step = std::max<std::size_t>(1, 2 * at_calls / std::max<std::size_t>(few, 1));
  std::vector<std::size_t> calls, order;
  for (std::size_t round = 0; round < step; ++round) {
    for (std::size_t k = (from + round) % step; k < at_calls; k += step) calls.push_back(k);
  }
  for (std::size_t k = 0; k < std::max(at_calls, n - at_calls); ++k) {
    if (k < at_calls) order.push_back(calls[k]);
    if (at_calls + k < n) order.push_back(at_calls + k);
  }
  return order;
}

TEST_P(PowerCutInRecovery, LeavesTheListOfOneSave) {
  const auto [w, s] = GetParam();
  const fs::path start = dir / "start", first = dir / "first", cut = dir / "cut";
  make_start(start);
  const crash::recording r = record(start, wanted);
  ASSERT_TRUE(r.unknown.empty()) << "calls that the simulator cannot replay, first " << r.unknown.front();

  // The distinct states of the first save that leave a journal: the file
  // holds neither list alone. Finding them costs no file, and keeping them
  // only their steps.
  std::vector<crash::state> journals;
  std::set<std::size_t> seen;
  std::size_t first_run = 0;
  for (const crash::state& st : crash::states_of(r, budget, 1234)) {
    ++first_run;
    crash::image im = crash::apply(r, st.order);
    if (!seen.insert(crash::digest(im)).second) continue;
    const auto t = im.names.find(target.string());
    if (t == im.names.end()) continue;
    const std::string& bytes = im.files.at(t->second).bytes;
    if (bytes != old && bytes != neu) journals.push_back(st);
  }
  ASSERT_FALSE(journals.empty()) << "no power cut left a journal; calls of the save:" << crash::calls_of(r);

  std::size_t recovery_run = 0, bad = 0;
  std::string failures, calls;  // the first bad ones, and the calls of the recovering save of the first
  const auto fail = [&](const std::string& how, const std::string& wrong) {
    if (++bad <= 3) failures += "\n  " + how + ": " + wrong;
  };

  // What each of them loads as (on Windows a load writes nothing): the old
  // list where the next save is to undo the journal, the new one where it
  // is to finish it.
  std::vector<const crash::state*> to_undo, to_finish;
  for (const crash::state& st : journals) {
    crash::lay_out(crash::apply(r, st.order), first);
    try {
      tHighscore h;
      h.laden(first / target);
      const std::u16string held = h.ausgeben();
      if (held == was || held == is) {
        (held == is ? to_finish : to_undo).push_back(&st);
      } else {
        fail(st.how, "the load gave neither the old nor the new list");
      }
    } catch (const uhigh::file_error& e) {
      fail(st.how, std::string("the load failed: ") + e.what());
    }
  }

  // The budget, spent in rounds: some of those states, as many of either
  // kind as there are, spread over them, each with the recovering save
  // recorded on it; then the states of each such save.
  const std::size_t taken = std::clamp<std::size_t>(budget / 10, 1, to_undo.size() + to_finish.size());
  const std::size_t finishers =
      std::min(to_finish.size(), std::max(taken / 2, taken - std::min(taken, to_undo.size())));
  std::vector<const crash::state*> chosen;
  for (std::size_t k = 0; k < finishers; ++k) chosen.push_back(to_finish[k * to_finish.size() / finishers]);
  for (std::size_t k = 0; k < taken - finishers; ++k)
    chosen.push_back(to_undo[k * to_undo.size() / (taken - finishers)]);
  struct saved_on {
    std::u16string held;  // what the state loaded as: the recovering save keeps it or saves its own list
    crash::recording r;   // the recovering save
    std::string how;
  };
  std::vector<saved_on> saves;
  for (std::size_t j = 0; j < chosen.size(); ++j) {
    const crash::state& js = *chosen[j];
    crash::lay_out(crash::apply(r, js.order), first);
    saved_on on{j < finishers ? is : was, {}, js.how};
    try {
      on.r = record(first, later);
    } catch (const uhigh::file_error& e) {
      fail(js.how, std::string("the recovering save failed: ") + e.what());
      continue;
    }
    if (!on.r.unknown.empty()) {
      fail(js.how,
           "the recovering save made a call that the simulator cannot replay: " + on.r.unknown.front());
      continue;
    }
    if (read_file(first / target) != dann) {
      fail(js.how, "the recovering save did not write its records alone");
      continue;
    }
    saves.push_back(std::move(on));
  }

  // The rest of the budget goes alike to the saves that undid a journal
  // (the state held the old list) and those that finished one (the new
  // list), however few of either, and alike within each.
  const std::size_t finished = static_cast<std::size_t>(
      std::count_if(saves.begin(), saves.end(), [&](const saved_on& o) { return o.held == is; }));
  const std::size_t kinds = (finished > 0 ? 1 : 0) + (finished < saves.size() ? 1 : 0);
  const std::size_t rest = budget > taken ? budget - taken : kinds;
  // Distinct by what the state held too: an image that is right after one
  // state (the old list, where that state held it) is wrong after another.
  std::set<std::pair<bool, std::size_t>> distinct;
  for (std::size_t j = 0; j < saves.size(); ++j) {
    const saved_on& on = saves[j];
    const bool finishing = on.held == is;
    const std::size_t each =
        std::max<std::size_t>(1, rest / kinds / (finishing ? finished : saves.size() - finished));
    // Its budget goes to states not seen before: those at every call, and
    // as many random ones again.
    const auto seed = static_cast<std::uint32_t>(j);
    const std::size_t at_calls = crash::states_of(on.r, 0, seed).size();
    const std::vector<crash::state> states = crash::states_of(on.r, at_calls + each, seed);
    std::size_t checked = 0;
    for (const std::size_t k : spread(at_calls, states.size(), each, j)) {
      if (checked == each) break;
      ++recovery_run;
      const crash::image im = crash::apply(on.r, states[k].order);
      if (!distinct.insert({finishing, crash::digest(im)}).second) continue;
      ++checked;
      crash::lay_out(im, cut);
      const std::string wrong = check(cut, {on.held, then}, later, dann);
      if (wrong.empty()) continue;
      if (bad == 0) calls = crash::calls_of(on.r);
      fail("in the save that followed " + on.how + ", " + states[k].how, wrong);
    }
  }
  std::cout << name_of(w) << "/" << name_of(s) << ": " << r.calls.size()
            << " calls; power cuts: " << first_run << " in the save, " << journals.size()
            << " distinct with a journal, " << saves.size() << " of them saved on (" << finished
            << " finished, " << saves.size() - finished << " undone); " << recovery_run
            << " in the recovering saves, " << distinct.size() << " of them distinct; " << bad << " bad\n";
  EXPECT_EQ(bad, 0u) << "calls of the first save:" << crash::calls_of(r)
                     << (calls.empty() ? "" : "\ncalls of the first bad recovering save:") << calls
                     << "\nbad states:" << failures;
  EXPECT_GT(recovery_run, 0u);
  EXPECT_GE(distinct.size(), 2u);
  // Both recoveries were cut off where the first save's power cuts left
  // both kinds of journal: one to finish and one to undo.
  if (taken > 1 && !to_finish.empty() && !to_undo.empty()) {
    EXPECT_GT(finished, 0u);
    EXPECT_LT(finished, saves.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Win, PowerCutInRecovery, ::testing::ValuesIn([] {
                           std::vector<row> v;
                           for (const way w : {way::journal, way::folder, way::refused, way::trailer}) {
                             for (const size s : {size::grow, size::shrink, size::empty, size::large})
                               v.push_back({w, s});
                           }
                           return v;
                         }()),
                         crash::row_name{});

// Saves of bytes rather than lists, straight through the file layer, in
// place over a file of two names, the mark in the trailer, each in writes of
// a block's size: content that grows over many blocks, shrinks, empties, and
// takes many pages. Every state that a power cut could leave loads as the
// old bytes or the new ones, and the next save reaches both names.
using test::PrintTo;

struct Bytes {
  const char* name;
  std::size_t old_size, new_size;  // in bytes
  std::size_t block;               // the size of each write
};

const Bytes byte_saves[] = {
    {"Growing", 7500, 100000, 2500},
    {"Shrinking", 100000, 7500, 250},
    {"Emptying", 7500, 0, 0},
    {"Large", 160 * 1024 + 100, 256 * 1024 + 7, 4 * 1024},
};

class PowerCutOfBytes : public test::TempDir, public ::testing::WithParamInterface<Bytes> {
 protected:
  // What a load sees of the file at p, as bytes.
  static std::string seen(const fs::path& p) {
    uhigh::input_file f(p, 1, 1);
    std::string s(static_cast<std::size_t>(f.records()), '\0');
    for (std::size_t done = 0, n; done < s.size() && (n = f.read(std::span(s).subspan(done))) != 0;)
      done += n;
    return s;
  }
};

TEST_P(PowerCutOfBytes, LeaveTheOldOrTheNewContent) {
  const Bytes& c = GetParam();
  std::mt19937 random(3);
  const auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& b : s) b = static_cast<char>(random() % 255 + 1);
    return s;
  };
  const std::string old = bytes(c.old_size), neu = bytes(c.new_size);
  const fs::path start = dir / "start", cut = dir / "cut";
  fs::create_directory(start);
  test::write_file(start / target, old);
  fs::create_hard_link(start / target, start / other);
  crash::recording r;
  {
    crash::recorder rec(start);
    {
      uhigh::output_file f(start / target, neu.size());
      ASSERT_TRUE(f.in_place());
      for (std::size_t at = 0; at < neu.size(); at += c.block)
        f.write({neu.data() + at, std::min(c.block, neu.size() - at)});
      f.commit();
    }
    r = rec.take();
  }
  ASSERT_TRUE(read_file(start / other) == neu);
  ASSERT_TRUE(r.unknown.empty()) << "calls that the simulator cannot replay, first " << r.unknown.front();
  // Twice a row's budget: the saves here are short, and their states many.
  const std::size_t budget = 2 * crash::budget(250);
  std::set<std::size_t> distinct;
  std::size_t run = 0;
  std::vector<std::string> bad;
  for (const crash::state& st : crash::states_of(r, budget, 1234)) {
    ++run;
    const crash::image im = crash::apply(r, st.order);
    if (!distinct.insert(crash::digest(im)).second) continue;
    crash::lay_out(im, cut);
    const std::string now = seen(cut / target);
    if (now != old && now != neu) {
      bad.push_back(st.how + ": " + std::to_string(now.size()) + " bytes, neither old nor new");
      continue;
    }
    {
      uhigh::output_file f(cut / target, 3);
      f.write({"neu", 3});
      f.commit();
    }
    EXPECT_EQ(read_file(cut / other), "neu") << st.how;
  }
  std::cout << c.name << ": " << r.calls.size() << " calls; power cuts: " << run << ", " << distinct.size()
            << " of them distinct; " << bad.size() << " bad\n";
  EXPECT_TRUE(bad.empty()) << bad.size() << " bad, first " << bad.front() << "\ncalls of the save:\n"
                           << crash::calls_of(r);
  EXPECT_GE(run, budget);
  // Never only a few: the empty save's states are five, the others' many.
  EXPECT_GE(distinct.size(), c.new_size == 0 ? 5u : std::min<std::size_t>(budget * 2 / 5, 200));
}

INSTANTIATE_TEST_SUITE_P(Win, PowerCutOfBytes, ::testing::ValuesIn(byte_saves), test::row_name());

}  // namespace
