// SPDX-License-Identifier: MIT
// File streams on Windows: what reading and saving share. Reading is in
// file_input_win.cpp, saving in file_output_win.cpp and the save_*_win.cpp
// files (save_win.h).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/file_temp.h"
#include "file/win/win_io.h"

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

std::wstring reparse_target(HANDLE h) {
  if (!proceed(call::query_info)) return {};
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
  tell({.what = call::query_info, .handle = h, .path = t.c_str()});
  return t;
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
// Links (win_io.h).

namespace {

std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring s = text;
  LocalFree(text);
  return s;
}

// Opens p itself, a link too, to look at it.
file_handle open_itself(const std::filesystem::path& p) {
  return file_handle(reinterpret_cast<std::intptr_t>(sys::create_file(
      p.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS)));
}

// The owner of the file open as h, as a SID string; "" where it cannot be read.
std::wstring owner_of_handle(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (sys::get_security(h, OWNER_SECURITY_INFORMATION, &owner, nullptr, &sd) != ERROR_SUCCESS) return {};
  std::wstring s = sid_text(owner);
  LocalFree(sd);
  return s;
}

// The rights over a folder that let someone put a name into it or change
// what it holds.
constexpr ACCESS_MASK writes_a_folder = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

class system_paths final : public path_looker {
 public:
  seen look(const std::filesystem::path& p) override {
    seen s;
    const file_handle h = open_itself(p);
    if (!h.valid()) {
      s.error = GetLastError();
      if (s.error == ERROR_PATH_NOT_FOUND) s.error = ERROR_FILE_NOT_FOUND;
      return s;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!sys::query_info(handle(h), FileAttributeTagInfo, &tag, sizeof tag)) {
      s.error = GetLastError();
      return s;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        (tag.ReparseTag != IO_REPARSE_TAG_SYMLINK && tag.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT))
      return s;
    s.link = true;
    s.owner = owner_of_handle(handle(h));
    s.target = sys::reparse_target(handle(h));
    if (s.target.empty()) s.error = GetLastError() != 0 ? GetLastError() : DWORD{ERROR_CANT_RESOLVE_FILENAME};
    return s;
  }

  bool others_may_write(const std::filesystem::path& folder) override {
    const file_handle h = open_itself(folder);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // A folder that cannot be looked at counts as one that others may write.
    if (!h.valid() || sys::get_security(handle(h), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, &dacl, &sd) != ERROR_SUCCESS)
      return true;
    const std::wstring me = follower();
    bool others = dacl == nullptr;  // no DACL: everyone may do anything
    for (DWORD i = 0; !others && dacl != nullptr && i < dacl->AceCount; ++i) {
      ACE_HEADER* ace = nullptr;
      if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
      if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
      auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
      if ((allowed->Mask & writes_a_folder) == 0) continue;
      const PSID who = &allowed->SidStart;
      if (IsWellKnownSid(who, WinLocalSystemSid) || IsWellKnownSid(who, WinBuiltinAdministratorsSid) ||
          IsWellKnownSid(who, WinCreatorOwnerSid) || (owner != nullptr && EqualSid(who, owner)))
        continue;
      const std::wstring text = sid_text(who);
      // TrustedInstaller, which owns the system's folders.
      if (text == me || text == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464") continue;
      others = true;
    }
    LocalFree(sd);
    return others;
  }

  std::wstring owner_of(const std::filesystem::path& folder) override {
    const file_handle h = open_itself(folder);
    return h.valid() ? owner_of_handle(handle(h)) : std::wstring();
  }

  std::wstring follower() override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::array<std::uint8_t, 256> buf{};
    DWORD got = 0;
    std::wstring s;
    if (GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &got))
      s = sid_text(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
    CloseHandle(token);
    return s;
  }
};

}  // namespace

path_looker& system_looker() {
  static system_paths looker;
  return looker;
}

namespace {

// A path in the form that passes the length limit ("\\?\\C:\\...",
// "\\?\\UNC\\server\\share\\..."): the system takes it as it stands, and
// std::filesystem would take "\\?" for its root.
constexpr std::wstring_view whole_prefix = L"\\\\?\\";

bool is_whole(const std::filesystem::path& p) { return p.native().rfind(whole_prefix, 0) == 0; }

// The path's root, with such a prefix, and what follows it.
std::pair<std::filesystem::path, std::filesystem::path> split_root(const std::filesystem::path& p) {
  if (!is_whole(p)) return {p.root_path(), p.relative_path()};
  const std::wstring& s = p.native();
  std::size_t at = whole_prefix.size();
  // "UNC\server\share\" or "C:\".
  const int separators = s.compare(at, 4, L"UNC\\") == 0 ? 3 : 1;
  for (int k = 0; k < separators && at != std::wstring::npos; ++k) {
    at = s.find(L'\\', at);
    if (at != std::wstring::npos) ++at;
  }
  if (at == std::wstring::npos) return {p, {}};
  return {std::filesystem::path(s.substr(0, at)), std::filesystem::path(s.substr(at))};
}

}  // namespace

DWORD walk_links(const std::filesystem::path& path, path_looker& looker) {
  std::filesystem::path rest = is_whole(path) ? path : std::filesystem::absolute(path).lexically_normal();
  for (int links = 0; links < 32; ++links) {
    const auto [root, relative] = split_root(rest);
    const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    std::filesystem::path done = root;
    bool followed = false;
    for (std::size_t i = 0; i < parts.size() && !followed; ++i) {
      if (parts[i].empty()) continue;
      const std::filesystem::path next = done / parts[i];
      const path_looker::seen s = looker.look(next);
      if (s.error == ERROR_FILE_NOT_FOUND) return 0;
      if (s.error != 0) return s.error;
      if (!s.link) {
        done = next;
        continue;
      }
      if (looker.others_may_write(done)) {
        const std::wstring me = looker.follower();
        if (s.owner.empty() || (s.owner != me && s.owner != looker.owner_of(done)))
          return ERROR_ACCESS_DENIED;
      }
      // On along the link's target, then the rest of the path.
      std::filesystem::path t = s.target;
      if (t.is_relative()) t = done / t;
      for (std::size_t k = i + 1; k < parts.size(); ++k) t /= parts[k];
      rest = is_whole(t) ? t : t.lexically_normal();
      followed = true;
    }
    if (!followed) return 0;
  }
  return ERROR_CANT_RESOLVE_FILENAME;
}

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
