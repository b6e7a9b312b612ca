// SPDX-License-Identifier: MIT
// The replacing way of a save on Windows (save_win.h): a temporary file
// beside the target, written, flushed and put in the target's place by
// ReplaceFileW, which keeps the file's attributes, ACL and streams, or moved
// there for a new file.
#include <windows.h>

#include <string>
#include <utility>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/file_temp.h"
#include "file/save_rule.h"
#include "file/win/save_win.h"
#include "file/win/win_io.h"

namespace uhigh::win {

using temp::folder_of;

// Temporary files.
//
// The temporary file is held without sharing while it is written, so a later
// save can remove those of killed saves: they are the ones that it can
// delete, and only names with our marker and a random part are tried.

void remove_leftovers(const std::filesystem::path& target) {
  const std::wstring prefix = temp::prefix(target);
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((folder_of(target) / (prefix + L"*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  constexpr DWORD not_a_file =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    // A temporary file that a save in progress holds cannot be deleted.
    if (temp::is_name(found.cFileName, prefix) && (found.dwFileAttributes & not_a_file) == 0) {
      sys::remove((folder_of(target) / found.cFileName).c_str());
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

namespace {

// A new temporary file beside target; CREATE_NEW never takes over a file
// that is already there.
std::error_code make_temp(const std::filesystem::path& target, file_handle& temp,
                          std::filesystem::path& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temp_name::make(target);
    // WRITE_DAC, which its owner has, to give it the old file's ACL.
    temp = open_exclusive(name, GENERIC_READ | GENERIC_WRITE | WRITE_DAC, CREATE_NEW);
    if (temp.valid()) return {};
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  const std::error_code err = last_error_code();
  name.clear();
  return err;
}

}  // namespace

void drop_temp(file_handle& temp, std::filesystem::path& name) {
  temp.reset();
  if (!name.empty()) sys::remove(name.c_str());
  name.clear();
}

namespace {

// Reserves room for size bytes, so that a full disk fails before the file
// takes the path; where the file system cannot, writing goes ahead.
std::error_code reserve(HANDLE h, std::uint64_t size) {
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (size == 0 || sys::set_info(h, FileAllocationInfo, &info, sizeof info)) return {};
  const DWORD err = GetLastError();
  return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? error_code_of(err) : std::error_code{};
}

}  // namespace

prepared replace_step::prepare() {
  if (stage_ != stage::opened) out_of_turn("replace: prepare");
  if (const auto e = make_temp(t_.path, temp_, temp_name_)) {
    // A fact of the target: the folder may not be written.
    if (e.value() == ERROR_ACCESS_DENIED) {
      t_.facts.folder_writable = false;
      return prepared::use_fallback;
    }
    fail(e.value());
  }
  stage_ = stage::temp_ready;
  if (const auto e = reserve(handle(temp_), t_.size)) {
    abort();
    fail(e.value());
  }
  return prepared::as_decided;
}

void replace_step::write(std::span<const char> buf) {
  if (stage_ != stage::temp_ready) out_of_turn("replace: write");
  if (const auto e = write_fully(handle(temp_), buf)) fail(e.value());
  offset_ += buf.size();
}

namespace {

// The attributes that the new file takes from the old one: ReplaceFileW
// gives them on Windows, not everywhere (Wine loses them).
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the temporary file what of the old one ReplaceFileW may not: its
// attributes, and its ACL, which ReplaceFileW merges only where it may (with
// REPLACEFILE_IGNORE_MERGE_ERRORS and no WRITE_DAC on the old file, the new
// one would keep the folder's inherited ACL, which may let more people in).
// The ACL is given as the old file's security descriptor has it: protected
// from the folder's, or with the folder's inherited again. False where
// either cannot be read or given: the save then goes in place, which keeps
// both.
bool carry_over(HANDLE old, HANDLE temp) {
  FILE_BASIC_INFO basic{};
  if (!sys::query_info(old, FileBasicInfo, &basic, sizeof basic)) return false;
  if (const DWORD keep = basic.FileAttributes & kept_attributes) {
    FILE_BASIC_INFO to{};
    to.FileAttributes = keep | FILE_ATTRIBUTE_ARCHIVE;
    if (!sys::set_info(temp, FileBasicInfo, &to, sizeof to)) return false;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (sys::get_security(old, DACL_SECURITY_INFORMATION, nullptr, &dacl, &sd) != ERROR_SUCCESS) return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool is_protected =
      GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
  const DWORD e =
      sys::set_security(temp,
                        DACL_SECURITY_INFORMATION | (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                  : UNPROTECTED_DACL_SECURITY_INFORMATION),
                        dacl);
  LocalFree(sd);
  return e == ERROR_SUCCESS;
}

}  // namespace

void replace_step::commit() {
  if (stage_ != stage::temp_ready) out_of_turn("replace: commit");
  // What the old file has that the new one must keep, given before it is
  // flushed; what cannot be kept sends the complete content in place.
  const bool carried = !t_.old.valid() || carry_over(handle(t_.old), handle(temp_));
  std::error_code e = sys::flush(handle(temp_)) ? std::error_code{} : last_error_code();
  if (!e) e = std::error_code(temp_.reset(), std::system_category());
  if (e) fail(e.value());
  if (!carried) {
    t_.old.reset();
    return refuse();
  }
  if (!(t_.old.valid() ? place_over_old_file() : place_new_file())) return refuse();
  stage_ = stage::committed;
}

// The complete, closed temporary file goes to the target, for the
// fallback's step to write in place: a fact that only the replacement told.
void replace_step::refuse() {
  t_.facts.replace_allowed = false;
  t_.refused_temp = std::exchange(temp_name_, {});
  t_.refused_size = offset_;
  stage_ = stage::refused;
}

void replace_step::abort() noexcept {
  if (stage_ != stage::temp_ready) return;
  drop_temp(temp_, temp_name_);
  stage_ = stage::dropped;
}

void replace_step::fail(int err) { fail_create(t_.path, system_failure(err)); }

// A new file; one that appeared meanwhile stays as it is: the move never
// replaces a name that is there.
bool replace_step::place_new_file() {
  if (!sys::move(temp_name_.c_str(), t_.path.c_str(), MOVEFILE_WRITE_THROUGH)) fail(last_error());
  temp_name_.clear();
  return true;
}

namespace {

bool named(const std::filesystem::path& p) {
  return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// ReplaceFileW keeps the old file under a backup name of ours until the new
// one has its name, so that whatever step of it fails, we know where both
// are: the old file is removed only once the new one holds the name.
bool replace_step::place_over_old_file() {
  // Neither file can be replaced while a handle without sharing holds it.
  // Between letting the old one go and the replacement, another holder may
  // open it: the replacement then fails, and so does the write in place.
  t_.old.reset();
  const std::filesystem::path backup = temp_name::make(t_.path);
  if (sys::replace(t_.path.c_str(), temp_name_.c_str(), backup.c_str())) {
    temp_name_.clear();
    sys::remove(backup.c_str());
    return true;
  }
  const int err = last_error();
  if (named(t_.path)) {
    // Both files kept their names (ERROR_UNABLE_TO_REMOVE_REPLACED,
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT with a backup name), and nothing
    // stays under the backup's.
    if (named(backup)) sys::remove(backup.c_str());
    if (err != ERROR_ACCESS_DENIED && err != ERROR_UNABLE_TO_REMOVE_REPLACED) fail(err);
    return false;
  }
  // The name is empty: the old file went (ERROR_UNABLE_TO_MOVE_REPLACEMENT
  // without a backup) or lies under the backup name
  // (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), and the new one, complete and
  // flushed, still has its own. The new one takes the name; where it cannot,
  // the old one goes back; where neither can, both stay where they are, and
  // the error says so.
  if (sys::move(temp_name_.c_str(), t_.path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    temp_name_.clear();
    if (named(backup)) sys::remove(backup.c_str());
    return true;
  }
  if (named(backup) && sys::move(backup.c_str(), t_.path.c_str(), MOVEFILE_WRITE_THROUGH)) fail(err);
  // The new content is the only copy left: it is not removed.
  temp_name_.clear();
  fail(err);
}

}  // namespace uhigh::win
