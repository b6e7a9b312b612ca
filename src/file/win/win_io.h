// SPDX-License-Identifier: MIT
// The Windows file streams' small helpers over the system's calls, shared by
// reading and saving: the calls themselves behind a seam that tests can make
// fail, positional reads and writes, and the rule that picks the way a save
// goes. The in-place journal is journal.h's, over a handle (journal_win.h).
//
// Helpers return a std::error_code (the system's code, in the system
// category) or a result holding one; only the streams' public operations
// throw.
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/save_rule.h"

namespace uhigh::win {

// ---------------------------------------------------------------------------
// The seam. Every call below that reads, writes or changes a file goes
// through it, so that a test's hook, the calling thread's own, can fail it
// with an error of its choice, have it move fewer bytes than asked, or end
// the save there as a kill would. Outside tests there is none, and the seam
// costs a load and a branch for it.
namespace seam {

enum class call : std::uint8_t {
  create_file,
  read_file,
  write_file,
  flush,
  set_end,
  set_info,
  replace,
  move,
  remove,
  query_info,    // GetFileInformationByHandleEx: what a handle's file is
  get_security,  // GetSecurityInfo: a file's owner and ACL
  set_security,  // SetSecurityInfo: a file's ACL
  any_change,    // for a test's counts, never a call: every call above that changes a file or a name
};

// A test's view of the calls. before() returns 0 to let the call go, the
// error it fails with, or kill. path is the path that the call takes (a
// create's, a remove's, a move's old name, the name that a replace gives
// the file it replaces, else that file), null for none; len is the count asked for by a read or a
// write, which the hook may lower: a read cut to nothing finds the end.
class hook {
 public:
  virtual DWORD before(call c, const wchar_t* path, std::size_t& len) = 0;

 protected:
  ~hook() = default;
};

// What before() returns to kill the process at the call: the call is not
// made (a write that crosses a page is torn there, as a kill tears it), and
// killed is thrown. Nothing in the library catches it.
inline constexpr DWORD kill = ~DWORD{0};
struct killed {};

// Sets the calling thread's hook; null for none. Its calls alone go
// through it: threads that save or load at once are each a test's own.
void set_hook(hook* h);

// Beside the hook, a test may set an observer, told just after of each
// call of its thread that succeeded, with what it changed: a crash
// simulator replays those changes as a power cut would have left them.
// Paths and bytes are the caller's, valid during after() only. Outside
// tests there is none, and the seam costs a load and a branch for it.
struct op {
  call what;
  HANDLE handle = INVALID_HANDLE_VALUE;  // the handle it acted on; for a create, the new one
  const wchar_t* path = nullptr;         // a create's or a remove's path; a move's or a replace's
                                         // old name (the replacement)
  const wchar_t* to = nullptr;           // a move's new name; the file that a replace replaced
  const wchar_t* backup = nullptr;       // the name that a replace gave the file it replaced
  std::int64_t at = -1;        // where a write or read began (-1: at the file's position); the end set
  std::size_t len = 0;         // the bytes written or read, a set_info's size, a set ACL's
  const void* data = nullptr;  // the bytes written or read, a set_info's information, the ACL set
  DWORD how = 0;               // a create's disposition, a move's flags, a set_info's class, what a
                               // get_security or set_security reads or sets
};

class observer {
 public:
  virtual void after(const op& o) = 0;

 protected:
  ~observer() = default;
};

// Sets this thread's observer; null for none.
void observe(observer* o);

// A test's stand-in for the named streams that the system lacks (Wine,
// which would make a file named "<file>:<stream>" instead): from the path of
// a file, as a load or a save names it, the path of the file that stands for
// the stream of its journal's mark. While one is set, the calling thread's
// files count as on a file system with named streams; null for none.
using stream_stand_in = std::wstring (*)(const std::filesystem::path& file);
void stand_in_streams(stream_stand_in s);
stream_stand_in streams_stood_in();

}  // namespace seam

namespace sys {
HANDLE create_file(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL read_file(HANDLE h, void* buf, DWORD size, DWORD* done, OVERLAPPED* at);
BOOL write_file(HANDLE h, const void* buf, DWORD size, DWORD* done, OVERLAPPED* at);
BOOL flush(HANDLE h);
// Sets the end of the file to size.
BOOL set_end(HANDLE h, std::uint64_t size);
BOOL set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size);
// ReplaceFileW, the replaced file kept under the name backup.
BOOL replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);
BOOL move(const wchar_t* from, const wchar_t* to, DWORD flags);
BOOL remove(const wchar_t* path);
BOOL query_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size);
// The flags of the file system that holds h's file (GetVolumeInformationByHandleW).
BOOL volume_flags(HANDLE h, DWORD& flags);
// The path of h's file (GetFinalPathNameByHandleW), "" where there is none.
std::wstring final_path(HANDLE h);
// Where the reparse point open as h leads (FSCTL_GET_REPARSE_POINT): a
// symbolic link's or a junction's target, absolute or, for a relative
// link, from its folder; "" for any other kind of reparse point, or where
// it cannot be read.
std::wstring reparse_target(HANDLE h);
// GetSecurityInfo of a file's handle: what asks for, in *sd (LocalFree), and
// where given, the owner and the DACL in it. An error code, as the call
// returns it.
DWORD get_security(HANDLE h, SECURITY_INFORMATION what, PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* sd);
DWORD set_security(HANDLE h, SECURITY_INFORMATION what, PACL dacl);
}  // namespace sys

inline HANDLE handle(const file_handle& f) { return reinterpret_cast<HANDLE>(f.get()); }

inline int last_error() { return static_cast<int>(GetLastError()); }
inline std::error_code last_error_code() { return {last_error(), std::system_category()}; }
inline std::error_code error_code_of(DWORD e) { return {static_cast<int>(e), std::system_category()}; }

// Opens without sharing: while the handle is open nobody else can open the
// file, and a file open elsewhere fails here with ERROR_SHARING_VIOLATION,
// whose system text says what happened.
inline file_handle open_exclusive(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                  DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return file_handle(
      reinterpret_cast<std::intptr_t>(sys::create_file(path.c_str(), access, 0, disposition, flags)));
}

inline bool is_folder(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Why an open failed: a folder fails as access denied, which we say better.
inline reason open_failure(const std::filesystem::path& path, int err) {
  return err == ERROR_ACCESS_DENIED && is_folder(path) ? own::folder() : system_failure(err);
}

// Reads and writes move at most this much per call: their counts are DWORDs.
inline constexpr std::size_t max_chunk = 1u << 30;

// What a read got: the bytes read and the error that ended it, if any.
struct read_result {
  std::size_t size = 0;
  std::error_code error;
};

// Reads until buf is full or the file ends, from the file's position or,
// given one, from offset at.
read_result read_some(HANDLE h, std::span<char> buf, const std::uint64_t* at = nullptr);

// As read_some from the file's position, for the readers, which raise what
// fails.
inline std::size_t read_fully(HANDLE h, std::span<char> buf, const std::filesystem::path& path) {
  const read_result r = read_some(h, buf);
  if (r.error) fail_open(path, system_failure(r.error.value()));
  return r.size;
}

// Writes all of buf at the file's position or, given one, at offset at.
std::error_code write_fully(HANDLE h, std::span<const char> buf, const std::uint64_t* at = nullptr);

// ---------------------------------------------------------------------------
// Links. A reparse point that leads elsewhere (a symbolic link, a junction),
// at any component of a path, is followed only where Linux's
// protected_symlinks rule would follow it: in a folder that others may
// write (C:\ProgramData, C:\Users\Public), only one whose owner is the one
// who follows it or the folder's owner. The walk looks at each component
// itself (FILE_FLAG_OPEN_REPARSE_POINT), and at a link goes on along its
// target, so that a chain of links, a link used as a folder and a link to a
// link to a folder are each judged link by link.

// What the walk asks of the system: system_looker() asks it through the
// seam; a test's looker may answer for links that the system cannot make.
class path_looker {
 public:
  struct seen {
    DWORD error = 0;      // why it could not be looked at: ERROR_FILE_NOT_FOUND where it is not there
    bool link = false;    // a symbolic link or a junction
    std::wstring owner;   // a link's owner, as a SID string
    std::wstring target;  // where a link leads: absolute, or from its folder
  };
  // The component p itself, not what it names.
  virtual seen look(const std::filesystem::path& p) = 0;
  // Whether anyone but its owner, the one who follows and the system's own
  // accounts may add to or change the folder.
  virtual bool others_may_write(const std::filesystem::path& folder) = 0;
  virtual std::wstring owner_of(const std::filesystem::path& folder) = 0;
  // The one who follows: the process's user, as a SID string.
  virtual std::wstring follower() = 0;

 protected:
  ~path_looker() = default;
};

path_looker& system_looker();

// 0 where every link on the way to path may be followed; else
// ERROR_ACCESS_DENIED for the first that may not, ERROR_CANT_RESOLVE_FILENAME
// for a chain of more than 31 links, or why a component could not be looked
// at. A component that is not there ends the walk: nothing past it is
// followed.
DWORD walk_links(const std::filesystem::path& path, path_looker& looker = system_looker());

// ---------------------------------------------------------------------------
// The temporary file of a replacing save, named as on every system
// (file/file_temp.h): the program's marker and a random part tell our
// leftovers from any file a user keeps there.
namespace temp_name {
std::filesystem::path make(const std::filesystem::path& target);
}  // namespace temp_name

// ---------------------------------------------------------------------------
// The way a save goes, from what the opened target is.

enum class target_kind : std::uint8_t {
  missing,  // the path names nothing yet, or a link that points to nothing
  file,     // a file on a disk
  folder,
  stream,  // not a disk file: a device, a pipe
};

struct target_facts {
  target_kind kind = target_kind::missing;  // what the path leads to
  bool link = false;                        // the path is a reparse point: a symbolic link or a junction
  std::uint32_t links = 1;                  // names of the file
  bool folder_writable = true;              // a temporary file can be made beside it
  bool replace_allowed = true;              // ReplaceFileW has not refused it
};

// The way a save goes: the save rule's (file/save_rule.h), from what
// Windows knows of the target. Who else may write a folder is not looked up
// here: it counts as one that others may write, so a link to nothing is
// never followed to create a file. ReplaceFileW, which keeps the file's
// attributes, ACL and streams, puts a replacing save's file in place.
save::decision decide(const target_facts& f);

}  // namespace uhigh::win
