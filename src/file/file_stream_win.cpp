// SPDX-License-Identifier: MIT
// File streams on Windows: what reading and saving share. Reading is in
// file_input_win.cpp, saving in file_output_win.cpp and the save_*_win.cpp
// files (save_win.h).
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/file_temp.h"
#include "file/win_io.h"

namespace uhigh {

std::string system_reason(int err) {
  // In the user's language (language 0: the system picks the user's).
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(err), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string s;
  if (n > 0) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(len > 0 ? len : 0));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), s.data(), len, nullptr, nullptr);
  }
  LocalFree(text);
  // A code without a text still names itself.
  if (s.empty()) s = "Fehler " + std::to_string(static_cast<DWORD>(err));
  return detail::trim_reason(std::move(s));
}

int file_handle::reset() {
  if (!valid()) return 0;
  const BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = -1;
  return ok ? 0 : static_cast<int>(GetLastError());
}

namespace win {

// ---------------------------------------------------------------------------
// The seam: each call asks the thread's hook, if there is one, first, and
// tells the thread's observer, if there is one, of what it did.

namespace seam {
namespace {

hook*& hooked() {
  thread_local hook* h = nullptr;
  return h;
}

observer*& watcher() {
  thread_local observer* o = nullptr;
  return o;
}

}  // namespace

void set_hook(hook* h) { hooked() = h; }

void observe(observer* o) { watcher() = o; }

namespace {

stream_stand_in& stood_in() {
  thread_local stream_stand_in s = nullptr;
  return s;
}

}  // namespace

void stand_in_streams(stream_stand_in s) { stood_in() = s; }

stream_stand_in streams_stood_in() { return stood_in(); }

}  // namespace seam

namespace sys {

using seam::call;

namespace {

// What the hook says of the call c on path: 0 to go, or the error it fails
// with, or seam::kill. len is the count asked for, which the hook may lower.
DWORD asked(call c, const wchar_t* path, std::size_t& len) {
  seam::hook* h = seam::hooked();
  return h == nullptr ? 0 : h->before(c, path, len);
}

// For calls that move no bytes: true to go ahead; otherwise the error is set,
// or killed thrown.
bool proceed(call c, const wchar_t* path = nullptr) {
  std::size_t len = 0;
  const DWORD e = asked(c, path, len);
  if (e == 0) return true;
  if (e == seam::kill) throw seam::killed{};
  SetLastError(e);
  return false;
}

// Tells the observer, if there is one, of a call that succeeded.
void tell(const seam::op& o) {
  if (seam::observer* w = seam::watcher()) w->after(o);
}

std::int64_t offset_of(const OVERLAPPED* at) {
  return at ? static_cast<std::int64_t>((std::uint64_t{at->OffsetHigh} << 32) | at->Offset) : -1;
}

// Where a write on h begins: at, or the file's position.
std::uint64_t start_of(HANDLE h, const OVERLAPPED* at) {
  if (at) return (std::uint64_t{at->OffsetHigh} << 32) | at->Offset;
  LARGE_INTEGER pos{};
  return SetFilePointerEx(h, LARGE_INTEGER{}, &pos, FILE_CURRENT) ? static_cast<std::uint64_t>(pos.QuadPart)
                                                                  : 0;
}

}  // namespace

HANDLE create_file(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (!proceed(call::create_file, path)) return INVALID_HANDLE_VALUE;
  const HANDLE h = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE)
    tell({.what = call::create_file, .handle = h, .path = path, .how = disposition});
  return h;
}

BOOL read_file(HANDLE h, void* buf, DWORD size, DWORD* done, OVERLAPPED* at) {
  std::size_t len = size;
  const DWORD e = asked(call::read_file, nullptr, len);
  if (e == seam::kill) throw seam::killed{};
  if (e != 0) {
    SetLastError(e);
    return FALSE;
  }
  // Cut to nothing, the read finds the end.
  if (len == 0 && size != 0) {
    *done = 0;
    return TRUE;
  }
  const BOOL ok = ReadFile(h, buf, static_cast<DWORD>(std::min<std::size_t>(len, size)), done, at);
  if (ok)
    tell({.what = call::read_file, .handle = h, .at = offset_of(at), .len = done ? *done : 0, .data = buf});
  return ok;
}

BOOL write_file(HANDLE h, const void* buf, DWORD size, DWORD* done, OVERLAPPED* at) {
  std::size_t len = size;
  const DWORD e = asked(call::write_file, nullptr, len);
  if (e == seam::kill) {
    // A kill stops a write at a page boundary, if the write crosses one.
    const std::uint64_t from = start_of(h, at);
    const std::uint64_t part = 4096 - from % 4096;
    if (part < size) WriteFile(h, buf, static_cast<DWORD>(part), done, at);
    throw seam::killed{};
  }
  if (e != 0) {
    SetLastError(e);
    return FALSE;
  }
  const BOOL ok = WriteFile(h, buf, static_cast<DWORD>(std::min<std::size_t>(len, size)), done, at);
  if (ok)
    tell({.what = call::write_file, .handle = h, .at = offset_of(at), .len = done ? *done : 0, .data = buf});
  return ok;
}

BOOL flush(HANDLE h) {
  if (!proceed(call::flush) || !FlushFileBuffers(h)) return FALSE;
  tell({.what = call::flush, .handle = h});
  return TRUE;
}

BOOL set_end(HANDLE h, std::uint64_t size) {
  if (!proceed(call::set_end)) return FALSE;
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &info, sizeof info)) return FALSE;
  tell({.what = call::set_end, .handle = h, .at = static_cast<std::int64_t>(size)});
  return TRUE;
}

BOOL set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size) {
  if (!proceed(call::set_info)) return FALSE;
  const BOOL ok = SetFileInformationByHandle(h, kind, info, size);
  if (ok)
    tell({.what = call::set_info, .handle = h, .len = size, .data = info, .how = static_cast<DWORD>(kind)});
  return ok;
}

BOOL replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
  if (!proceed(call::replace, backup != nullptr ? backup : replaced)) return FALSE;
  const BOOL ok =
      ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
  if (ok) tell({.what = call::replace, .path = replacement, .to = replaced, .backup = backup});
  return ok;
}

BOOL move(const wchar_t* from, const wchar_t* to, DWORD flags) {
  if (!proceed(call::move, from)) return FALSE;
  const BOOL ok = MoveFileExW(from, to, flags);
  if (ok) tell({.what = call::move, .path = from, .to = to, .how = flags});
  return ok;
}

BOOL remove(const wchar_t* path) {
  if (!proceed(call::remove, path)) return FALSE;
  const BOOL ok = DeleteFileW(path);
  if (ok) tell({.what = call::remove, .path = path});
  return ok;
}

BOOL query_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size) {
  if (!proceed(call::query_info)) return FALSE;
  const BOOL ok = GetFileInformationByHandleEx(h, kind, info, size);
  if (ok)
    tell({.what = call::query_info, .handle = h, .len = size, .data = info, .how = static_cast<DWORD>(kind)});
  return ok;
}

BOOL volume_flags(HANDLE h, DWORD& flags) {
  if (!proceed(call::query_info)) return FALSE;
  const BOOL ok = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  if (ok) tell({.what = call::query_info, .handle = h});
  return ok;
}

std::wstring final_path(HANDLE h) {
  if (!proceed(call::query_info)) return {};
  std::wstring p(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFinalPathNameByHandleW(h, p.data(), static_cast<DWORD>(p.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < p.size()) {
      p.resize(n);
      break;
    }
    p.resize(n);
  }
  tell({.what = call::query_info, .handle = h, .path = p.c_str()});
  return p;
}

namespace {

// The error that proceed() set, for the calls that return theirs.
DWORD refused(call c) {
  if (proceed(c)) return 0;
  return GetLastError();
}

}  // namespace

DWORD get_security(HANDLE h, SECURITY_INFORMATION what, PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* sd) {
  if (const DWORD e = refused(call::get_security)) return e;
  const DWORD e = GetSecurityInfo(h, SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr, sd);
  if (e == ERROR_SUCCESS) tell({.what = call::get_security, .handle = h, .how = what});
  return e;
}

DWORD set_security(HANDLE h, SECURITY_INFORMATION what, PACL dacl) {
  if (const DWORD e = refused(call::set_security)) return e;
  const DWORD e = SetSecurityInfo(h, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  if (e == ERROR_SUCCESS)
    tell({.what = call::set_security,
          .handle = h,
          .len = dacl != nullptr ? dacl->AclSize : 0u,
          .data = dacl,
          .how = what});
  return e;
}

}  // namespace sys

// ---------------------------------------------------------------------------
// Reading and writing.

namespace {

OVERLAPPED at_offset(std::uint64_t at) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(at);
  o.OffsetHigh = static_cast<DWORD>(at >> 32);
  return o;
}

}  // namespace

read_result read_some(HANDLE h, std::span<char> buf, const std::uint64_t* at) {
  read_result r;
  while (r.size < buf.size()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size() - r.size, max_chunk));
    OVERLAPPED o = at ? at_offset(*at + r.size) : OVERLAPPED{};
    if (!sys::read_file(h, buf.data() + r.size, want, &n, at ? &o : nullptr)) {
      const DWORD e = GetLastError();
      // The end of a pipe whose writer has closed it, or of the file.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) break;
      r.error = error_code_of(e);
      break;
    }
    if (n == 0) break;
    r.size += n;
  }
  return r;
}

std::error_code write_fully(HANDLE h, std::span<const char> buf, const std::uint64_t* at) {
  std::uint64_t done = 0;
  while (!buf.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size(), max_chunk));
    OVERLAPPED o = at ? at_offset(*at + done) : OVERLAPPED{};
    if (!sys::write_file(h, buf.data(), want, &n, at ? &o : nullptr)) return last_error_code();
    if (n == 0) return error_code_of(ERROR_DISK_FULL);
    buf = buf.subspan(n);
    done += n;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Temporary names: those of every system (file/file_temp.h), their
// random part from the system's random source.

namespace {

// 64 random bits from the system's random source.
std::uint64_t random64() {
  // Per thread, as saves on several threads at once each draw from it.
  thread_local std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}

}  // namespace

namespace temp_name {

std::filesystem::path make(const std::filesystem::path& target) { return temp::name(target, random64()); }

}  // namespace temp_name

}  // namespace win
}  // namespace uhigh
