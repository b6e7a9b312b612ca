// SPDX-License-Identifier: MIT
// The seam (win_seam.h): each call asks the thread's hook, if there is one,
// first, and tells the thread's observer, if there is one, of what it did.
#include "file/win/win_seam.h"

#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace uhigh::win {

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

stream_stand_in& stood_in() {
  thread_local stream_stand_in s = nullptr;
  return s;
}

}  // namespace

void set_hook(hook* h) { hooked() = h; }

void observe(observer* o) { watcher() = o; }

void stand_in_streams(stream_stand_in s) { stood_in() = s; }

stream_stand_in streams_stood_in() { return stood_in(); }

}  // namespace seam

namespace sys {

using seam::call;

namespace {

// What the hook says of the call c on path: 0 to go, the error it fails
// with, or seam::kill. len is the count asked for, which the hook may lower.
DWORD asked(call c, const wchar_t* path, std::size_t& len) {
  seam::hook* h = seam::hooked();
  return h == nullptr ? 0 : h->before(c, path, len);
}

// The error that a refused call fails with: a killed one with the kill's.
DWORD refusal(DWORD e) { return e == seam::kill ? seam::killed_error : e; }

// Tells the observer, if there is one, of a call that succeeded.
void tell(const seam::op& o) {
  if (seam::observer* w = seam::watcher()) w->after(o);
}

// How each kind of result says that the call failed, and how a refused call
// returns its error: as the last error beside FALSE, an invalid handle or an
// empty name, or as the result itself.
bool succeeded(BOOL ok) { return ok != FALSE; }
bool succeeded(HANDLE h) { return h != INVALID_HANDLE_VALUE; }
bool succeeded(DWORD e) { return e == ERROR_SUCCESS; }
bool succeeded(const std::wstring& s) { return !s.empty(); }

template <class Result>
Result failed(DWORD e) {
  if constexpr (std::is_same_v<Result, DWORD>) {
    return e;
  } else {
    SetLastError(e);
    if constexpr (std::is_same_v<Result, HANDLE>) return INVALID_HANDLE_VALUE;
    return Result{};
  }
}

// A call that moves no bytes, through the seam: the hook asked, the system
// called, and the observer told, where the call succeeded, of what record
// makes of its result.
template <class Syscall, class Record>
auto through(call c, const wchar_t* path, Syscall syscall, Record record) {
  using result = decltype(syscall());
  std::size_t len = 0;
  if (const DWORD e = asked(c, path, len)) return failed<result>(refusal(e));
  result r = syscall();
  if (succeeded(r)) tell(record(r));
  return r;
}

std::int64_t offset_of(const OVERLAPPED* at) {
  return at ? static_cast<std::int64_t>((std::uint64_t{at->OffsetHigh} << 32) | at->Offset) : -1;
}

// Where a write on h begins: at, or the file's position.
std::uint64_t start_of(HANDLE h, const OVERLAPPED* at) {
  if (at) return static_cast<std::uint64_t>(offset_of(at));
  LARGE_INTEGER pos{};
  return SetFilePointerEx(h, LARGE_INTEGER{}, &pos, FILE_CURRENT) ? static_cast<std::uint64_t>(pos.QuadPart)
                                                                  : 0;
}

// The bytes of a write of size bytes from from that a kill lets reach the
// file: those before the first page boundary that it crosses; none of a
// write within a page.
DWORD torn_part(std::uint64_t from, DWORD size) {
  const std::uint64_t part = 4096 - from % 4096;
  return part < size ? static_cast<DWORD>(part) : 0;
}

}  // namespace

HANDLE create_file(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return through(
      call::create_file, path,
      [&] { return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr); },
      [&](HANDLE h) {
        return seam::op{.what = call::create_file, .handle = h, .path = path, .how = disposition};
      });
}

BOOL read_file(HANDLE h, void* buf, DWORD size, DWORD* done, OVERLAPPED* at) {
  std::size_t len = size;
  if (const DWORD e = asked(call::read_file, nullptr, len)) return failed<BOOL>(refusal(e));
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
    DWORD torn = 0;
    if (const DWORD part = torn_part(start_of(h, at), size)) WriteFile(h, buf, part, &torn, at);
    if (done) *done = 0;
  }
  if (e != 0) return failed<BOOL>(refusal(e));
  const BOOL ok = WriteFile(h, buf, static_cast<DWORD>(std::min<std::size_t>(len, size)), done, at);
  if (ok)
    tell({.what = call::write_file, .handle = h, .at = offset_of(at), .len = done ? *done : 0, .data = buf});
  return ok;
}

BOOL flush(HANDLE h) {
  return through(
      call::flush, nullptr, [&] { return FlushFileBuffers(h); },
      [&](BOOL) { return seam::op{.what = call::flush, .handle = h}; });
}

BOOL set_end(HANDLE h, std::uint64_t size) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return through(
      call::set_end, nullptr,
      [&] { return SetFileInformationByHandle(h, FileEndOfFileInfo, &info, sizeof info); },
      [&](BOOL) {
        return seam::op{.what = call::set_end, .handle = h, .at = static_cast<std::int64_t>(size)};
      });
}

BOOL set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size) {
  return through(
      call::set_info, nullptr, [&] { return SetFileInformationByHandle(h, kind, info, size); },
      [&](BOOL) {
        return seam::op{
            .what = call::set_info, .handle = h, .len = size, .data = info, .how = static_cast<DWORD>(kind)};
      });
}

BOOL replace(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
  return through(
      call::replace, backup != nullptr ? backup : replaced,
      [&] {
        return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
      },
      [&](BOOL) {
        return seam::op{.what = call::replace, .path = replacement, .to = replaced, .backup = backup};
      });
}

BOOL move(const wchar_t* from, const wchar_t* to, DWORD flags) {
  return through(
      call::move, from, [&] { return MoveFileExW(from, to, flags); },
      [&](BOOL) { return seam::op{.what = call::move, .path = from, .to = to, .how = flags}; });
}

BOOL remove(const wchar_t* path) {
  return through(
      call::remove, path, [&] { return DeleteFileW(path); },
      [&](BOOL) { return seam::op{.what = call::remove, .path = path}; });
}

BOOL query_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size) {
  return through(
      call::query_info, nullptr, [&] { return GetFileInformationByHandleEx(h, kind, info, size); },
      [&](BOOL) {
        return seam::op{.what = call::query_info,
                        .handle = h,
                        .len = size,
                        .data = info,
                        .how = static_cast<DWORD>(kind)};
      });
}

BOOL volume_flags(HANDLE h, DWORD& flags) {
  return through(
      call::query_info, nullptr,
      [&] { return GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0); },
      [&](BOOL) { return seam::op{.what = call::query_info, .handle = h}; });
}

namespace {

std::wstring final_path_of(HANDLE h) {
  std::wstring p(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFinalPathNameByHandleW(h, p.data(), static_cast<DWORD>(p.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    const bool whole = n < p.size();
    p.resize(n);
    if (whole) return p;
  }
}

std::wstring reparse_target_of(HANDLE h) {
  // REPARSE_DATA_BUFFER, which only the driver kit's headers declare: a
  // tag, a length and a reserved word, then the two names' offsets and
  // lengths in bytes, and for a symbolic link its flags, before the names.
  std::vector<std::uint8_t> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()),
                       &got, nullptr) ||
      got < 16)
    return {};
  const auto word = [&](std::size_t at) { return static_cast<std::size_t>(buf[at] | (buf[at + 1] << 8)); };
  DWORD tag = 0;
  std::memcpy(&tag, buf.data(), sizeof tag);
  const bool symlink = tag == IO_REPARSE_TAG_SYMLINK;
  if (!symlink && tag != IO_REPARSE_TAG_MOUNT_POINT) return {};
  const std::size_t names = 8 + 8 + (symlink ? 4 : 0);
  const std::size_t at = names + word(8), len = word(10);
  if (at + len > got || len % 2 != 0) return {};
  std::wstring t(len / 2, L'\0');
  std::memcpy(t.data(), buf.data() + at, len);
  // The system's form of a path: "\??\C:\..." or "\??\UNC\server\...".
  if (t.rfind(L"\\??\\UNC\\", 0) == 0) {
    t = L"\\\\" + t.substr(8);
  } else if (t.rfind(L"\\??\\", 0) == 0) {
    t = t.substr(4);
  }
  return t;
}

}  // namespace

std::wstring final_path(HANDLE h) {
  return through(
      call::query_info, nullptr, [&] { return final_path_of(h); },
      [&](const std::wstring& p) {
        return seam::op{.what = call::query_info, .handle = h, .path = p.c_str()};
      });
}

std::wstring reparse_target(HANDLE h) {
  return through(
      call::query_info, nullptr, [&] { return reparse_target_of(h); },
      [&](const std::wstring& t) {
        return seam::op{.what = call::query_info, .handle = h, .path = t.c_str()};
      });
}

DWORD get_security(HANDLE h, SECURITY_INFORMATION what, PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* sd) {
  return through(
      call::get_security, nullptr,
      [&] { return GetSecurityInfo(h, SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr, sd); },
      [&](DWORD) { return seam::op{.what = call::get_security, .handle = h, .how = what}; });
}

DWORD set_security(HANDLE h, SECURITY_INFORMATION what, PACL dacl) {
  return through(
      call::set_security, nullptr,
      [&] { return SetSecurityInfo(h, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr); },
      [&](DWORD) {
        return seam::op{.what = call::set_security,
                        .handle = h,
                        .len = dacl != nullptr ? dacl->AclSize : 0u,
                        .data = dacl,
                        .how = what};
      });
}

}  // namespace sys

}  // namespace uhigh::win
