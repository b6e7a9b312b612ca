// SPDX-License-Identifier: MIT
// Reading on Windows: a disk file whole, a pipe to its end, without sharing
// and within the memory this process can get.
#include <windows.h>

#include <algorithm>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/memory.h"
#include "file/win/journal_win.h"
#include "file/win/win_io.h"

namespace uhigh {

using namespace win;

// Opens the input and settles how it is read. A disk file is positioned at the start of its
// content, and its records are counted against the memory bound before one of them is read. A pipe
// has no length to ask for, so it only gets stream_ and a bound. read_bytes and read_stream pass
// no offset, so for a disk file the constructor's seek decides which bytes they deliver.
input_file::input_file(const std::filesystem::path& path, std::size_t record_size, std::size_t memory_each)
    : path_(path), record_size_(record_size), memory_each_(memory_each), bound_(~std::uint64_t{0}) {
  if (has_nul(path)) fail_open(path, own::nul_in_path());
  if (path.empty()) fail_open(path, system_failure(ERROR_FILE_NOT_FOUND));
  if (const DWORD e = walk_links(path)) fail_open(path, system_failure(static_cast<int>(e)));
  file_ = open_exclusive(path, GENERIC_READ, OPEN_EXISTING);
  if (!file_.valid()) fail_open(path, open_failure(path, last_error()));
  switch (GetFileType(handle(file_))) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      stream_ = true;
      bound_ = available_memory();
      return;
    default:
      fail_open(path, own::device());
  }
  LARGE_INTEGER n;
  if (!GetFileSizeEx(handle(file_), &n)) fail_open(path, system_failure(last_error()));
  // The content as an in-place save's journal names it, if one is there.
  const content_span content = content_of(handle(file_), path, static_cast<std::uint64_t>(n.QuadPart));
  if (content.error) fail_open(path, system_failure(content.error.value()));
  n.QuadPart = static_cast<LONGLONG>(content.offset);
  if (!SetFilePointerEx(handle(file_), n, nullptr, FILE_BEGIN)) fail_open(path, system_failure(last_error()));
  // Rounds down: 100 bytes of 16-byte records count as 6.
  records_ = content.length / record_size_;
  bound_ = bound_for_file_of(content.length);
  // Divides, as multiplying a huge records_ could overflow. With a bound of 1000 and 24 bytes
  // each, 41 records pass and 42 are refused.
  if (records_ > bound_ / memory_each_) fail_open(path, own::too_big());
}

std::size_t input_file::read_bytes(std::span<char> buf) { return read_fully(handle(file_), buf, path_); }

std::size_t input_file::read_stream(std::span<char> buf) {
  // Whole records only: a 100-byte buffer with 16-byte records asks for 96.
  const std::size_t room = buf.size() / record_size_ * record_size_;
  if (end_) return 0;
  const std::size_t have = read_fully(handle(file_), buf.first(room), path_);
  // Less than asked for means the end; the next call then returns 0 without reading.
  end_ = have < room;
  return take(have, buf.size());
}
}  // namespace uhigh
