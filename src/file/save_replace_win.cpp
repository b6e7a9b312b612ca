// SPDX-License-Identifier: MIT
// The replacing way of a save on Windows (save_win.h): a temporary file
// beside the target, written, flushed and put in the target's place by
// ReplaceFileW, which keeps the file's attributes, ACL and streams, or moved
// there for a new file.
#include <windows.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <string>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/file_temp.h"
#include "file/save_rule.h"
#include "file/save_win.h"
#include "file/win_io.h"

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
    temp = open_exclusive(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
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

// Makes the temporary file; false where the folder may not be written, a
// fact of the target that sends the save in place. Any other failure is an
// error, never a reason to write in place.
bool prepare_replace(const std::filesystem::path& path, file_handle& temp, std::filesystem::path& name,
                     std::uint64_t size) {
  if (const auto e = make_temp(path, temp, name)) {
    if (e.value() == ERROR_ACCESS_DENIED) return false;
    fail_create(path, system_failure(e.value()));
  }
  if (const auto e = reserve(handle(temp), size)) {
    drop_temp(temp, name);
    fail_create(path, system_failure(e.value()));
  }
  return true;
}

// Puts the complete temporary file in the path's place; false where
// ReplaceFileW refuses it for good (the old file may not be deleted, or is
// open elsewhere for deleting), both files as they were.
bool commit_replace(const std::filesystem::path& path, file_handle& old, file_handle& temp,
                    std::filesystem::path& name) {
  std::error_code e = sys::flush(handle(temp)) ? std::error_code{} : last_error_code();
  if (!e) e = std::error_code(temp.reset(), std::system_category());
  if (e) fail_create(path, system_failure(e.value()));
  if (!old.valid()) {
    // A new file; one that appeared meanwhile stays as it is.
    if (!sys::move(name.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH))
      fail_create(path, system_failure(last_error()));
    name.clear();
    return true;
  }
  // Neither file can be replaced while a handle without sharing holds it.
  // Between letting the old one go and the replacement, another holder may
  // open it: the replacement then fails, and so does the write in place.
  old.reset();
  if (sys::replace(path.c_str(), name.c_str())) {
    name.clear();
    return true;
  }
  const int err = last_error();
  if (err != ERROR_ACCESS_DENIED && err != ERROR_UNABLE_TO_REMOVE_REPLACED)
    fail_create(path, system_failure(err));
  return false;
}

}  // namespace uhigh::win
