// SPDX-License-Identifier: MIT
// The crash simulator itself (crash_sim.h), on recordings made by hand whose
// states are known: which steps a sync makes durable, the states at every
// call (all done, only the durable, every other subset), the random ones
// that fill the budget and reorder writes, what the steps make of a folder,
// and the digest that tells folders apart. On Windows also what the
// recorder makes of each call through the seam. The power-cut tests trust
// all of it: a simulator that left states out would pass them with a save
// that loses data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "crash_sim.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
namespace crash = test::crash;
using order = std::vector<std::size_t>;
using test::PrintTo;

// A recording built call by call, each call's steps sharing its number.
struct hand_made {
  crash::recording r;

  hand_made& call(std::string what, std::vector<crash::step> steps) {
    for (crash::step& s : steps) {
      s.call = r.calls.size();
      r.steps.push_back(std::move(s));
    }
    r.calls.push_back(std::move(what));
    return *this;
  }
};

crash::step write(std::uint64_t file, std::uint64_t at, std::string bytes) {
  return {.what = crash::step::write, .file = file, .at = at, .bytes = std::move(bytes)};
}
crash::step sync_file(std::uint64_t file) { return {.what = crash::step::sync_file, .file = file}; }
crash::step sync_folder() { return {.what = crash::step::sync_folder}; }
crash::step name(std::uint64_t file, std::string key) {
  return {.what = crash::step::name, .file = file, .key = std::move(key)};
}

// The file "a" (1), then: steps 0 to 6, numbered in the comments.
crash::recording six_calls() {
  hand_made h;
  h.r.start.names["a"] = 1;
  h.r.start.files[1] = {"old", {}};
  h.call("write a", {write(1, 0, "A")})                                      // 0
      .call("sync a", {sync_file(1)})                                        // 1
      .call("write a again", {write(1, 1, "B")})                             // 2, after a's last sync
      .call("name b", {name(2, "b")})                                        // 3
      .call("sync the folder", {sync_folder()})                              // 4: makes 3 durable, not 2
      .call("write b across a page", {write(2, 0, "x"), write(2, 1, "y")});  // 5, 6: one call
  return h.r;
}

// What was durable and what was not at each moment of six_calls after which
// something was not: the states at the calls, then the random ones, come
// from these.
struct open_point {
  order durable, not_yet;
};
const open_point six_calls_open[] = {
    {{}, {0}}, {{0}, {2}}, {{0}, {2, 3}}, {{0, 3}, {2}}, {{0, 3}, {2, 5, 6}},
};

std::vector<order> orders(const std::vector<crash::state>& states) {
  std::vector<order> v;
  for (const crash::state& s : states) v.push_back(s.order);
  return v;
}

// At every call, in order: all that was done, only what was durable (where
// that differs), and every other subset of what was not, by bits of the
// steps not durable; not in the middle of a call (between 5 and 6).
const std::vector<std::vector<order>> six_calls_by_call = {
    {{}},                              // before the first call
    {{0}, {}},                         // after 0
    {{0}},                             // after 1: all durable
    {{0, 2}, {0}},                     // after 2: 2 is not durable
    {{0, 2, 3}, {0}, {0, 2}, {0, 3}},  // after 3: nor is the name
    {{0, 2, 3}, {0, 3}},               // after 4: the name is
    {{0, 2, 3, 5, 6}, {0, 3}, {0, 2, 3}, {0, 3, 5}, {0, 2, 3, 5}, {0, 3, 6}, {0, 2, 3, 6}, {0, 3, 5, 6}},
};
const std::vector<order> six_calls_at_calls = [] {
  std::vector<order> v;
  for (const std::vector<order>& at : six_calls_by_call) v.insert(v.end(), at.begin(), at.end());
  return v;
}();

TEST(CrashSimulator, GivesTheStatesAtEveryCall) {
  const crash::recording r = six_calls();
  EXPECT_EQ(orders(crash::states_of(r, six_calls_at_calls.size(), 7)), six_calls_at_calls);
  // A power cut once every call was made keeps what was durable.
  EXPECT_EQ(crash::durable_end(r).order, (order{0, 3}));
}

// Past the states at the calls, random ones fill the budget exactly: each
// keeps what was durable at one of the moments above and some of what was
// not; every moment gets some, and some are reordered, where only writes
// and attributes not yet durable change places, never a name or a cut.
TEST(CrashSimulator, FillsTheBudgetWithRandomSubsetsAndReorderings) {
  const crash::recording r = six_calls();
  const std::size_t total = 2000;
  const std::vector<crash::state> states = crash::states_of(r, total, 7);
  ASSERT_EQ(states.size(), total);
  EXPECT_EQ(orders({states.begin(), states.begin() + six_calls_at_calls.size()}), six_calls_at_calls);

  std::set<std::size_t> moments;
  std::set<order> reordered;
  for (std::size_t k = six_calls_at_calls.size(); k < total; ++k) {
    order sorted = states[k].order;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != states[k].order) reordered.insert(states[k].order);
    bool fits = false;
    for (std::size_t m = 0; m < std::size(six_calls_open); ++m) {
      const open_point& o = six_calls_open[m];
      order may = o.durable;
      may.insert(may.end(), o.not_yet.begin(), o.not_yet.end());
      std::sort(may.begin(), may.end());
      if (std::includes(sorted.begin(), sorted.end(), o.durable.begin(), o.durable.end()) &&
          std::includes(may.begin(), may.end(), sorted.begin(), sorted.end())) {
        fits = true;
        moments.insert(m);
      }
    }
    EXPECT_TRUE(fits) << "state " << k << " (" << states[k].how << ") keeps no moment's durable steps";
  }
  EXPECT_EQ(moments.size(), std::size(six_calls_open));
  // Only b's two pieces can change places: a's write (2) is kept apart from
  // them by the name (3).
  EXPECT_EQ(reordered, (std::set<order>{{0, 2, 3, 6, 5}, {0, 3, 6, 5}}));
}

// A sync of a file's data (fdatasync) makes its writes and cuts durable and
// not its attributes; a sync of the file makes all three durable. The same
// calls, synced either way, give the same states up to the sync and
// differ after it: only where the data alone was synced may the power cut
// lose the attribute.
TEST(CrashSimulator, SyncsOfTheDataLeaveTheAttributesUndurable) {
  const struct {
    const char* name;
    crash::step::kind sync;
    std::vector<order> after_the_sync;
    order durable_at_the_end;
  } rows[] = {
      {"sync of the data", crash::step::sync_data, {{0, 1, 2}, {0, 2}}, {0, 2}},
      {"sync of the file", crash::step::sync_file, {{0, 1, 2}}, {0, 1, 2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    hand_made h;
    h.r.start.names["a"] = 1;
    h.r.start.files[1] = {"old", {}};
    h.call("write a", {write(1, 0, "N")})  // 0
        .call("mark a",
              {{.what = crash::step::set_xattr, .file = 1, .bytes = "ready", .key = "user.m"}})  // 1
        .call("cut a", {{.what = crash::step::cut, .file = 1, .at = 2}})                         // 2
        .call("sync a", {{.what = row.sync, .file = 1}});                                        // 3
    std::vector<order> expected = {
        {},                                                    // before the first call
        {0},       {},                                         // after 0
        {0, 1},    {}, {0}, {1},                               // after 1
        {0, 1, 2}, {}, {0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2},  // after 2
    };
    expected.insert(expected.end(), row.after_the_sync.begin(), row.after_the_sync.end());
    EXPECT_EQ(orders(crash::states_of(h.r, expected.size(), 7)), expected);
    EXPECT_EQ(crash::durable_end(h.r).order, row.durable_at_the_end);
    EXPECT_EQ(crash::apply(h.r, crash::durable_end(h.r).order).files[1].xattrs.count("user.m"),
              row.sync == crash::step::sync_file ? 1u : 0u);
  }
}

// A folder of one file with no step: nothing to cut, one state.
// A grown size whose bytes did not reach the disk (grown_first): each
// call's writes that grow a file grow it first, to the furthest of them, and
// a state holds the new size with zeros; a write within the file, or past a
// size that an earlier call grew, grows nothing.
TEST(CrashSimulator, GrowsAFileBeforeTheWritesThatGrowIt) {
  hand_made h;
  h.r.start.names["a"] = 1;
  h.r.start.files[1] = {"old", {}};
  h.call("write a over and past its end", {write(1, 1, "LD"), write(1, 3, "new")})
      .call("write a within", {write(1, 0, "O")})
      .call("sync a", {sync_file(1)});
  const crash::recording g = crash::grown_first(h.r);
  EXPECT_EQ(crash::kinds_of(g), "write grow write write sync_file");
  ASSERT_EQ(g.steps.size(), 5u);
  EXPECT_EQ(g.steps[1].at, 6u) << "not grown to the furthest write of the call";
  EXPECT_EQ(g.steps[1].call, 0u);
  std::set<std::string> seen;
  for (const crash::state& st : crash::states_of(g, 200, 3))
    seen.insert(crash::apply(g, st.order).files[1].bytes);
  EXPECT_TRUE(seen.count(std::string("old\0\0\0", 6))) << "no state of the grown size alone";
  EXPECT_TRUE(seen.count(std::string("oLD\0\0\0", 6)));
  EXPECT_TRUE(seen.count("OLDnew"));
  // Without it, the size comes only with the bytes.
  for (const crash::state& st : crash::states_of(h.r, 200, 3)) {
    const std::string b = crash::apply(h.r, st.order).files[1].bytes;
    EXPECT_EQ(b.find('\0'), std::string::npos) << b.size();
  }
}

TEST(CrashSimulator, GivesOneStateWhereNothingIsDone) {
  crash::recording r;
  r.start.names["a"] = 1;
  r.start.files[1] = {"old", {}};
  EXPECT_EQ(orders(crash::states_of(r, 100, 7)), (std::vector<order>{{}}));
}

// What each kind of step makes of the folder.
TEST(CrashSimulator, AppliesEachKindOfStep) {
  hand_made h;
  h.r.start.names["a"] = 1;
  h.r.start.files[1] = {"0123456789", {{"user.k", "v"}}};
  h.call("steps", {write(1, 12, "ab"),  // past the end: zeros before it
                   {.what = crash::step::cut, .file = 1, .at = 4},
                   {.what = crash::step::grow, .file = 1, .at = 6},
                   {.what = crash::step::grow, .file = 1, .at = 2},  // within the size: nothing
                   {.what = crash::step::set_xattr, .file = 1, .bytes = "w", .key = "user.n"},
                   {.what = crash::step::remove_xattr, .file = 1, .key = "user.k"},
                   name(2, "b"),
                   write(2, 0, "new"),
                   {.what = crash::step::rename, .file = 2, .key = "a", .from = "b"},  // over a
                   name(1, "c"),
                   {.what = crash::step::name, .file = 2, .key = "d"},
                   {.what = crash::step::unname, .file = 2, .key = "d"}});
  const crash::image im = crash::apply(h.r, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  EXPECT_EQ(im.names, (std::map<std::string, std::uint64_t>{{"a", 2}, {"c", 1}}));
  EXPECT_EQ(im.files.at(1).bytes, std::string("0123\0\0", 6));
  EXPECT_EQ(im.files.at(1).xattrs, (std::map<std::string, std::string>{{"user.n", "w"}}));
  EXPECT_EQ(im.files.at(2).bytes, "new");
  // In another order, another folder: the cut before the write.
  EXPECT_EQ(crash::apply(h.r, {1, 0}).files.at(1).bytes, std::string("0123\0\0\0\0\0\0\0\0ab", 14));
}

// Two folders that lay out alike have one digest, and any difference in
// names, bytes, attributes or which names share a file gives another.
struct digest_row {
  const char* name;
  std::function<void(crash::image&)> change;
  bool same;
};

crash::image two_files() {
  crash::image im;
  im.names = {{"a", 1}, {"b", 2}};
  im.files[1] = {"0123456789", {{"user.k", "v"}}};
  im.files[2] = {"xyz", {}};
  return im;
}

class Digest : public ::testing::TestWithParam<digest_row> {};

TEST_P(Digest, TellsFoldersApart) {
  crash::image changed = two_files();
  GetParam().change(changed);
  EXPECT_EQ(crash::digest(changed) == crash::digest(two_files()), GetParam().same);
}

const digest_row digest_rows[] = {
    {"Unchanged", [](crash::image&) {}, true},
    {"FilesNumberedOtherwise",
     [](crash::image& im) {
       im.names = {{"a", 7}, {"b", 3}};
       im.files = {{7, im.files.at(1)}, {3, im.files.at(2)}};
     },
     true},
    {"AFileThatNoNameHolds",
     [](crash::image& im) {
       im.files[9] = {"gone", {}};
     },
     true},
    {"AByte", [](crash::image& im) { im.files.at(1).bytes[5] = 'X'; }, false},
    {"TheLastByte", [](crash::image& im) { im.files.at(2).bytes.back() = 'Z'; }, false},
    {"ASize", [](crash::image& im) { im.files.at(2).bytes += '\0'; }, false},
    {"AnAttributesValue", [](crash::image& im) { im.files.at(1).xattrs["user.k"] = "w"; }, false},
    {"AnAttributesName",
     [](crash::image& im) {
       im.files.at(1).xattrs = {{"user.j", "v"}};
     },
     false},
    {"AnAttributeMore", [](crash::image& im) { im.files.at(2).xattrs["user.k"] = ""; }, false},
    {"AName",
     [](crash::image& im) {
       im.names = {{"a", 1}, {"c", 2}};
     },
     false},
    {"ANameLess", [](crash::image& im) { im.names.erase("b"); }, false},
};

INSTANTIATE_TEST_SUITE_P(CrashSimulator, Digest, ::testing::ValuesIn(digest_rows), test::row_name{});

// Two names of one file lay out as a hard link, two files alike as two.
TEST(CrashSimulator, DigestTellsALinkFromACopy) {
  crash::image link, copy;
  link.names = {{"a", 1}, {"b", 1}};
  link.files[1] = {"same", {}};
  copy.names = {{"a", 1}, {"b", 2}};
  copy.files = {{1, {"same", {}}}, {2, {"same", {}}}};
  EXPECT_NE(crash::digest(link), crash::digest(copy));
}

// A folder laid out holds what the image holds, and reads back as it.
class LayOut : public test::TempDir {};

TEST_F(LayOut, GivesTheFolderOfTheImage) {
  crash::image im;
  im.names = {{"a", 1}, {"b", 1}, {"c", 2}};
  im.files[1] = {"one", {}};
  im.files[2] = {std::string("t\0o", 3), {}};
  crash::lay_out(im, dir / "folder");
  EXPECT_EQ(test::read_file(dir / "folder" / "c"), std::string("t\0o", 3));
  const crash::image back = crash::snapshot(dir / "folder");
  EXPECT_EQ(back.names.at("a"), back.names.at("b")) << "two names of one file became two files";
  EXPECT_EQ(crash::digest(back), crash::digest(im));
}

#ifdef _WIN32
// What the recorder makes of each call through the seam that changes the
// folder: a write torn at pages, a new size unsynced until a flush, a name
// made, changed or removed durable as its call returns (NTFS journals it).
namespace sys = uhigh::win::sys;

struct recorded_row {
  const char* name;
  // Calls made on the file "a" (its handle a, opened through the seam, of
  // 100 bytes) in the folder.
  std::function<void(const fs::path& folder, HANDLE a)> calls;
  const char* steps;  // what the recording holds, by kind
};

class Recording : public test::TempDir, public ::testing::WithParamInterface<recorded_row> {};

TEST_P(Recording, HoldsWhatTheCallsChanged) {
  test::write_file(dir / "a", std::string(100, 'x'));
  crash::recording r;
  {
    crash::recorder rec(dir);
    const HANDLE a = sys::create_file((dir / "a").c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    GetParam().calls(dir, a);
    CloseHandle(a);
    r = rec.take();
  }
  EXPECT_EQ(crash::kinds_of(r), GetParam().steps) << crash::calls_of(r);
  EXPECT_TRUE(r.unknown.empty()) << r.unknown.front();
}

void create(const fs::path& p, DWORD how) {
  const HANDLE h = sys::create_file(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, how, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  CloseHandle(h);
}

void write_at(HANDLE h, std::uint64_t at, const std::string& bytes) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(at);
  DWORD done = 0;
  ASSERT_TRUE(sys::write_file(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &o));
}

using fs_path = const fs::path&;
const recorded_row recorded_rows[] = {
    {"CreateMakesAName", [](fs_path f, HANDLE) { create(f / "b", CREATE_NEW); }, "name sync_folder"},
    // Opened again once made (a is open, and shares nothing).
    {"CreateAlwaysEmpties",
     [](fs_path f, HANDLE) {
       create(f / "b", CREATE_NEW);
       create(f / "b", CREATE_ALWAYS);
     },
     "name sync_folder cut"},
    {"OpenChangesNothing",
     [](fs_path f, HANDLE) {
       create(f / "b", CREATE_NEW);
       create(f / "b", OPEN_EXISTING);
     },
     "name sync_folder"},
    {"WriteWithinAPage", [](fs_path, HANDLE a) { write_at(a, 10, "abc"); }, "write"},
    // A write across a page boundary lands in two pieces.
    {"WriteByPages", [](fs_path, HANDLE a) { write_at(a, crash::page - 5, std::string(10, 'y')); },
     "write write"},
    {"WriteAtThePosition",
     [](fs_path, HANDLE a) {
       SetFilePointer(a, crash::page - 1, nullptr, FILE_BEGIN);
       DWORD done = 0;
       sys::write_file(a, "ab", 2, &done, nullptr);
     },
     "write write"},
    // A new size is one of the file's unsynced changes, until its flush.
    {"SetEndIsNotDurable", [](fs_path, HANDLE a) { sys::set_end(a, 7); }, "cut"},
    {"SetEndOfFileInfo",
     [](fs_path, HANDLE a) {
       FILE_END_OF_FILE_INFO info{};
       info.EndOfFile.QuadPart = 7;
       sys::set_info(a, FileEndOfFileInfo, &info, sizeof info);
     },
     "cut"},
    {"RoomReservedChangesNothing",
     [](fs_path, HANDLE a) {
       FILE_ALLOCATION_INFO info{};
       info.AllocationSize.QuadPart = 8192;
       sys::set_info(a, FileAllocationInfo, &info, sizeof info);
     },
     ""},
    // Attributes, and what a file is read from its handle, neither.
    {"AttributesChangeNothing",
     [](fs_path, HANDLE a) {
       FILE_BASIC_INFO info{};
       ASSERT_TRUE(sys::query_info(a, FileBasicInfo, &info, sizeof info));
       info.FileAttributes = FILE_ATTRIBUTE_HIDDEN;
       ASSERT_TRUE(sys::set_info(a, FileBasicInfo, &info, sizeof info));
     },
     ""},
    {"Flush", [](fs_path, HANDLE a) { sys::flush(a); }, "sync_file"},
    // Names, on files other than the open one: b made first.
    {"MoveRenames",
     [](fs_path f, HANDLE) {
       create(f / "b", CREATE_NEW);
       sys::move((f / "b").c_str(), (f / "c").c_str(), 0);
     },
     "name sync_folder rename sync_folder"},
    {"ReplaceRenames",
     [](fs_path f, HANDLE) {
       create(f / "b", CREATE_NEW);
       create(f / "c", CREATE_NEW);
       sys::replace((f / "c").c_str(), (f / "b").c_str(), nullptr);
     },
     "name sync_folder name sync_folder rename sync_folder"},
    // The replaced file named by the backup before the replacement takes its
    // name.
    {"ReplaceKeepsTheBackup",
     [](fs_path f, HANDLE) {
       create(f / "b", CREATE_NEW);
       create(f / "c", CREATE_NEW);
       sys::replace((f / "c").c_str(), (f / "b").c_str(), (f / "d").c_str());
     },
     "name sync_folder name sync_folder name sync_folder rename sync_folder"},
    {"RemoveUnnames",
     [](fs_path f, HANDLE) {
       create(f / "b", CREATE_NEW);
       sys::remove((f / "b").c_str());
     },
     "name sync_folder unname sync_folder"},
};

INSTANTIATE_TEST_SUITE_P(Win, Recording, ::testing::ValuesIn(recorded_rows), test::row_name{});
#endif

}  // namespace
