// SPDX-License-Identifier: MIT
// The Windows file layer: the rule that picks how a save goes, the seam's
// injected failures and kills at every call, in-place saves and their
// journal, leftovers, pipes, and the system's reasons.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "expect.h"
#include "file/file_stream.h"
#include "file/win_io.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
namespace seam = uhigh::win::seam;
using seam::call;
using seam::effect;
using test::PrintTo;
using uhigh::win::save_way;
using uhigh::win::target_kind;

std::vector<std::wstring> names_in(const fs::path& dir) {
  std::vector<std::wstring> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().wstring());
  std::sort(v.begin(), v.end());
  return v;
}

// Clears what a row injected, whatever way the row ends.
struct Injected {
  explicit Injected(std::initializer_list<seam::fault> f) { seam::inject(f); }
  ~Injected() { seam::clear(); }
};

// ---------------------------------------------------------------------------
// The rule.

struct Rule {
  const char* name;
  uhigh::win::target_facts facts;
  save_way way;
};

const Rule rules[] = {
    {"NewFile", {target_kind::missing}, save_way::create},
    {"NewFileInAFolderWeMayNotWrite", {target_kind::missing, 1, false}, save_way::create},
    {"PlainFile", {target_kind::file}, save_way::replace},
    {"HardLink", {target_kind::file, 2}, save_way::in_place_journal},
    {"FolderWeMayNotWrite", {target_kind::file, 1, false}, save_way::in_place_journal},
    {"RefusedByReplaceFile", {target_kind::file, 1, true, false}, save_way::in_place_journal},
    {"Link", {target_kind::link}, save_way::in_place_journal},
    {"Folder", {target_kind::folder}, save_way::refuse_folder},
    {"DeviceOrPipe", {target_kind::stream}, save_way::stream},
};

class SaveRule : public ::testing::TestWithParam<Rule> {};

TEST_P(SaveRule, PicksTheWay) { EXPECT_EQ(uhigh::win::decide(GetParam().facts), GetParam().way); }

INSTANTIATE_TEST_SUITE_P(Win, SaveRule, ::testing::ValuesIn(rules), test::row_name());

// ---------------------------------------------------------------------------
// The system's reasons, and the name of a code that has none.

TEST(SystemReason, IsTheSystemsTextOrNamesTheCode) {
  EXPECT_EQ(uhigh::system_reason(ERROR_FILE_NOT_FOUND), expect::text(expect::missing_file));
  // A customer code (bit 29), which no system text describes.
  EXPECT_EQ(uhigh::system_reason(0x20001234), "Fehler 536875572");
}

// ---------------------------------------------------------------------------
// Saves, each from an old list to a new one, on the kinds of target that
// take different ways.

enum class target { fresh, plain, hard_link, link };

tHighscore old_list() {
  tHighscore h;
  for (int i = 0; i < 10; ++i) h.dazu(100 + i, u"Alt");
  return h;
}

tHighscore new_list() {
  tHighscore h;
  h.dazu(7, u"Neu");
  h.dazu(8, u"Neuer");
  return h;
}

// Makes a symbolic link; false where the system cannot (Wine's call reports
// success and makes nothing).
bool make_link(const fs::path& link, const wchar_t* to) {
  if (!CreateSymbolicLinkW(link.c_str(), to, SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) return false;
  const DWORD a = GetFileAttributesW(link.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

class Target : public test::TempDir {
 protected:
  // Makes the target: "da.hof" names it; "ziel.hof" is a hard link's other
  // name or a link's target. False when this system cannot make it.
  bool make(target t) {
    path = dir / "da.hof";
    if (t == target::fresh) return true;
    const fs::path file = t == target::plain ? path : dir / "ziel.hof";
    old_list().speichern(file);
    if (t == target::hard_link) return CreateHardLinkW(path.c_str(), file.c_str(), nullptr) != 0;
    if (t == target::link) return make_link(path, L"ziel.hof");
    return true;
  }

  // What a load of the path gives: the ranking, or nothing when there is no
  // file.
  std::optional<std::u16string> loaded() const {
    if (!fs::exists(path)) return std::nullopt;
    tHighscore h;
    h.laden(path);
    return h.ausgeben();
  }

  fs::path path;
};

// ---------------------------------------------------------------------------
// Injected failures: the caller sees the system's error, and the file is as
// it was, or, where the rule allows another way, the save goes that way.

struct Fault {
  const char* name;
  target kind;
  seam::fault fault;
  bool saved;  // the save still succeeds, another way
  // The save fails after its new content was complete: the file holds it.
  bool new_after_error = false;
  // A fault that strikes earlier, which the save survives (nth 0: none).
  seam::fault first = {call::create_file, 0};
};

const Fault faults[] = {
    // Replacing: the first open is the target's, the second the temporary
    // file's.
    {"TempFileDiskFull", target::plain, {call::create_file, 2, effect::fail, ERROR_DISK_FULL}, false},
    {"TempFileTooManyOpen",
     target::plain,
     {call::create_file, 2, effect::fail, ERROR_TOO_MANY_OPEN_FILES},
     false},
    {"TempFileInUse", target::plain, {call::create_file, 2, effect::fail, ERROR_SHARING_VIOLATION}, false},
    // A folder that we may not write: the file is written in place.
    {"TempFileAccessDenied", target::plain, {call::create_file, 2, effect::fail, ERROR_ACCESS_DENIED}, true},
    {"ReserveDiskFull", target::plain, {call::set_info, 1, effect::fail, ERROR_DISK_FULL}, false},
    {"ReserveHandleDiskFull",
     target::plain,
     {call::set_info, 1, effect::fail, ERROR_HANDLE_DISK_FULL},
     false},
    {"WriteDiskFull", target::plain, {call::write_file, 1, effect::fail, ERROR_DISK_FULL}, false},
    {"WriteShort", target::plain, {call::write_file, 1, effect::short_io}, true},
    {"FlushFails", target::plain, {call::flush, 1, effect::fail, ERROR_HANDLE_DISK_FULL}, false},
    {"ReplaceInUse", target::plain, {call::replace, 1, effect::fail, ERROR_SHARING_VIOLATION}, false},
    {"ReplaceCannotMove",
     target::plain,
     {call::replace, 1, effect::fail, ERROR_UNABLE_TO_MOVE_REPLACEMENT},
     false},
    // Refused for good: written in place instead.
    {"ReplaceAccessDenied", target::plain, {call::replace, 1, effect::fail, ERROR_ACCESS_DENIED}, true},
    {"ReplaceCannotRemove",
     target::plain,
     {call::replace, 1, effect::fail, ERROR_UNABLE_TO_REMOVE_REPLACED},
     true},
    {"NewFileTempDiskFull", target::fresh, {call::create_file, 2, effect::fail, ERROR_DISK_FULL}, false},
    {"NewFileMoveAccessDenied", target::fresh, {call::move, 1, effect::fail, ERROR_ACCESS_DENIED}, false},
    // In place: the journal's mark, the room past the old end, the new
    // content, each flush before the mark says ready.
    {"InPlaceMarkDiskFull", target::hard_link, {call::write_file, 1, effect::fail, ERROR_DISK_FULL}, false},
    {"InPlaceMarkFlushFails",
     target::hard_link,
     {call::flush, 1, effect::fail, ERROR_HANDLE_DISK_FULL},
     false},
    {"InPlaceWriteDiskFull", target::hard_link, {call::write_file, 2, effect::fail, ERROR_DISK_FULL}, false},
    {"InPlaceWriteShort", target::hard_link, {call::write_file, 2, effect::short_io}, true},
    {"InPlaceContentFlushFails",
     target::hard_link,
     {call::flush, 2, effect::fail, ERROR_HANDLE_DISK_FULL},
     false},
    {"InPlaceReadyMarkFails", target::hard_link, {call::write_file, 3, effect::fail, ERROR_DISK_FULL}, false},
    {"InPlaceCopyFails",
     target::hard_link,
     {call::write_file, 4, effect::fail, ERROR_DISK_FULL},
     false,
     true},
    {"InPlaceCutFails",
     target::hard_link,
     {call::set_end, 1, effect::fail, ERROR_ACCESS_DENIED},
     false,
     true},
    {"InPlaceLastFlushFails",
     target::hard_link,
     {call::flush, 4, effect::fail, ERROR_HANDLE_DISK_FULL},
     false,
     true},
    {"InPlaceFileTooLarge",
     target::hard_link,
     {call::write_file, 2, effect::fail, ERROR_FILE_TOO_LARGE},
     false},
    // In place after the temporary file or ReplaceFileW was refused: the
    // file is still as it was.
    {"NoTempThenInPlaceDiskFull",
     target::plain,
     {call::write_file, 2, effect::fail, ERROR_DISK_FULL},
     false,
     false,
     {call::create_file, 2, effect::fail, ERROR_ACCESS_DENIED}},
    {"ReplaceRefusedThenInPlaceDiskFull",
     target::plain,
     {call::write_file, 3, effect::fail, ERROR_DISK_FULL},
     false,
     false,
     {call::replace, 1, effect::fail, ERROR_ACCESS_DENIED}},
    {"InPlaceOpenInUse",
     target::hard_link,
     {call::create_file, 1, effect::fail, ERROR_SHARING_VIOLATION},
     false},
};

class Faults : public Target, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, LeaveTheOldFileOrSaveAnotherWay) {
  const Fault& f = GetParam();
  ASSERT_TRUE(make(f.kind));
  const auto before = loaded();
  const auto names = names_in(dir);
  const std::string old_bytes = f.kind == target::fresh ? "" : test::read_file(path);
  {
    Injected injected({f.fault, f.first});
    if (f.saved) {
      EXPECT_NO_THROW(new_list().speichern(path));
    } else {
      try {
        new_list().speichern(path);
        ADD_FAILURE() << "saved";
      } catch (const uhigh::file_create_error& e) {
        EXPECT_EQ(e.code(), std::error_code(static_cast<int>(f.fault.error), std::system_category()))
            << e.what();
        EXPECT_EQ(e.path(), path);
      }
    }
    EXPECT_EQ(seam::count(f.fault.which) >= f.fault.nth, true) << "the call was never made";
  }
  EXPECT_EQ(names_in(dir), f.kind == target::fresh && f.saved ? std::vector<std::wstring>{L"da.hof"} : names)
      << "a temporary file was left behind, or one is missing";
  if (f.saved || f.new_after_error) {
    EXPECT_EQ(loaded(), new_list().ausgeben());
  } else {
    EXPECT_EQ(loaded(), before);
    if (f.kind != target::fresh) {
      EXPECT_EQ(test::read_file(path), old_bytes) << "cut back to the old size";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Win, Faults, ::testing::ValuesIn(faults), test::row_name());

// ---------------------------------------------------------------------------
// A kill at every call that changes a file, a write torn in its middle:
// the next load finds the old list or the new one, whole, and the next save
// goes through and leaves no stray file.

struct Kill {
  const char* name;
  target kind;
  seam::fault first = {call::create_file, 0};  // a refusal that sends the save another way
};

const Kill kills[] = {
    {"NewFile", target::fresh},
    {"PlainFile", target::plain},
    {"HardLink", target::hard_link},
    {"Link", target::link},
    {"FolderWeMayNotWrite", target::plain, {call::create_file, 2, effect::fail, ERROR_ACCESS_DENIED}},
    {"RefusedByReplaceFile", target::plain, {call::replace, 1, effect::fail, ERROR_ACCESS_DENIED}},
};

class Kills : public Target, public ::testing::WithParamInterface<Kill> {};

TEST_P(Kills, LeaveTheOldOrTheNewList) {
  const Kill& k = GetParam();
  const target kind = k.kind;
  const tHighscore third = [] {
    tHighscore h;
    h.dazu(1, u"Dritte");
    return h;
  }();
  unsigned n = 1;
  for (bool killed = true; killed; ++n) {
    SCOPED_TRACE("killed at change " + std::to_string(n));
    test::TempDir::TearDown();
    test::TempDir::SetUp();
    if (!make(kind)) GTEST_SKIP() << "this system cannot make the target";
    const auto before = loaded();
    killed = false;
    {
      Injected injected({{call::any_change, n, effect::kill}, k.first});
      try {
        new_list().speichern(path);
      } catch (const seam::killed&) {
        killed = true;
      }
    }
    const auto after = loaded();
    EXPECT_TRUE(after == before || after == new_list().ausgeben());
    if (kind == target::hard_link) {
      tHighscore other;
      other.laden(dir / "ziel.hof");
      EXPECT_EQ(other.ausgeben(), after);
    }
    third.speichern(path);
    EXPECT_EQ(loaded(), third.ausgeben());
    const auto names = names_in(dir);
    EXPECT_EQ(names.size(), kind == target::fresh || kind == target::plain ? 1u : 2u);
    ASSERT_LT(n, 100u);
  }
  EXPECT_GT(n, 3u) << "the save made too few changes to kill it in between";
}

INSTANTIATE_TEST_SUITE_P(Win, Kills, ::testing::ValuesIn(kills), test::row_name());

// ---------------------------------------------------------------------------
// In place, through the file layer: content longer and shorter than the old
// one, in several blocks of the copy.

class InPlace : public Target {};

TEST_F(InPlace, CopiesContentOfAnySizeIntoPlace) {
  std::mt19937 random(5);
  const auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  for (const auto& [old_size, new_size] : {std::pair<std::size_t, std::size_t>{1536 * 1024, 2600 * 1024},
                                           {2600 * 1024, 1536 * 1024},
                                           {0, 300},
                                           {300, 0}}) {
    SCOPED_TRACE(std::to_string(old_size) + " to " + std::to_string(new_size));
    const fs::path p = dir / "gross.bin", other = dir / "andere.bin";
    fs::remove(other);
    test::write_file(p, bytes(old_size));
    ASSERT_TRUE(CreateHardLinkW(other.c_str(), p.c_str(), nullptr));
    const std::string content = bytes(new_size);
    {
      uhigh::output_file f(p, new_size);
      ASSERT_TRUE(f.in_place());
      f.write(content);
      f.commit();
    }
    EXPECT_TRUE(test::read_file(other) == content);
  }
}

// What a load sees of a file, as bytes.
std::string seen(const fs::path& p) {
  uhigh::input_file f(p, 1, 1);
  std::string s(static_cast<std::size_t>(f.records()), '\0');
  for (std::size_t done = 0, n; done < s.size() && (n = f.read(std::span(s).subspan(done))) != 0;) done += n;
  return s;
}

// Kills of saves of megabytes, each write that crosses a page torn there.
TEST_F(InPlace, KillsLeaveTheOldOrTheNewBytes) {
  std::mt19937 random(7);
  const auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  for (const auto& [old_size, new_size] :
       {std::pair<std::size_t, std::size_t>{1536 * 1024 + 100, 2600 * 1024 + 7},
        {2600 * 1024 + 7, 1536 * 1024 + 100}}) {
    const std::string old_bytes = bytes(old_size), new_bytes = bytes(new_size);
    const fs::path p = dir / "gross.bin", other = dir / "andere.bin";
    unsigned n = 1;
    for (bool killed = true; killed; ++n) {
      SCOPED_TRACE(std::to_string(old_size) + " to " + std::to_string(new_size) + ", killed at change " +
                   std::to_string(n));
      fs::remove(p);
      fs::remove(other);
      test::write_file(p, old_bytes);
      ASSERT_TRUE(CreateHardLinkW(other.c_str(), p.c_str(), nullptr));
      killed = false;
      {
        Injected injected({{call::any_change, n, effect::kill}});
        try {
          uhigh::output_file f(p, new_size);
          f.write(new_bytes);
          f.commit();
        } catch (const seam::killed&) {
          killed = true;
        }
      }
      const std::string after = seen(other);
      EXPECT_TRUE(after == old_bytes || after == new_bytes) << after.size() << " bytes";
      {
        uhigh::output_file f(p, 3);
        f.write({"neu", 3});
        f.commit();
      }
      EXPECT_EQ(test::read_file(other), "neu");
      ASSERT_LT(n, 100u);
    }
    EXPECT_GT(n, 6u);
  }
}

// ---------------------------------------------------------------------------
// Leftovers of killed saves go; the user's files of a like name, and a
// temporary file that a save in progress holds, stay.

class Leftovers : public Target {};

TEST_F(Leftovers, OnlyOursAndUnheldGo) {
  path = dir / "da.hof";
  old_list().speichern(path);
  const std::vector<std::wstring> users = {L".da.hof.backup.tmp", L".da.hof.2024v1.tmp",
                                           L".da.hof.README.tmp", L".da.hof.abcdef.tmp",
                                           L".da.hof.hofsave-kurz.tmp"};
  for (const auto& u : users) test::write_file(dir / u, "meins");
  const fs::path ours = uhigh::win::temp_name::make(path), held = uhigh::win::temp_name::make(path);
  test::write_file(ours, "übrig");
  test::write_file(held, "in Arbeit");
  const HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  new_list().speichern(path);
  CloseHandle(h);
  for (const auto& u : users) EXPECT_EQ(test::read_file(dir / u), "meins") << fs::path(u);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(loaded(), new_list().ausgeben());
}

// ---------------------------------------------------------------------------
// A link stays a link: what it names is written.

class Links : public Target {};

TEST_F(Links, StayAndTheirTargetIsWritten) {
  if (!make(target::link)) GTEST_SKIP() << "this system cannot make links";
  ASSERT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  new_list().speichern(path);
  EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_TRUE(fs::is_symlink(path));
  tHighscore h;
  h.laden(dir / "ziel.hof");
  EXPECT_EQ(h.ausgeben(), new_list().ausgeben());
  EXPECT_EQ(names_in(dir), (std::vector<std::wstring>{L"da.hof", L"ziel.hof"}));
}

// A link to nothing is not followed to create a file.
TEST_F(Links, ToNothingAreNotFollowed) {
  path = dir / "da.hof";
  if (!make_link(path, L"fehlt.hof")) GTEST_SKIP() << "this system cannot make links";
  EXPECT_THROW(new_list().speichern(path), uhigh::file_create_error);
  EXPECT_EQ(names_in(dir), std::vector<std::wstring>{L"da.hof"});
}

// ---------------------------------------------------------------------------
// A new file is moved into place, never over one made meanwhile.

class NewFile : public Target {};

TEST_F(NewFile, NeverReplacesOneMadeMeanwhile) {
  path = dir / "da.hof";
  std::optional<uhigh::file_create_error> e;
  {
    uhigh::output_file f(path, 3);
    f.write({"neu", 3});
    test::write_file(path, "fremd");
    try {
      f.commit();
    } catch (const uhigh::file_create_error& err) {
      e = err;
    }
  }
  ASSERT_TRUE(e) << "committed over the other file";
  EXPECT_EQ(e->code().value(), ERROR_ALREADY_EXISTS) << e->what();
  EXPECT_EQ(test::read_file(path), "fremd");
  EXPECT_EQ(names_in(dir), std::vector<std::wstring>{L"da.hof"});
}

// ---------------------------------------------------------------------------
// Reading.

class Reading : public Target {};

// The file cannot change while it is held; a read that ends early all the
// same (another system's file, a network share) fails rather than deliver
// part of the records.
TEST_F(Reading, AFileThatEndsEarlyFailsToRead) {
  path = dir / "da.hof";
  test::write_file(path, test::record("a", 1) + test::record("b", 2));
  uhigh::input_file f(path, test::record_size, 1);
  ASSERT_EQ(f.records(), 2u);
  std::string buf(2 * test::record_size, '\0');
  Injected injected({{call::read_file, 1, effect::short_io}});
  auto e =
      EXPECT_THROW_MSG(f.read(buf), uhigh::file_open_error, test::open_error(path, uhigh::own::shrunk_text));
  if (e) {
    EXPECT_EQ(e->code(), std::errc::io_error);
  }
}

// A pipe is read to its end, like a file.
TEST_F(Reading, APipeIsReadToItsEnd) {
  std::random_device device;
  const std::wstring name = L"\\\\.\\pipe\\ruhmeshalle-test-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(device());
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::string records = test::record("Pit", 4) + test::record("Pia", 3);
  std::thread writer([&] {
    if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      DWORD n = 0;
      WriteFile(server, records.data(), static_cast<DWORD>(records.size()), &n, nullptr);
      FlushFileBuffers(server);
    }
    // Closed, the pipe ends for the reader.
    CloseHandle(server);
  });
  test::write_file(dir / "gleich.hof", records);
  tHighscore expected;
  expected.laden(dir / "gleich.hof");
  tHighscore h;
  std::optional<std::string> error;
  try {
    h.laden(name);
  } catch (const uhigh::file_error& e) {
    error = e.what();
    // The writer waits for a reader.
    const HANDLE client = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  writer.join();
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(h.ausgeben(), expected.ausgeben());
}

// A pipe is only written: what a save writes reaches its reader, whole.
TEST_F(Reading, APipeIsOnlyWritten) {
  std::random_device device;
  const std::wstring name = L"\\\\.\\pipe\\ruhmeshalle-test-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(device());
  // The server only reads: a client may only write. It listens before the
  // save begins, so that it sees the save's connection however soon that ends.
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  OVERLAPPED io{};
  io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const bool connected = ConnectNamedPipe(server, &io) || GetLastError() == ERROR_PIPE_CONNECTED;
  ASSERT_TRUE(connected || GetLastError() == ERROR_IO_PENDING) << GetLastError();
  std::string got;
  std::thread reader([&] {
    DWORD n = 0;
    if (!connected && !GetOverlappedResult(server, &io, &n, TRUE)) return;
    char buf[4096];
    for (;;) {
      ResetEvent(io.hEvent);
      if (!ReadFile(server, buf, sizeof buf, nullptr, &io) && GetLastError() != ERROR_IO_PENDING) break;
      if (!GetOverlappedResult(server, &io, &n, TRUE) || n == 0) break;
      got.append(buf, n);
    }
  });
  std::optional<std::string> error;
  try {
    new_list().speichern(name);
  } catch (const uhigh::file_error& e) {
    error = e.what();
    // The reader waits for a writer.
    const HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  reader.join();
  CloseHandle(server);
  CloseHandle(io.hEvent);
  ASSERT_FALSE(error) << *error;
  new_list().speichern(dir / "gleich.hof");
  EXPECT_EQ(got, test::read_file(dir / "gleich.hof"));
}

// ---------------------------------------------------------------------------
// Threads. The seam counts every call, tests or not, so each thread counts
// its own: a fault armed on one thread strikes none of another's calls, and
// two threads that save one list at once, as const calls may, both succeed.

class Threads : public Target {};

TEST_F(Threads, SaveThroughASeamOfTheirOwn) {
  const tHighscore h = new_list();
  std::array<std::optional<std::string>, 2> errors;
  {
    Injected injected({{call::create_file, 1}});
    std::vector<std::thread> savers;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      savers.emplace_back([&, i] {
        try {
          h.speichern(dir / ("t" + std::to_string(i) + ".hof"));
        } catch (const uhigh::file_error& e) {
          errors[i] = e.what();
        }
      });
    }
    for (std::thread& t : savers) t.join();
    EXPECT_EQ(seam::count(call::create_file), 0u) << "this thread counted the other threads' calls";
  }
  for (std::size_t i = 0; i < errors.size(); ++i) {
    ASSERT_FALSE(errors[i]) << *errors[i];
    tHighscore loaded;
    loaded.laden(dir / ("t" + std::to_string(i) + ".hof"));
    EXPECT_EQ(loaded.ausgeben(), h.ausgeben()) << i;
  }
}

}  // namespace
