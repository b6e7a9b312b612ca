// SPDX-License-Identifier: MIT
// Saving on Windows: the file replaced through a temporary one and
// ReplaceFileW where that loses nothing, overwritten in place everywhere else.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_error.h"
#include "platform/file_stream.h"
#include "platform/file_temp.h"
#include "platform/memory.h"
#include "platform/win_io.h"

namespace uhigh {

using namespace win;

// ---------------------------------------------------------------------------
// Saving.
//
// As on POSIX systems: ReplaceFileW, which keeps the replaced file's
// attributes, ACL and streams, puts a complete temporary file in the place of
// a file on a disk. A new file is moved into place, never over one that
// appeared meanwhile. Everything else is overwritten in place under share
// mode 0: what is not a disk file (a device such as NUL, a pipe) is only
// written; a link (a reparse point), a file of several names, and a file in
// a folder where we cannot create the temporary one, are overwritten after
// room for the new content has been reserved. So is a file that ReplaceFileW
// refuses after all.
//
// The temporary file ".<name>.XXXXXX.tmp" is held without sharing while it
// is written, so a later save can remove those of killed saves: they are the
// ones that it can delete.

namespace {

using temp::folder_of;

void remove_leftovers(const std::filesystem::path& target) {
  const std::wstring prefix = temp::prefix(target);
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((folder_of(target) / (prefix + L"*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // A temporary file that a save in progress holds cannot be deleted.
    if (temp::is_name(found.cFileName, prefix) && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      DeleteFileW((folder_of(target) / found.cFileName).c_str());
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

// A new temporary file beside target; CREATE_NEW never takes over a file
// that is already there. Returns 0 or the system's error.
int make_temp(const std::filesystem::path& target, file_handle& temp, std::filesystem::path& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temp::name(target, (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount64());
    temp = open_exclusive(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (temp.valid()) return 0;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  const int err = last_error();
  name.clear();
  return err;
}

void drop_temp(file_handle& temp, std::filesystem::path& name) {
  temp.reset();
  if (!name.empty()) DeleteFileW(name.c_str());
  name.clear();
}

// Reserves room for size bytes, so that a full disk fails before any byte of
// the old content changes; where the file system cannot, writing goes ahead.
int reserve(HANDLE h, std::uint64_t size) {
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (size == 0 || SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info)) return 0;
  const int err = last_error();
  return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? err : 0;
}

int truncate_and_flush(HANDLE h, std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h) || !FlushFileBuffers(h))
    return last_error();
  return 0;
}

}  // namespace

output_file::output_file(const std::filesystem::path& path, std::uint64_t size) : path_(path) {
  if (has_nul(path)) fail_create(path, own::nul_in_path());
  if (path.empty()) fail_create(path, system_failure(ERROR_FILE_NOT_FOUND));
  remove_leftovers(path);

  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    fail_create(path, own::folder());
  }
  // Held from the start, so that a file in use elsewhere fails before
  // anything is written, and nobody opens it meanwhile.
  old_ = open_exclusive(path, GENERIC_WRITE, OPEN_EXISTING);
  if (!old_.valid()) {
    const int err = last_error();
    if (err != ERROR_FILE_NOT_FOUND) fail_create(path, open_failure(path, err));
    // A new file.
    if (const int e = make_temp(path, temp_, temp_name_); e != 0) fail_create(path, system_failure(e));
    return;
  }

  stream_ = GetFileType(handle(old_)) != FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool plain = !stream_ && attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                     GetFileInformationByHandle(handle(old_), &info) && info.nNumberOfLinks == 1;
  if (plain && make_temp(path, temp_, temp_name_) == 0) return;
  if (!stream_) {
    if (const int err = reserve(handle(old_), size); err != 0) fail_create(path, system_failure(err));
  }
}

output_file::~output_file() {
  if (!committed_) drop_temp(temp_, temp_name_);
}

void output_file::write(std::span<const char> buf) {
  if (const int err = write_fully(handle(temp_.valid() ? temp_ : old_), buf); err != 0) {
    fail_create(path_, system_failure(err));
  }
  offset_ += buf.size();
}

void output_file::commit() {
  const std::filesystem::path name = temp_name_;
  if (!temp_.valid()) {
    // In place: cut what is left of the old content, then make it durable. A
    // device or a pipe is only written.
    if (!stream_) {
      if (const int err = truncate_and_flush(handle(old_), offset_); err != 0)
        fail_create(path_, system_failure(err));
    }
    committed_ = true;
    old_.reset();
    return;
  }

  int err = FlushFileBuffers(handle(temp_)) ? 0 : last_error();
  if (err == 0) err = temp_.reset();
  if (err != 0) fail_create(path_, system_failure(err));
  if (!old_.valid()) {
    if (!MoveFileExW(name.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH))
      fail_create(path_, system_failure(last_error()));
    committed_ = true;
    return;
  }
  // Neither file can be replaced while a handle without sharing holds it.
  // Between letting the old one go and the replacement, another holder may
  // open it: the replacement then fails, and so does the write in place.
  old_.reset();
  if (ReplaceFileW(path_.c_str(), name.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    committed_ = true;
    return;
  }
  // Refused: write the content in place instead, if the file is still there
  // as it was.
  old_ = open_exclusive(path_, GENERIC_WRITE, OPEN_EXISTING);
  if (!old_.valid()) fail_create(path_, open_failure(path_, last_error()));
  temp_ = open_exclusive(name, GENERIC_READ, OPEN_EXISTING);
  if (!temp_.valid()) fail_create(path_, system_failure(last_error()));
  err = reserve(handle(old_), offset_);
  std::vector<char> block(std::size_t{1} << 20);
  for (std::uint64_t at = 0; err == 0 && at < offset_;) {
    const std::size_t n = read_fully(handle(temp_), block, path_);
    if (n == 0)
      err = ERROR_HANDLE_EOF;
    else if ((err = write_fully(handle(old_), {block.data(), n})) == 0)
      at += n;
  }
  if (err == 0) err = truncate_and_flush(handle(old_), offset_);
  if (err != 0) fail_create(path_, system_failure(err));
  drop_temp(temp_, temp_name_);
  committed_ = true;
  old_.reset();
}

}  // namespace uhigh
