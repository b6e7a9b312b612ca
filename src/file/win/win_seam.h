// SPDX-License-Identifier: MIT
// The Windows file layer's seam: every system call that reads, writes or
// changes a file goes through the wrappers of sys::, so that a test's hook
// can fail it, cut it short or kill the process there, and a test's
// observer is told of what it did (a crash simulator replays that as a
// power cut would have left it). The POSIX twin is posix/sys_seam.h.
// Outside tests there is neither, and each call costs a load and a branch
// for each.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace uhigh::win {

// The hook and the observer are the calling thread's own: threads that save
// or load at once are each a test's own.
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

// What before() returns to kill the process at the call. The killed call is
// not made, except that a write that crosses a page is torn there, as a kill
// tears it, and it fails with killed_error; a hook that has killed fails
// every call after it with killed_error too. The file layer goes on as after
// any error, and nothing that it does reaches the system: nothing is thrown.
inline constexpr DWORD kill = ~DWORD{0};
inline constexpr DWORD killed_error = ERROR_PROCESS_ABORTED;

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

}  // namespace uhigh::win
