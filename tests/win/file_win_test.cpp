// SPDX-License-Identifier: MIT
// The Windows file layer: the rule that picks how a save goes, the seam's
// injected failures and kills at every call, in-place saves and their
// journal, leftovers, pipes, and the system's reasons.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "expect.h"
#include "fault_injector.h"
#include "file/file_stream.h"
#include "file/journal.h"
#include "file/win/journal_win.h"
#include "file/win/save_win.h"
#include "file/win/win_io.h"
#include "records.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
namespace seam = uhigh::win::seam;
using seam::call;
using test::injector;
using test::PrintTo;
namespace save = uhigh::save;
using uhigh::win::target_kind;

std::vector<std::wstring> names_in(const fs::path& dir) {
  std::vector<std::wstring> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().wstring());
  std::sort(v.begin(), v.end());
  return v;
}

// What the name of a temporary file holds, and no other.
constexpr const wchar_t* temp_part = L".hofsave-";

// Fails the first call of kind c whose path holds part (any, without one)
// with the error e.
test::rule failing(call c, DWORD e, const wchar_t* part = nullptr) {
  return {c, 1, e, 0, part != nullptr ? test::within<std::wstring>(part) : nullptr};
}

// ---------------------------------------------------------------------------
// The rule.

struct Rule {
  const char* name;
  uhigh::win::target_facts facts;
  save::way way;
  save::refusal why = save::refusal::none;
};

const Rule rules[] = {
    {"NewFile", {target_kind::missing}, save::way::replace},
    {"NewFileInAFolderWeMayNotWrite", {target_kind::missing, false, 1, false}, save::way::replace},
    {"PlainFile", {target_kind::file}, save::way::replace},
    {"HardLink", {target_kind::file, false, 2}, save::way::in_place_journal},
    {"FolderWeMayNotWrite", {target_kind::file, false, 1, false}, save::way::in_place_journal},
    {"RefusedByReplaceFile", {target_kind::file, false, 1, true, false}, save::way::in_place_journal},
    {"Link", {target_kind::file, true}, save::way::in_place_journal},
    // Whether others may write the folder is not known: as if they may.
    {"LinkToNothing", {target_kind::missing, true}, save::way::refuse, save::refusal::dangling_link},
    {"Folder", {target_kind::folder}, save::way::refuse, save::refusal::folder},
    {"LinkToAFolder", {target_kind::folder, true}, save::way::refuse, save::refusal::folder},
    {"DeviceOrPipe", {target_kind::stream}, save::way::stream},
};

class SaveRule : public ::testing::TestWithParam<Rule> {};

TEST_P(SaveRule, PicksTheWay) {
  const uhigh::save::decision d = uhigh::win::decide(GetParam().facts);
  EXPECT_EQ(d.how, GetParam().way);
  EXPECT_EQ(d.why, GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(Win, SaveRule, ::testing::ValuesIn(rules), test::row_name());

// The two facts that only carrying out a replacement tells (no temporary
// file can be made; ReplaceFileW refuses the file) lead where the decision
// without them names its fallback: the save plan takes that fallback rather
// than deciding again. A new file has none, and fails.
TEST(SaveRule, FactsFoundByTheReplacementAreItsFallback) {
  for (const target_kind kind : {target_kind::file, target_kind::missing}) {
    const uhigh::win::target_facts known{kind};
    const save::decision d = uhigh::win::decide(known);
    ASSERT_EQ(d.how, save::way::replace);
    uhigh::win::target_facts no_temp = known, refused = known;
    no_temp.folder_writable = false;
    refused.replace_allowed = false;
    if (kind == target_kind::missing) {
      EXPECT_EQ(d.fallback, save::way::refuse);
      continue;
    }
    EXPECT_EQ(d.fallback, save::way::in_place_journal);
    EXPECT_EQ(uhigh::win::decide(no_temp).how, d.fallback);
    EXPECT_EQ(uhigh::win::decide(refused).how, d.fallback);
  }
}

// ---------------------------------------------------------------------------
// The system's reasons, and the name of a code that has none.

TEST(SystemReason, IsTheSystemsTextOrNamesTheCode) {
  EXPECT_EQ(uhigh::system_reason(ERROR_FILE_NOT_FOUND), expect::text(expect::missing_file));
  // A customer code (bit 29), which no system text describes.
  EXPECT_EQ(uhigh::system_reason(0x20001234), "Fehler 536875572");
}

// ---------------------------------------------------------------------------
// Saves, each from an old list to a new one, on the kinds of target that
// take different ways: a new file; a plain one, replaced; a hard link and a
// symbolic link, in place; and a plain one that a refusal sends in place, a
// folder that we may not write (no temporary file) or ReplaceFileW refusing
// (first_of gives the refusal).

enum class target { fresh, plain, hard_link, link, no_temp, refused };

const char* name_of(target t) {
  switch (t) {
    case target::fresh:
      return "NewFile";
    case target::plain:
      return "Plain";
    case target::hard_link:
      return "HardLink";
    case target::link:
      return "Link";
    case target::no_temp:
      return "FolderWeMayNotWrite";
    case target::refused:
      return "RefusedByReplaceFile";
  }
  return "Unknown";
}
// How gtest shows the row in a failure.
void PrintTo(target t, std::ostream* os) { *os << name_of(t); }

// The refusal that sends a save another way, where the target alone does
// not.
std::optional<test::rule> first_of(target t) {
  if (t == target::no_temp) return failing(call::create_file, ERROR_ACCESS_DENIED, temp_part);
  if (t == target::refused) return failing(call::replace, ERROR_ACCESS_DENIED);
  return std::nullopt;
}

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
  // Makes the target, holding the old list or bytes: "da.hof" names it;
  // "ziel.hof" is a hard link's other name or a link's target. False when
  // this system cannot make it.
  bool make(target t, const std::optional<std::string>& bytes = std::nullopt) {
    path = dir / "da.hof";
    if (t == target::fresh) return true;
    const bool two_names = t == target::hard_link || t == target::link;
    const fs::path file = two_names ? dir / "ziel.hof" : path;
    if (bytes) {
      test::write_file(file, *bytes);
    } else {
      old_list().speichern(file);
    }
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
  call which;  // its first call of this kind fails
  DWORD error;
  const wchar_t* path_part;  // where set, the first such call on a path that holds this
  bool saved;                // the save still succeeds, another way
};

// Calls that a row names by what they are: one that a save makes once, or
// the first on a temporary file; the sweeps below fail every call at each
// position.
const Fault faults[] = {
    // The temporary file of a replacing save.
    {"TempFileDiskFull", target::plain, call::create_file, ERROR_DISK_FULL, temp_part, false},
    {"TempFileTooManyOpen", target::plain, call::create_file, ERROR_TOO_MANY_OPEN_FILES, temp_part, false},
    {"TempFileInUse", target::plain, call::create_file, ERROR_SHARING_VIOLATION, temp_part, false},
    // A folder that we may not write: the file is written in place.
    {"TempFileAccessDenied", target::plain, call::create_file, ERROR_ACCESS_DENIED, temp_part, true},
    // Beyond what the file system lets a file hold: the first write of a
    // replacing save, the temporary file's content.
    {"TempFileTooLarge", target::plain, call::write_file, ERROR_FILE_TOO_LARGE, nullptr, false},
    {"NewFileTempDiskFull", target::fresh, call::create_file, ERROR_DISK_FULL, temp_part, false},
    // The target's own open, the first call of every save.
    {"InPlaceOpenInUse", target::hard_link, call::create_file, ERROR_SHARING_VIOLATION, nullptr, false},
    // A file that we may write but not read: the journal could not copy it
    // back, so the save fails before anything changes.
    {"InPlaceUnreadable", target::hard_link, call::read_file, ERROR_ACCESS_DENIED, nullptr, false},
    {"ReserveDiskFull", target::plain, call::set_info, ERROR_DISK_FULL, nullptr, false},
    {"ReserveHandleDiskFull", target::plain, call::set_info, ERROR_HANDLE_DISK_FULL, nullptr, false},
    {"ReplaceInUse", target::plain, call::replace, ERROR_SHARING_VIOLATION, nullptr, false},
    {"ReplaceCannotMove", target::plain, call::replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT, nullptr, false},
    // Refused for good: written in place instead.
    {"ReplaceAccessDenied", target::plain, call::replace, ERROR_ACCESS_DENIED, nullptr, true},
    {"ReplaceCannotRemove", target::plain, call::replace, ERROR_UNABLE_TO_REMOVE_REPLACED, nullptr, true},
    {"NewFileMoveAccessDenied", target::fresh, call::move, ERROR_ACCESS_DENIED, nullptr, false},
};

class Faults : public Target, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, LeaveTheOldFileOrSaveAnotherWay) {
  const Fault& f = GetParam();
  ASSERT_TRUE(make(f.kind));
  const auto before = loaded();
  const auto names = names_in(dir);
  const std::string old_bytes = f.kind == target::fresh ? "" : test::read_file(path);
  {
    injector seam;
    seam.add(failing(f.which, f.error, f.path_part));
    if (f.saved) {
      EXPECT_NO_THROW(new_list().speichern(path));
    } else {
      try {
        new_list().speichern(path);
        ADD_FAILURE() << "saved";
      } catch (const uhigh::file_create_error& e) {
        EXPECT_EQ(e.code(), std::error_code(static_cast<int>(f.error), std::system_category())) << e.what();
        EXPECT_EQ(e.path(), path);
      }
    }
    EXPECT_EQ(seam.fired, 1) << "the call was never made";
    if (f.path_part == temp_part) {
      // The target was opened first; a save that went on went in place.
      EXPECT_GE(seam.count(call::create_file), 2) << "the fault struck the target's open";
      if (f.saved) {
        EXPECT_EQ(seam.count(call::replace), 0) << "replaced all the same";
      }
    }
  }
  EXPECT_EQ(names_in(dir), f.kind == target::fresh && f.saved ? std::vector<std::wstring>{L"da.hof"} : names)
      << "a temporary file was left behind, or one is missing";
  if (f.saved) {
    EXPECT_EQ(loaded(), new_list().ausgeben());
  } else {
    EXPECT_EQ(loaded(), before);
    if (f.kind != target::fresh) {
      EXPECT_EQ(test::read_file(path), old_bytes) << "cut back to the old size";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Win, Faults, ::testing::ValuesIn(faults), test::row_name());

// ReplaceFileW's partial failures, each as its documentation tells what it
// left: with a backup name, ERROR_UNABLE_TO_MOVE_REPLACEMENT leaves both
// files as they were; without one, the replaced file is gone and the
// replacement keeps its name; ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 leaves the
// replaced file under the backup name. Whatever follows, the name holds the
// old or the new list, and no copy is dropped that is the only one.
enum class left { both_named, old_gone, old_as_backup };

struct Partial {
  const char* name;
  DWORD error;
  left what;
  int moves_refused;              // of the moves that put a file back under the name
  std::optional<bool> saved_new;  // the name's list: the new one, the old one, or none
};

const Partial partials[] = {
    {"CannotMoveBothKeptTheirNames", ERROR_UNABLE_TO_MOVE_REPLACEMENT, left::both_named, 0, false},
    {"CannotMoveOldGone", ERROR_UNABLE_TO_MOVE_REPLACEMENT, left::old_gone, 0, true},
    {"CannotMoveOldGoneNewMayNotMove", ERROR_UNABLE_TO_MOVE_REPLACEMENT, left::old_gone, 1, std::nullopt},
    {"CannotMove2OldAsBackup", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, left::old_as_backup, 0, true},
    {"CannotMove2NewMayNotMove", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, left::old_as_backup, 1, false},
    {"CannotMove2NeitherMayMove", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, left::old_as_backup, 2, std::nullopt},
};

class PartialReplace : public Target, public ::testing::WithParamInterface<Partial> {};

TEST_P(PartialReplace, LeavesTheNameTheOldOrTheNewList) {
  const Partial& p = GetParam();
  ASSERT_TRUE(make(target::plain));
  const fs::path target = path;
  bool thrown = false;
  {
    injector seam;
    seam.add({call::replace, 1, p.error, 0, nullptr, [&](const std::wstring& backup) {
                if (p.what == left::old_gone) {
                  ASSERT_TRUE(DeleteFileW(target.c_str()));
                }
                if (p.what == left::old_as_backup) {
                  ASSERT_TRUE(MoveFileW(target.c_str(), backup.c_str()));
                }
              }});
    for (int i = 1; i <= p.moves_refused; ++i) seam.add(failing(call::move, ERROR_ACCESS_DENIED));
    try {
      new_list().speichern(path);
    } catch (const uhigh::file_create_error& e) {
      thrown = true;
      EXPECT_EQ(e.code().value(), static_cast<int>(p.error)) << e.what();
    }
    EXPECT_EQ(seam.count(call::replace), 1);
  }
  EXPECT_EQ(thrown, p.saved_new != true) << "a save that left the new list reports it, and only that";
  if (p.saved_new) {
    EXPECT_EQ(loaded(), (*p.saved_new ? new_list() : old_list()).ausgeben());
    EXPECT_EQ(names_in(dir), std::vector<std::wstring>{L"da.hof"}) << "a file was left behind";
  } else {
    // Neither could take the name: the new list, the only copy, is kept.
    EXPECT_FALSE(fs::exists(path));
    std::set<std::u16string> kept;
    for (const auto& e : fs::directory_iterator(dir)) {
      tHighscore h;
      h.laden(e.path());
      kept.insert(h.ausgeben());
    }
    EXPECT_TRUE(kept.count(new_list().ausgeben())) << "the new list was dropped";
  }
}

INSTANTIATE_TEST_SUITE_P(Win, PartialReplace, ::testing::ValuesIn(partials), test::row_name());

// ---------------------------------------------------------------------------
// What a replacing save keeps of the old file that ReplaceFileW may not give
// the new one: its hidden and system attributes (Wine's ReplaceFileW loses
// them) and its ACL (lost where ReplaceFileW may not merge it, and by Wine's
// always: the new file keeps the folder's inherited one). Where either
// cannot be read or given, the save goes in place, which keeps both.

constexpr DWORD hidden_system = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The file's DACL, as SDDL; "" where it cannot be read.
std::wstring dacl_of(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &sd) != ERROR_SUCCESS)
    return L"";
  wchar_t* text = nullptr;
  std::wstring s;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr))
    s = text;
  LocalFree(text);
  LocalFree(sd);
  return s;
}

// Gives the file a DACL of its own, protected from the folder's: everyone
// may read it, its owner do anything.
bool give_own_dacl(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FR;;;WD)(A;;FA;;;OW)", SDDL_REVISION_1,
                                                            &sd, nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  const DWORD e = SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, dacl, nullptr);
  LocalFree(sd);
  return e == ERROR_SUCCESS;
}

struct Kept {
  const char* name;
  std::optional<call> refused;  // a call that fails with access denied, which sends the save in place
};

const Kept kept_rows[] = {
    {"ByTheReplacement", std::nullopt},
    {"AttributesUnread", call::query_info},
    {"AclUnread", call::get_security},
    {"AclNotGiven", call::set_security},
};

class Keeps : public Target, public ::testing::WithParamInterface<Kept> {};

// What the save gave the files it made: the ACL that each was given, with
// whether it was protected from the folder's, by the file's name.
class AclsGiven : public seam::observer {
 public:
  AclsGiven() { seam::observe(this); }
  ~AclsGiven() { seam::observe(nullptr); }
  AclsGiven(const AclsGiven&) = delete;
  AclsGiven& operator=(const AclsGiven&) = delete;

  void after(const seam::op& o) override {
    if (o.what == call::create_file) names[o.handle] = fs::path(o.path).filename().wstring();
    if (o.what == call::set_security && names.count(o.handle)) {
      given[names[o.handle]] = {std::string(static_cast<const char*>(o.data), o.len),
                                (o.how & PROTECTED_DACL_SECURITY_INFORMATION) != 0};
    }
    if (o.what == call::replace) replaced = true;
    if (o.what == call::set_security && replaced) ++after_replace;
  }

  std::map<HANDLE, std::wstring> names;
  std::map<std::wstring, std::pair<std::string, bool>> given;
  bool replaced = false;
  int after_replace = 0;
};

// The file's DACL as its bytes, and whether it is protected.
std::pair<std::string, bool> dacl_bytes(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return {};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  std::pair<std::string, bool> r{
      dacl != nullptr ? std::string(reinterpret_cast<const char*>(dacl), dacl->AclSize) : std::string(),
      (control & SE_DACL_PROTECTED) != 0};
  LocalFree(sd);
  return r;
}

TEST_P(Keeps, AttributesAndAcl) {
  ASSERT_TRUE(make(target::plain));
  const fs::path file = path;
  // Wine takes the DACL for the file's Unix mode and keeps no other: there
  // the ACL given to the new file is seen through the seam.
  ASSERT_TRUE(give_own_dacl(file));
  const std::wstring dacl = dacl_of(file);
  const auto bytes = dacl_bytes(file);
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), hidden_system));
  AclsGiven acls;
  {
    injector seam;
    // Refused once the content is written: the walk of the path looks at
    // its folders before.
    bool written = false;
    seam.add({.what = call::write_file, .nth = 0, .before = [&](const std::wstring&) { written = true; }});
    if (GetParam().refused)
      seam.add({.what = *GetParam().refused,
                .err = ERROR_ACCESS_DENIED,
                .match = [&](const std::wstring&, std::size_t) { return written; }});
    new_list().speichern(path);
    EXPECT_EQ(seam.count(call::replace), GetParam().refused ? 0 : 1) << "not the way the row is for";
  }
  EXPECT_EQ(loaded(), new_list().ausgeben());
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & hidden_system, hidden_system) << "attributes lost";
  EXPECT_EQ(dacl_of(file), dacl) << "the ACL was not kept";
  if (!GetParam().refused) {
    ASSERT_EQ(acls.given.size(), 1u) << "no ACL given to the temporary file";
    const auto& [name, given] = *acls.given.begin();
    EXPECT_NE(name.find(temp_part), std::wstring::npos) << "given to another file";
    EXPECT_EQ(given, bytes) << "not the old file's ACL, or not as protected";
    EXPECT_EQ(acls.after_replace, 0) << "given once the new file had the name";
  }
  EXPECT_EQ(names_in(dir), std::vector<std::wstring>{L"da.hof"});
}

INSTANTIATE_TEST_SUITE_P(Win, Keeps, ::testing::ValuesIn(kept_rows), test::row_name());

// What a load sees of a file, as bytes.
std::string seen(const fs::path& p) {
  uhigh::input_file f(p, 1, 1);
  std::string s(static_cast<std::size_t>(f.records()), '\0');
  for (std::size_t done = 0, n; done < s.size() && (n = f.read(std::span(s).subspan(done))) != 0;) done += n;
  return s;
}

// ---------------------------------------------------------------------------
// Every call of a save fails in turn, the first, the second, and so on until
// the save no longer reaches it: the caller sees the system's error, or the
// save goes on where the rule allows another way; the file holds the old
// content, at its old size, or the new one, complete; and the next save
// works and leaves nothing behind.

const char* name_of(call c) {
  switch (c) {
    case call::create_file:
      return "CreateFile";
    case call::read_file:
      return "ReadFile";
    case call::write_file:
      return "WriteFile";
    case call::flush:
      return "Flush";
    case call::set_end:
      return "SetEnd";
    case call::set_info:
      return "SetInfo";
    case call::replace:
      return "Replace";
    case call::query_info:
      return "QueryInfo";
    case call::get_security:
      return "GetSecurity";
    case call::set_security:
      return "SetSecurity";
    case call::move:
      return "Move";
    case call::remove:
      return "Remove";
    case call::any_change:
      break;
  }
  return "Unknown";
}

// A call cut short: a read finds the end, a write moves half of its bytes.
constexpr DWORD short_io = 0;
std::size_t short_count(call c) { return c == call::read_file ? test::emptied : test::halved; }

// Whether a save may go through although the call failed: a short write is
// written on, a file left to remove is a later save's, room that cannot be
// reserved but for a full disk is won by writing, and a refusal to write the
// folder or to replace the file sends the save in place.
bool may_succeed(call c, DWORD err) {
  return err == short_io || c == call::remove || (c == call::set_info && err != ERROR_DISK_FULL) ||
         (err == ERROR_ACCESS_DENIED && (c == call::create_file || c == call::replace));
}

// Saves of the new records over the old ones, each way.
class Ways : public Target {
 protected:
  // Saves neu to path in blocks; the error, if one came.
  std::optional<uhigh::file_create_error> save() {
    try {
      uhigh::output_file f(path, neu.size());
      for (std::size_t at = 0; at < neu.size(); at += block)
        f.write({neu.data() + at, std::min(block, neu.size() - at)});
      f.commit();
    } catch (const uhigh::file_create_error& e) {
      return e;
    }
    return std::nullopt;
  }

  void make_target(target w) { ASSERT_TRUE(make(w, old)); }

  const std::string old = test::records("alt", 300);
  const std::string neu = test::records("neu", 4000);
  static constexpr std::size_t block = 25 * 1000;
};

class Sweeps : public Ways, public ::testing::WithParamInterface<std::tuple<target, call>> {};

TEST_P(Sweeps, FailTheNthCall) {
  const auto [w, c] = GetParam();
  for (const DWORD err :
       {DWORD{ERROR_DISK_FULL}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SHARING_VIOLATION}, short_io}) {
    bool reached = true;
    for (int nth = 1; reached; ++nth) {
      SCOPED_TRACE("error " + std::to_string(err) + " at call " + std::to_string(nth));
      test::TempDir::TearDown();
      test::TempDir::SetUp();
      make_target(w);
      std::optional<uhigh::file_create_error> error;
      {
        injector seam;
        seam.add({c, nth, err, err == short_io ? short_count(c) : 0});
        if (const auto first = first_of(w)) seam.add(*first);
        error = save();
        reached = seam.count(c) >= nth;
      }
      if (!reached) {
        EXPECT_FALSE(error) << error->what();
        break;
      }
      if (!error) {
        EXPECT_TRUE(may_succeed(c, err)) << "no error";
        EXPECT_TRUE(test::read_file(path) == neu) << "not the new content";
      } else {
        if (err != short_io) {
          EXPECT_EQ(error->code().value(), static_cast<int>(err)) << error->what();
        }
        EXPECT_EQ(error->path(), path);
        if (w == target::fresh) {
          EXPECT_FALSE(fs::exists(path));
        } else {
          const std::string now = seen(path);
          EXPECT_TRUE(now == old || now == neu) << now.size() << " bytes";
          if (now == old) {
            EXPECT_TRUE(test::read_file(path) == old) << "not cut back to the old size";
          }
        }
      }
      {
        uhigh::output_file f(path, 3);
        f.write({"neu", 3});
        f.commit();
      }
      EXPECT_EQ(test::read_file(path), "neu");
      if (w == target::hard_link) {
        EXPECT_EQ(test::read_file(dir / "ziel.hof"), "neu") << "the link was broken";
      }
      EXPECT_EQ(names_in(dir).size(), w == target::hard_link ? 2u : 1u) << "a file was left behind";
      ASSERT_LT(nth, 200);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Win, Sweeps,
                         ::testing::Combine(::testing::Values(target::plain, target::hard_link, target::fresh,
                                                              target::no_temp, target::refused),
                                            ::testing::Values(call::create_file, call::read_file,
                                                              call::write_file, call::flush, call::set_end,
                                                              call::set_info, call::replace, call::move,
                                                              call::remove)),
                         [](const auto& info) {
                           return std::string(name_of(std::get<0>(info.param))) + "_" +
                                  name_of(std::get<1>(info.param));
                         });

// A write that moves fewer bytes than asked is written on until all are:
// with every write cut to 7 bytes, each that reaches the file moves at most
// those, and the file holds the new records all the same.
class ShortWrites : public Ways, public ::testing::WithParamInterface<target> {};

TEST_P(ShortWrites, AreWrittenOn) {
  const target w = GetParam();
  make_target(w);
  const std::string small = test::records("neu", 40);
  {
    injector seam;
    seam.add({call::write_file, 0, 0, 7});
    if (const auto first = first_of(w)) seam.add(*first);
    test::reached system;
    uhigh::output_file f(path, small.size());
    f.write(small);
    f.commit();
    const std::vector<std::size_t> written = system.moved(call::write_file);
    for (const std::size_t n : written) EXPECT_LE(n, 7u);
    EXPECT_GE(written.size(), small.size() / 7);
  }
  EXPECT_TRUE(test::read_file(path) == small);
  if (w == target::hard_link) {
    EXPECT_TRUE(test::read_file(dir / "ziel.hof") == small) << "the link was broken";
  }
}

INSTANTIATE_TEST_SUITE_P(Win, ShortWrites,
                         ::testing::Values(target::plain, target::hard_link, target::fresh, target::no_temp,
                                           target::refused),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// A write that moves nothing, every one of them, is no progress: the save
// fails as on a full disk and the file is as it was. A 1000th write fails
// for good, so that a save that waited for progress ends all the same.
class ZeroWrites : public Ways, public ::testing::WithParamInterface<target> {};

TEST_P(ZeroWrites, FailAsAFullDisk) {
  const target w = GetParam();
  make_target(w);
  std::optional<uhigh::file_create_error> error;
  {
    injector seam;
    seam.add({call::write_file, 0, 0, test::emptied});
    seam.add({call::write_file, 1000, ERROR_IO_DEVICE});
    if (const auto first = first_of(w)) seam.add(*first);
    error = save();
    EXPECT_LT(seam.count(call::write_file), 10) << "written on without progress";
  }
  ASSERT_TRUE(error) << "saved with writes that moved nothing";
  EXPECT_EQ(error->code().value(), ERROR_DISK_FULL) << error->what();
  if (w == target::fresh) {
    EXPECT_FALSE(fs::exists(path));
  } else {
    EXPECT_TRUE(test::read_file(path) == old) << "the old content changed";
  }
  EXPECT_EQ(names_in(dir).size(), w == target::fresh       ? 0u
                                  : w == target::hard_link ? 2u
                                                           : 1u)
      << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Win, ZeroWrites,
                         ::testing::Values(target::plain, target::hard_link, target::fresh, target::no_temp,
                                           target::refused),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// A step out of its turn is the caller's mistake, not the file's: a write
// or a commit after the commit is a logic error, on every way, and the file
// keeps what the commit made.
class OutOfTurn : public Ways, public ::testing::WithParamInterface<target> {};

TEST_P(OutOfTurn, IsALogicError) {
  const target w = GetParam();
  make_target(w);
  {
    injector seam;
    if (const auto first = first_of(w)) seam.add(*first);
    uhigh::output_file f(path, neu.size());
    f.write(neu);
    f.commit();
    EXPECT_THROW(f.write(neu), std::logic_error);
    EXPECT_THROW(f.commit(), std::logic_error);
  }
  EXPECT_TRUE(test::read_file(path) == neu);
  EXPECT_EQ(names_in(dir).size(), w == target::hard_link ? 2u : 1u) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Win, OutOfTurn,
                         ::testing::Values(target::plain, target::hard_link, target::fresh, target::no_temp,
                                           target::refused),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// Where ReplaceFileW refused the complete temporary file, its content is
// read back to be written in place: a read of it that finds nothing before
// its end fails the save, which leaves the old content and no temporary
// file, and never reads on without end (a 1000th read fails for good).
TEST_F(Ways, ARefusedTempFileThatReadsAsEmptyFails) {
  make_target(target::refused);
  std::optional<uhigh::file_create_error> error;
  bool reading_temp = false;
  {
    injector seam;
    seam.add(*first_of(target::refused));
    // The temporary file's second open, to read it back.
    seam.add({.what = call::create_file,
              .nth = 2,
              .match = test::within<std::wstring>(temp_part),
              .before = [&](const std::wstring&) { reading_temp = true; }});
    const auto of_temp = [&](const std::wstring&, std::size_t) { return reading_temp; };
    seam.add({.what = call::read_file, .nth = 0, .cut = test::emptied, .match = of_temp});
    test::rule& last =
        seam.add({.what = call::read_file, .nth = 1000, .err = ERROR_IO_DEVICE, .match = of_temp});
    error = save();
    EXPECT_TRUE(reading_temp) << "the temporary file was never read back";
    EXPECT_LT(last.seen, 10) << "read on without end";
  }
  ASSERT_TRUE(error) << "saved from a temporary file that read as empty";
  EXPECT_EQ(error->code().value(), ERROR_HANDLE_EOF) << error->what();
  EXPECT_TRUE(test::read_file(path) == old) << "the old content changed";
  EXPECT_EQ(names_in(dir), std::vector<std::wstring>{L"da.hof"}) << "a file was left behind";
}

// ---------------------------------------------------------------------------
// A kill at every call that changes a file, a write torn in its middle:
// the next load finds the old list or the new one, whole, and the next save
// goes through and leaves no stray file.

// The seam's kill itself: a killed write lands up to the first page
// boundary that it crosses, nothing of one within a page, and fails, as
// every call after it does, with the kill's error.
struct Torn {
  const char* name;
  std::uint64_t at;   // where the write begins
  std::size_t size;   // its bytes
  std::size_t lands;  // of them, those that reach the file
};

const Torn torn[] = {
    {"WithinAPage", 0, 10, 0},           {"UpToItsEnd", 100, 3996, 0},
    {"AcrossOneBoundary", 4090, 10, 6},  {"AcrossTwoBoundaries", 100, 9000, 3996},
    {"FromABoundary", 4096, 4097, 4096},
};

class TornByAKill : public test::TempDir, public ::testing::WithParamInterface<Torn> {};

TEST_P(TornByAKill, AtTheFirstPageBoundary) {
  const Torn& t = GetParam();
  const fs::path p = dir / "f";
  const std::string start(static_cast<std::size_t>(t.at), 'a'), bytes(t.size, 'b');
  test::write_file(p, start);
  const HANDLE h = uhigh::win::sys::create_file(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  {
    injector killing;
    killing.add({.what = call::write_file, .kill = true});
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(t.at);
    DWORD done = 0;
    EXPECT_FALSE(uhigh::win::sys::write_file(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &at));
    EXPECT_EQ(GetLastError(), seam::killed_error);
    EXPECT_EQ(done, 0u);
    // Every call after it fails, and changes nothing.
    EXPECT_FALSE(uhigh::win::sys::set_end(h, 0));
    EXPECT_EQ(GetLastError(), seam::killed_error);
    EXPECT_TRUE(killing.killed);
  }
  CloseHandle(h);
  EXPECT_EQ(test::read_file(p), start + bytes.substr(0, t.lands));
}

INSTANTIATE_TEST_SUITE_P(Win, TornByAKill, ::testing::ValuesIn(torn), test::row_name());

class Kills : public Target, public ::testing::WithParamInterface<target> {};

TEST_P(Kills, LeaveTheOldOrTheNewList) {
  const target kind = GetParam();
  const tHighscore third = [] {
    tHighscore h;
    h.dazu(1, u"Dritte");
    return h;
  }();
  int n = 1;
  for (bool killed = true; killed; ++n) {
    SCOPED_TRACE("killed at change " + std::to_string(n));
    test::TempDir::TearDown();
    test::TempDir::SetUp();
    if (!make(kind)) GTEST_SKIP() << "this system cannot make the target";
    const auto before = loaded();
    killed = false;
    {
      test::reached system;
      std::size_t before_kill = 0;
      injector killing;
      killing.add({.what = call::any_change,
                   .nth = n,
                   .before = [&](const std::wstring&) { before_kill = system.made.size(); },
                   .kill = true});
      if (const auto first = first_of(kind)) killing.add(*first);
      // The save goes on after the kill, every call failing, and reports
      // the failure, unless the kill struck a call whose failure loses
      // nothing (the removal of the old file's backup, say).
      try {
        new_list().speichern(path);
      } catch (const uhigh::file_create_error&) {
      }
      killed = killing.killed;
      // A killed process makes no call: what the save would have done
      // after, undoing or removing, never reaches the disk.
      if (killed) {
        EXPECT_EQ(system.made.size(), before_kill) << "calls made after the kill";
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
    EXPECT_EQ(names.size(), kind == target::hard_link || kind == target::link ? 2u : 1u);
    ASSERT_LT(n, 100);
  }
  EXPECT_GT(n, 3) << "the save made too few changes to kill it in between";
}

INSTANTIATE_TEST_SUITE_P(Win, Kills,
                         ::testing::Values(target::fresh, target::plain, target::hard_link, target::link,
                                           target::no_temp, target::refused),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// ---------------------------------------------------------------------------
// The journal's order on the disk, as the injector recorded it: every step that
// a later one relies on is flushed before that one begins. Writes ("W"),
// flushes ("F") and cuts ("S"), a run of one kind written once.

std::string protocol(const std::vector<injector::made>& calls, bool merged = true) {
  std::string s;
  for (const injector::made& m : calls) {
    const call c = m.what;
    const char k = c == call::write_file ? 'W' : c == call::flush ? 'F' : c == call::set_end ? 'S' : '\0';
    if (k != '\0' && (!merged || s.empty() || s.back() != k)) s += k;
  }
  return s;
}

// A save's own journal: the mark "preparing", the header past the old end,
// the content after it, the mark "ready", the copy to the start, the cut.
const std::string save_protocol = "WFWFWFWFWFSF";

class Journal : public Target {};

TEST_F(Journal, FlushesBetweenEachStep) {
  ASSERT_TRUE(make(target::hard_link));
  {
    injector recording;
    new_list().speichern(path);
    EXPECT_EQ(protocol(recording.calls), save_protocol);
    // The mark alone, which takes the file to its size, is flushed before
    // the header and the zeros below it are written.
    EXPECT_EQ(protocol(recording.calls, false).substr(0, 3), "WFW");
  }
  EXPECT_EQ(loaded(), new_list().ausgeben());

  // What the next save finishes of one killed once the mark said "ready".
  {
    injector killing;
    killing.add({.what = call::set_end, .kill = true});
    EXPECT_THROW(old_list().speichern(path), uhigh::file_create_error);
    EXPECT_TRUE(killing.killed);
  }
  const HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  {
    injector recording;
    EXPECT_FALSE(uhigh::win::complete_interrupted_save(h, path));
    EXPECT_EQ(protocol(recording.calls), "WFSF") << "the copy, then the cut";
  }
  CloseHandle(h);
  EXPECT_EQ(loaded(), old_list().ausgeben());
}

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

// Content of another size than announced never reaches the file: more would
// overwrite the journal's mark, less would copy what was never written.
TEST_F(InPlace, ContentOfAnotherSizeThanAnnouncedFails) {
  for (const auto& [announced, content] :
       {std::pair<std::uint64_t, std::string>{3, "neuer"}, {5, "neu"}, {0, "n"}}) {
    SCOPED_TRACE(std::to_string(announced) + " announced, " + std::to_string(content.size()) + " written");
    const fs::path p = dir / "da.hof", other = dir / "ziel.hof";
    fs::remove(other);
    test::write_file(p, "alt");
    ASSERT_TRUE(CreateHardLinkW(other.c_str(), p.c_str(), nullptr));
    bool written = false;
    try {
      uhigh::output_file f(p, announced);
      f.write(content);
      written = true;
      f.commit();
      ADD_FAILURE() << "saved";
    } catch (const uhigh::file_create_error& e) {
      EXPECT_EQ(e.code().value(), ERROR_INVALID_DATA) << e.what();
    }
    // More than announced fails before any byte of it is written, where a
    // kill could leave it over the mark.
    EXPECT_EQ(written, content.size() <= announced);
    EXPECT_EQ(test::read_file(other), "alt");
  }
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
        {2600 * 1024 + 7, 1536 * 1024 + 100},
        // The mark's slot ends a page: the content ends 84 bytes before
        // the end of the third (the header fills the second), and the slot
        // takes its last 64.
        {100, 4096 - 64 - 20},
        // The content ends 20 bytes before the end of the third page (the
        // header fills the second), where a mark right after it would cross
        // into the fourth; its slot begins the fourth.
        {100, 4096 - 20},
        // An empty save: the mark "ready" names no content at all.
        {3000, 0}}) {
    const std::string old_bytes = bytes(old_size), new_bytes = bytes(new_size);
    const fs::path p = dir / "gross.bin", other = dir / "andere.bin";
    int n = 1;
    for (bool killed = true; killed; ++n) {
      SCOPED_TRACE(std::to_string(old_size) + " to " + std::to_string(new_size) + ", killed at change " +
                   std::to_string(n));
      fs::remove(p);
      fs::remove(other);
      test::write_file(p, old_bytes);
      ASSERT_TRUE(CreateHardLinkW(other.c_str(), p.c_str(), nullptr));
      killed = false;
      {
        injector killing;
        killing.add({.what = call::any_change, .nth = n, .kill = true});
        try {
          uhigh::output_file f(p, new_size);
          f.write(new_bytes);
          f.commit();
        } catch (const uhigh::file_create_error&) {
        }
        killed = killing.killed;
      }
      const std::string after = seen(other);
      EXPECT_TRUE(after == old_bytes || after == new_bytes) << after.size() << " bytes";
      {
        uhigh::output_file f(p, 3);
        f.write({"neu", 3});
        f.commit();
      }
      EXPECT_EQ(test::read_file(other), "neu");
      ASSERT_LT(n, 100);
    }
    EXPECT_GT(n, 6);
  }
}

// ---------------------------------------------------------------------------
// A mark is acted on only where it provably belongs to the file: any other
// is not ours, and a load reads the file as it is and leaves it so.

namespace journal = uhigh::journal;

constexpr std::array<std::uint8_t, 16> nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

journal::mark mark_of(const std::string& old, const std::string& neu, journal::state now,
                      const std::array<std::uint8_t, 16>& n = nonce) {
  journal::mark m;
  m.now = now;
  m.nonce = n;
  m.old_size = old.size();
  m.new_size = neu.size();
  m.at = journal::header_at(old.size(), neu.size());
  journal::checksum sum;
  sum.add(neu);
  if (now == journal::state::ready) m.checksum = sum.value();
  return m;
}

journal::mark ready_mark(const std::string& old, const std::string& neu) {
  return mark_of(old, neu, journal::state::ready);
}

// The trailer's slot: the mark, then zeros.
std::string slot_of(const journal::mark& m) {
  std::string b = journal::encode(m);
  b.resize(journal::trailer_bytes, '\0');
  return b;
}

// A file as an in-place save of neu over old leaves it with the mark m, its
// header that of the mark with header_nonce.
std::string journaled(const std::string& old, const std::string& neu, const journal::mark& m,
                      const std::array<std::uint8_t, 16>& header_nonce = nonce) {
  std::string f = old;
  f.resize(static_cast<std::size_t>(m.at), '\0');
  journal::mark h = m;
  h.nonce = header_nonce;
  const auto header = journal::header_of(h);
  f.append(header.data(), header.size());
  f += neu;
  f.resize(static_cast<std::size_t>(journal::trailer_at(m)), '\0');
  return f + slot_of(m);
}

// The file with bytes put in before its trailer.
std::string before_the_trailer(std::string f, const std::string& bytes) {
  return f.insert(f.size() - journal::trailer_bytes, bytes);
}

enum class seen_as { old_content, new_content, as_it_is };

struct Mark {
  const char* name;
  // Makes the file's bytes from the old and the new content.
  std::string (*make)(const std::string& old, const std::string& neu);
  seen_as seen;
};

const Mark marks[] = {
    {"Ready",
     [](const std::string& old, const std::string& neu) { return journaled(old, neu, ready_mark(old, neu)); },
     seen_as::new_content},
    {"Preparing",
     [](const std::string& old, const std::string& neu) {
       return journaled(old, neu, mark_of(old, neu, journal::state::preparing));
     },
     seen_as::old_content},
    // Before the header reached the disk.
    {"PreparingWithoutTheHeader",
     [](const std::string& old, const std::string& neu) {
       const journal::mark m = mark_of(old, neu, journal::state::preparing);
       std::string f = old;
       f.resize(static_cast<std::size_t>(journal::trailer_at(m)), '\0');
       return f + slot_of(m);
     },
     seen_as::old_content},
    // The slot's zeros past the mark changed.
    {"MarkSlotChanged",
     [](const std::string& old, const std::string& neu) {
       std::string f = journaled(old, neu, ready_mark(old, neu));
       f.back() ^= 1;
       return f;
     },
     seen_as::as_it_is},
    {"MarkerWrong",
     [](const std::string& old, const std::string& neu) {
       std::string f = journaled(old, neu, ready_mark(old, neu));
       f[f.size() - journal::trailer_bytes] ^= 1;
       return f;
     },
     seen_as::as_it_is},
    {"UnknownState",
     [](const std::string& old, const std::string& neu) {
       journal::mark m = ready_mark(old, neu);
       m.now = static_cast<journal::state>(3);
       return journaled(old, neu, m);
     },
     seen_as::as_it_is},
    // The content is whole, but the mark's checksum is another's.
    {"ChecksumOfOtherContent",
     [](const std::string& old, const std::string& neu) {
       journal::mark m = ready_mark(old, neu);
       m.checksum ^= 1;
       return journaled(old, neu, m);
     },
     seen_as::as_it_is},
    // A mark whose numbers agree with each other, but not with the file:
    // its content would be the journal's first bytes.
    {"NewSizeSmallerThanTheFileSays",
     [](const std::string& old, const std::string& neu) {
       std::string f = journaled(old, neu, ready_mark(old, neu));
       const std::string part = neu.substr(0, neu.size() - 25);
       f.replace(f.size() - journal::trailer_bytes, journal::trailer_bytes, slot_of(ready_mark(old, part)));
       return f;
     },
     seen_as::as_it_is},
    // Undone, it would cut off the last old record.
    {"OldSizeSmallerThanTheFileHolds",
     [](const std::string& old, const std::string& neu) {
       std::string f = journaled(old, neu, mark_of(old, neu, journal::state::preparing));
       const journal::mark m = mark_of(old.substr(25), neu, journal::state::preparing);
       f.replace(f.size() - journal::trailer_bytes, journal::trailer_bytes, slot_of(m));
       return f;
     },
     seen_as::as_it_is},
    // A whole slot more than the mark's sizes give the file.
    {"FileLongerThanTheMarkSays",
     [](const std::string& old, const std::string& neu) {
       return before_the_trailer(journaled(old, neu, ready_mark(old, neu)),
                                 std::string(journal::trailer_bytes, '\0'));
     },
     seen_as::as_it_is},
    // A mark at no multiple of its size, across the boundary of a page: no
    // save of ours writes it there. 160 records end the content 64 bytes
    // before a page; half a slot more and the mark crosses into the next.
    {"MarkAcrossAPage",
     [](const std::string& old, const std::string&) {
       const std::string neu = test::records("neu", 160);
       const std::string f =
           before_the_trailer(journaled(old, neu, ready_mark(old, neu)), std::string(32, '\0'));
       EXPECT_NE((f.size() - journal::trailer_bytes) / journal::page, (f.size() - 1) / journal::page);
       return f;
     },
     seen_as::as_it_is},
    {"HeaderOfAnotherSave",
     [](const std::string& old, const std::string& neu) {
       std::array<std::uint8_t, 16> other = nonce;
       other[15] ^= 1;
       return journaled(old, neu, ready_mark(old, neu), other);
     },
     seen_as::as_it_is},
    {"ContentChanged",
     [](const std::string& old, const std::string& neu) {
       std::string f = journaled(old, neu, ready_mark(old, neu));
       f[static_cast<std::size_t>(ready_mark(old, neu).content_at()) + 3] ^= 1;
       return f;
     },
     seen_as::as_it_is},
    // A mark of an earlier version of the program, its own check sum and
    // all: not provably ours, so the content stays as it is.
    {"MarkOfTheEarlierFormat",
     [](const std::string& old, const std::string& neu) {
       std::string f = old + std::string(4096 - old.size() % 4096, '\0') + "Ruhmeshalle-jrnl" + neu;
       f.resize((f.size() + 63) / 64 * 64, '\0');
       std::string b = "Ruhmeshalle-jrn2";
       b.resize(journal::trailer_bytes, '\x02');
       return f + b;
     },
     seen_as::as_it_is},
};

class Marks : public Target, public ::testing::WithParamInterface<Mark> {};

TEST_P(Marks, AreActedOnOnlyWhereOurs) {
  const std::string old = test::records("alt", 300), neu = test::records("neu", 100);
  const std::string bytes = GetParam().make(old, neu);
  const fs::path p = dir / "da.hof", other = dir / "ziel.hof";
  test::write_file(p, bytes);
  const std::string expected = GetParam().seen == seen_as::old_content   ? old
                               : GetParam().seen == seen_as::new_content ? neu
                                                                         : bytes;
  EXPECT_TRUE(seen(p) == expected) << seen(p).size() << " bytes";
  EXPECT_TRUE(test::read_file(p) == bytes) << "the load changed the file";
  // An in-place save finishes (the copy, the cut) or undoes (the cut) what
  // is ours before its own journal begins, and leaves the rest alone until
  // it overwrites it.
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), p.c_str(), nullptr));
  {
    injector recording;
    uhigh::output_file f(p, 3);
    ASSERT_TRUE(f.in_place());
    f.write({"neu", 3});
    f.commit();
    const char* first = GetParam().seen == seen_as::new_content   ? "WFSF"
                        : GetParam().seen == seen_as::old_content ? "SF"
                                                                  : "";
    EXPECT_EQ(protocol(recording.calls), std::string(first) + save_protocol);
  }
  EXPECT_EQ(test::read_file(other), "neu");
}

INSTANTIATE_TEST_SUITE_P(Win, Marks, ::testing::ValuesIn(marks), test::row_name());

// The mark in a named stream of the file, as on NTFS; Wine has none, so a
// file beside the target stands in for it through the seam. A power cut
// that kept the grown size of a "preparing" save but not its bytes leaves
// the old list and zeros: a load reads the old list, the next save undoes
// it and saves. A stream that holds anything but a mark of ours is left by
// a load and emptied by a save, the content as it is.
std::wstring stream_beside(const fs::path& file) { return file.wstring() + L".strom"; }

class StreamMarks : public Target {
 protected:
  void SetUp() override {
    Target::SetUp();
    seam::stand_in_streams(stream_beside);
  }
  void TearDown() override {
    seam::stand_in_streams(nullptr);
    Target::TearDown();
  }
};

TEST_F(StreamMarks, AGrownSizeWithoutItsBytesIsUndone) {
  path = dir / "da.hof";
  const std::string old = test::read_file((old_list().speichern(path), path));
  const std::string neu = test::records("neu", 400);
  const journal::mark m = mark_of(old, neu, journal::state::preparing);
  // The header's write, which grows the file to where the content starts,
  // kept its size and lost its bytes; it was flushed before the content
  // grew the file further.
  std::string grown = old;
  grown.resize(static_cast<std::size_t>(m.content_at()), '\0');
  test::write_file(path, grown);
  test::write_file(stream_beside(path), slot_of(m));
  EXPECT_EQ(loaded(), old_list().ausgeben()) << "the zeros loaded as empty entries";
  EXPECT_EQ(test::read_file(path).size(), grown.size()) << "a load changed the file";
  // In place, where the save finishes or undoes what it finds first.
  ASSERT_TRUE(CreateHardLinkW((dir / "zweiter.hof").c_str(), path.c_str(), nullptr));
  new_list().speichern(path);
  EXPECT_EQ(loaded(), new_list().ausgeben());
  EXPECT_EQ(test::read_file(stream_beside(path)), "") << "the mark was not cleared";
}

// A read of the mark that fails, while a load or a save looks for what a
// killed save left, fails them with the system's error: never taken for no
// mark, which would load the journal as records or drop it. The file is as
// the killed save left it, and the next load finishes it. Rows: the mark in
// the stream or in the trailer, met by a load or by a save.
struct MarkReadFault {
  const char* name;
  bool stream;  // the mark in the stream's stand-in, else in the trailer
  bool save;    // met by a save, else by a load
  int nth;      // the read that fails, from the mark's file's open on: a save's first probes the file
};

const MarkReadFault mark_read_faults[] = {
    {"StreamByALoad", true, false, 1},
    {"StreamByASave", true, true, 1},
    {"TrailerByALoad", false, false, 1},
    {"TrailerByASave", false, true, 2},
};

class MarkReads : public Target, public ::testing::WithParamInterface<MarkReadFault> {
 protected:
  void TearDown() override {
    seam::stand_in_streams(nullptr);
    Target::TearDown();
  }
};

TEST_P(MarkReads, ThatFailFailTheLoadOrTheSave) {
  const MarkReadFault& f = GetParam();
  if (f.stream) seam::stand_in_streams(stream_beside);
  ASSERT_TRUE(make(target::hard_link));
  {
    // Killed at the cut, after the copy: the mark says "ready".
    injector killing;
    killing.add({.what = call::set_end, .kill = true});
    EXPECT_THROW(new_list().speichern(path), uhigh::file_create_error);
  }
  const std::string left = test::read_file(path);
  ASSERT_EQ(fs::exists(stream_beside(path)), f.stream);
  const std::string mark = f.stream ? test::read_file(stream_beside(path)) : "";
  {
    injector seam;
    bool armed = false;
    // The mark's file opened: the stream's, or the target itself.
    seam.add({.what = call::create_file,
              .nth = 0,
              .match = test::within<std::wstring>(f.stream ? L".strom" : L"da.hof"),
              .before = [&](const std::wstring&) { armed = true; }});
    seam.add({.what = call::read_file,
              .nth = f.nth,
              .err = ERROR_IO_DEVICE,
              .match = [&](const std::wstring&, std::size_t) { return armed; }});
    try {
      if (f.save) {
        old_list().speichern(path);
      } else {
        tHighscore h;
        h.laden(path);
      }
      ADD_FAILURE() << "went on without the mark";
    } catch (const uhigh::file_error& e) {
      EXPECT_EQ(e.code().value(), ERROR_IO_DEVICE) << e.what();
    }
    EXPECT_TRUE(armed);
  }
  EXPECT_TRUE(test::read_file(path) == left) << "the file changed";
  if (f.stream) {
    EXPECT_EQ(test::read_file(stream_beside(path)), mark) << "the mark changed";
  }
  EXPECT_EQ(loaded(), new_list().ausgeben());
}

INSTANTIATE_TEST_SUITE_P(Win, MarkReads, ::testing::ValuesIn(mark_read_faults), test::row_name());

TEST_F(StreamMarks, AnythingElseIsLeftToTheContent) {
  path = dir / "da.hof";
  old_list().speichern(path);
  const std::string old = test::read_file(path);
  test::write_file(stream_beside(path), std::string(journal::trailer_bytes, 'x'));
  EXPECT_EQ(loaded(), old_list().ausgeben());
  EXPECT_EQ(test::read_file(path), old);
  ASSERT_TRUE(CreateHardLinkW((dir / "zweiter.hof").c_str(), path.c_str(), nullptr));
  new_list().speichern(path);
  EXPECT_EQ(loaded(), new_list().ausgeben());
  EXPECT_EQ(test::read_file(stream_beside(path)), "");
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
  // Named as ours, but no file: a folder, with a file in it, is not a
  // leftover, and no removal is even tried on it.
  const fs::path folder = uhigh::win::temp_name::make(path);
  fs::create_directory(folder);
  test::write_file(folder / "drin", "meins");
  const HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  {
    injector seam;
    new_list().speichern(path);
    for (const auto& c : seam.calls) {
      EXPECT_FALSE(c.what == call::remove && fs::path(c.name) == folder) << "a removal tried on the folder";
    }
  }
  CloseHandle(h);
  for (const auto& u : users) EXPECT_EQ(test::read_file(dir / u), "meins") << fs::path(u);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(test::read_file(folder / "drin"), "meins");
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

// The walk of a path's links, over links that Wine cannot make: a looker
// that answers for them. "me" follows; folders are owned by "admin" unless
// a row says otherwise; C:\sh and C:\ours are folders that others may
// write, C:\ours owned by the follower.
class fake_paths final : public uhigh::win::path_looker {
 public:
  struct link {
    const wchar_t* at;
    const wchar_t* owner;
    const wchar_t* target;
  };
  explicit fake_paths(std::vector<link> l) : links_(std::move(l)) {}

  seen look(const fs::path& p) override {
    ++looked;
    for (const link& l : links_) {
      if (p == l.at) {
        seen s;
        s.link = true;
        s.owner = l.owner;
        s.target = l.target;
        return s;
      }
    }
    seen s;
    if (p.wstring().find(L"fehlt") != std::wstring::npos) s.error = ERROR_FILE_NOT_FOUND;
    return s;
  }
  bool others_may_write(const fs::path& folder) override {
    return folder == L"C:\\sh" || folder == L"C:\\ours";
  }
  std::wstring owner_of(const fs::path& folder) override { return folder == L"C:\\ours" ? L"me" : L"admin"; }
  std::wstring follower() override { return L"me"; }

  int looked = 0;

 private:
  std::vector<link> links_;
};

struct Walk {
  const char* name;
  std::vector<fake_paths::link> links;
  const wchar_t* path;
  DWORD error;
};

const Walk walks[] = {
    {"NoLink", {}, L"C:\\sh\\da.hof", 0},
    {"StrangersLinkInASharedFolder",
     {{L"C:\\sh\\v", L"att", L"C:\\mine\\f"}},
     L"C:\\sh\\v",
     ERROR_ACCESS_DENIED},
    {"OwnLinkInASharedFolder", {{L"C:\\sh\\v", L"me", L"C:\\mine\\f"}}, L"C:\\sh\\v", 0},
    {"FolderOwnersLink", {{L"C:\\sh\\v", L"admin", L"C:\\mine\\f"}}, L"C:\\sh\\v", 0},
    {"StrangersLinkInAFolderOfOurOwn", {{L"C:\\mine\\v", L"att", L"C:\\mine\\f"}}, L"C:\\mine\\v", 0},
    {"StrangersLinkInASharedFolderOfTheFollower",
     {{L"C:\\ours\\v", L"att", L"C:\\mine\\f"}},
     L"C:\\ours\\v",
     ERROR_ACCESS_DENIED},
    {"OwnLinkInASharedFolderOfTheFollower", {{L"C:\\ours\\v", L"me", L"C:\\mine\\f"}}, L"C:\\ours\\v", 0},
    {"ChainOfTwoTheSecondAStrangers",
     {{L"C:\\sh\\v1", L"me", L"C:\\sh\\c"}, {L"C:\\sh\\c", L"att", L"C:\\mine\\f"}},
     L"C:\\sh\\v1",
     ERROR_ACCESS_DENIED},
    {"ChainOfThree",
     {{L"C:\\sh\\v1", L"me", L"v2"},
      {L"C:\\sh\\v2", L"admin", L"C:\\sh\\v3"},
      {L"C:\\sh\\v3", L"me", L"C:\\mine\\f"}},
     L"C:\\sh\\v1",
     0},
    {"ChainOfThreeTheThirdAStrangers",
     {{L"C:\\sh\\v1", L"me", L"v2"},
      {L"C:\\sh\\v2", L"admin", L"C:\\sh\\v3"},
      {L"C:\\sh\\v3", L"att", L"C:\\mine\\f"}},
     L"C:\\sh\\v1",
     ERROR_ACCESS_DENIED},
    {"StrangersLinkAsAFolder",
     {{L"C:\\sh\\dirlink", L"att", L"C:\\mine"}},
     L"C:\\sh\\dirlink\\target",
     ERROR_ACCESS_DENIED},
    {"LinkToAStrangersLinkToAFolder",
     {{L"C:\\mine\\l1", L"att", L"C:\\sh\\l2"}, {L"C:\\sh\\l2", L"att", L"C:\\mine"}},
     L"C:\\mine\\l1\\target",
     ERROR_ACCESS_DENIED},
    {"LinkToAnOwnLinkToAFolder",
     {{L"C:\\mine\\l1", L"att", L"C:\\sh\\l2"}, {L"C:\\sh\\l2", L"me", L"C:\\mine"}},
     L"C:\\mine\\l1\\target",
     0},
    // A link in a folder of ours that leads into a shared one, to a
    // stranger's link there.
    {"OwnFolderLinkIntoAStrangersLink",
     {{L"C:\\mine\\in", L"att", L"C:\\sh"}, {L"C:\\sh\\v", L"att", L"C:\\mine\\f"}},
     L"C:\\mine\\in\\v",
     ERROR_ACCESS_DENIED},
    {"NothingPastAMissingFolder", {{L"C:\\sh\\fehlt\\v", L"att", L"C:\\mine\\f"}}, L"C:\\sh\\fehlt\\v", 0},
    {"EndlessChain",
     {{L"C:\\sh\\a", L"me", L"C:\\sh\\b"}, {L"C:\\sh\\b", L"me", L"a"}},
     L"C:\\sh\\a",
     ERROR_CANT_RESOLVE_FILENAME},
};

// What the walk takes for a link, from a component's attributes and reparse
// tag: a junction, a folder's reparse point, as much as a symbolic link to
// a file or to a folder; no other reparse point, and nothing else. (Wine
// makes neither links nor junctions: the system's answers, by row.)
struct Component {
  const char* name;
  DWORD attributes;
  DWORD tag;
  bool link;
};

constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT, folder_attr = FILE_ATTRIBUTE_DIRECTORY;

const Component components[] = {
    {"FileSymlink", reparse | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, true},
    {"FolderSymlink", reparse | folder_attr, IO_REPARSE_TAG_SYMLINK, true},
    {"Junction", reparse | folder_attr, IO_REPARSE_TAG_MOUNT_POINT, true},
    {"HiddenSystemJunction", reparse | folder_attr | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
     IO_REPARSE_TAG_MOUNT_POINT, true},
    {"DeduplicatedFile", reparse | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_DEDUP, false},
    {"CloudFolder", reparse | folder_attr, IO_REPARSE_TAG_CLOUD, false},
    {"Folder", folder_attr, 0, false},
    {"File", FILE_ATTRIBUTE_ARCHIVE, 0, false},
    // A tag without the attribute: no reparse point at all.
    {"TagWithoutTheAttribute", folder_attr, IO_REPARSE_TAG_MOUNT_POINT, false},
};

class LinkComponents : public ::testing::TestWithParam<Component> {};

TEST_P(LinkComponents, AreJudgedByTheirTag) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  tag.FileAttributes = GetParam().attributes;
  tag.ReparseTag = GetParam().tag;
  EXPECT_EQ(uhigh::win::leads_elsewhere(tag), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(Win, LinkComponents, ::testing::ValuesIn(components), test::row_name());

class LinkWalk : public ::testing::TestWithParam<Walk> {};

TEST_P(LinkWalk, FollowsALinkOnlyAsTheRuleAllows) {
  fake_paths looker(GetParam().links);
  EXPECT_EQ(uhigh::win::walk_links(GetParam().path, looker), GetParam().error);
  EXPECT_LT(looker.looked, 200);
}

INSTANTIATE_TEST_SUITE_P(Win, LinkWalk, ::testing::ValuesIn(walks), test::row_name());

// A path in the form that passes the system's length limit ("\\?\\C:\\...")
// is walked as any other.
TEST_F(Links, APathWithoutTheLengthLimitIsWalked) {
  ASSERT_TRUE(make(target::plain));
  const fs::path whole = L"\\\\?\\" + fs::absolute(path).wstring();
  EXPECT_EQ(uhigh::win::walk_links(whole), 0u);
  new_list().speichern(whole);
  tHighscore h;
  h.laden(whole);
  EXPECT_EQ(h.ausgeben(), new_list().ausgeben());
}

// A save and a load look at each component of the path itself, without
// following it, first; one that cannot be looked at fails them before the
// folder is touched.
TEST_F(Links, EachComponentIsLookedAtFirst) {
  ASSERT_TRUE(make(target::plain));
  const std::wstring folder = dir.filename().wstring();
  for (const bool saving : {true, false}) {
    SCOPED_TRACE(saving ? "save" : "load");
    {
      injector seam;
      seam.add(failing(call::create_file, ERROR_ACCESS_DENIED, folder.c_str()));
      try {
        if (saving) {
          new_list().speichern(path);
        } else {
          tHighscore h;
          h.laden(path);
        }
        ADD_FAILURE() << "no error";
      } catch (const uhigh::file_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_ACCESS_DENIED) << e.what();
      }
      ASSERT_FALSE(seam.calls.empty());
      EXPECT_EQ(seam.calls.back().what, call::create_file);
      EXPECT_EQ(fs::path(seam.calls.back().name), dir) << "not the folder's own look";
      EXPECT_EQ(seam.count(call::any_change), 0);
    }
    EXPECT_EQ(loaded(), old_list().ausgeben());
  }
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
  injector seam;
  seam.add({call::read_file, 1, 0, test::emptied});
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
// Threads. The hook is the thread's own: a fault armed on one thread
// strikes none of another's calls, nor counts them, and two threads that
// save one list at once, as const calls may, both succeed.

class Threads : public Target {};

TEST_F(Threads, SaveThroughASeamOfTheirOwn) {
  const tHighscore h = new_list();
  std::array<std::optional<std::string>, 2> errors;
  {
    injector seam;
    seam.add(failing(call::create_file, ERROR_PROCESS_ABORTED));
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
    EXPECT_EQ(seam.count(call::create_file), 0) << "this thread counted the other threads' calls";
  }
  for (std::size_t i = 0; i < errors.size(); ++i) {
    ASSERT_FALSE(errors[i]) << *errors[i];
    tHighscore loaded;
    loaded.laden(dir / ("t" + std::to_string(i) + ".hof"));
    EXPECT_EQ(loaded.ausgeben(), h.ausgeben()) << i;
  }
}

}  // namespace
