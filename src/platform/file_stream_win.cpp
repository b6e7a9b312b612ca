// SPDX-License-Identifier: MIT
// File streams on Windows: exclusive through share mode 0; a save replaces
// the file through a temporary one and ReplaceFileW where that loses
// nothing, and overwrites it in place everywhere else.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_error.h"
#include "platform/file_stream.h"
#include "platform/file_temp.h"
#include "platform/memory.h"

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

namespace {

HANDLE handle(const file_handle& f) { return reinterpret_cast<HANDLE>(f.get()); }

int last_error() { return static_cast<int>(GetLastError()); }

// Opens without sharing: while the handle is open nobody else can open the
// file, and a file open elsewhere fails here with ERROR_SHARING_VIOLATION,
// whose system text says what happened.
file_handle open_exclusive(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return file_handle(reinterpret_cast<std::intptr_t>(
      CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Why an open failed: a folder fails as access denied, which we say better.
reason open_failure(const std::filesystem::path& path, int err) {
  return err == ERROR_ACCESS_DENIED && is_folder(path) ? own::folder() : system_failure(err);
}

// Reads and writes move at most this much per call: their counts are DWORDs.
constexpr std::size_t max_chunk = 1u << 30;

// Reads until buf is full or the file ends; returns the count, or throws.
std::size_t read_fully(HANDLE h, std::span<char> buf, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < buf.size()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size() - done, max_chunk));
    if (!ReadFile(h, buf.data() + done, want, &n, nullptr)) {
      // The writer of a pipe has closed it: its end.
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      fail_open(path, system_failure(last_error()));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Writes all of buf; returns 0 or the system's error.
int write_fully(HANDLE h, std::span<const char> buf) {
  while (!buf.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size(), max_chunk));
    if (!WriteFile(h, buf.data(), want, &n, nullptr)) return last_error();
    if (n == 0) return ERROR_DISK_FULL;
    buf = buf.subspan(n);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

input_file::input_file(const std::filesystem::path& path, std::size_t record_size, std::size_t memory_each)
    : path_(path), record_size_(record_size), max_records_(available_memory() / memory_each) {
  if (has_nul(path)) fail_open(path, own::nul_in_path());
  if (path.empty()) fail_open(path, system_failure(ERROR_FILE_NOT_FOUND));
  file_ = open_exclusive(path, GENERIC_READ, OPEN_EXISTING);
  if (!file_.valid()) fail_open(path, open_failure(path, last_error()));
  switch (GetFileType(handle(file_))) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      stream_ = true;
      return;
    default:
      fail_open(path, own::device());
  }
  LARGE_INTEGER n;
  if (!GetFileSizeEx(handle(file_), &n)) fail_open(path, system_failure(last_error()));
  records_ = static_cast<std::uint64_t>(n.QuadPart) / record_size_;
  if (records_ > max_records_) fail_open(path, own::too_big());
}

input_file::~input_file() = default;

std::size_t input_file::read(std::span<char> buf) {
  if (stream_) return read_stream(buf);
  const std::size_t k =
      static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() / record_size_, records_ - done_));
  if (read_fully(handle(file_), buf.first(k * record_size_), path_) != k * record_size_)
    fail_open(path_, own::shrunk());
  done_ += k;
  return k;
}

std::size_t input_file::read_stream(std::span<char> buf) {
  const std::size_t room = buf.size() / record_size_ * record_size_;
  if (end_) return 0;
  const std::size_t have = read_fully(handle(file_), buf.first(room), path_);
  end_ = have < room;
  return take(have);
}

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
