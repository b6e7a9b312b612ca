// SPDX-License-Identifier: MIT
// File streams on Windows: what reading and saving share. Reading is in
// file_input_win.cpp, saving in file_output_win.cpp and the save_*_win.cpp
// files (save_win.h).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <optional>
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
    if (!leads_elsewhere(tag)) return s;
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

bool leads_elsewhere(const FILE_ATTRIBUTE_TAG_INFO& tag) {
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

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

namespace {

// Whether the link s, seen in folder, may be followed: by protected_symlinks'
// rule, in a folder that others may write, only one whose owner is the one
// who follows it or the folder's owner.
bool may_follow(path_looker& looker, const std::filesystem::path& folder, const path_looker::seen& s) {
  if (!looker.others_may_write(folder)) return true;
  const std::wstring me = looker.follower();
  return !s.owner.empty() && (s.owner == me || s.owner == looker.owner_of(folder));
}

// One pass along a path, component by component, to its first link: the
// path to walk on (the link's target, then the rest) where it may be
// followed; none where the path has no link, or ends before one; or why
// the walk stops.
struct pass {
  DWORD error = 0;
  std::optional<std::filesystem::path> on;
};

pass to_first_link(const std::filesystem::path& rest, path_looker& looker) {
  const auto [root, relative] = split_root(rest);
  const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  std::filesystem::path done = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    const std::filesystem::path next = done / parts[i];
    const path_looker::seen s = looker.look(next);
    if (s.error == ERROR_FILE_NOT_FOUND) return {};
    if (s.error != 0) return {s.error, std::nullopt};
    if (!s.link) {
      done = next;
      continue;
    }
    if (!may_follow(looker, done, s)) return {ERROR_ACCESS_DENIED, std::nullopt};
    // On along the link's target, then the rest of the path.
    std::filesystem::path t = s.target;
    if (t.is_relative()) t = done / t;
    for (std::size_t k = i + 1; k < parts.size(); ++k) t /= parts[k];
    return {0, is_whole(t) ? t : t.lexically_normal()};
  }
  return {};
}

}  // namespace

DWORD walk_links(const std::filesystem::path& path, path_looker& looker) {
  std::filesystem::path rest = is_whole(path) ? path : std::filesystem::absolute(path).lexically_normal();
  for (int links = 0; links < 32; ++links) {
    const pass p = to_first_link(rest, looker);
    if (p.error != 0 || !p.on) return p.error;
    rest = *p.on;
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
