// SPDX-License-Identifier: MIT
// Exclusive file streams: a file is opened by one holder at a time.
//
// On POSIX systems "exclusive" is an advisory fcntl lock over the whole file
// (on Linux an open file description's lock, F_OFD_SETLK; file_lock_posix.cpp)
// taken without waiting when the file is opened and held until it is closed,
// so any two holders that go through this layer, in this process or another,
// exclude each other, and so do a holder here and another program's fcntl
// lock (not its flock); on Windows the file is opened with share mode 0.
//
// Every failure is an exception: file_create_error when a file cannot be
// created or written, file_open_error when one cannot be opened or read
// (uHighError.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "file/file_error.h"
#include "file/save_rule.h"

namespace uhigh {

namespace posix {
class save_plan;
}
namespace win {
class save_plan;
}
// The system's save plan (posix/save_posix.h, win/save_win.h): one shape on
// every system.
#ifdef _WIN32
using save_plan = win::save_plan;
#else
using save_plan = posix::save_plan;
#endif

// Owns an open file (a descriptor, or a HANDLE on Windows) and closes it.
class file_handle {
 public:
  file_handle() = default;
  explicit file_handle(std::intptr_t h) : h_(h) {}
  file_handle(file_handle&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
  file_handle& operator=(file_handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, -1);
    }
    return *this;
  }
  // Drops the close's error, as the result is decided by then: a close
  // whose error could still change it is made by reset() before, and that
  // error reported (on POSIX, each way's commit closes what it wrote
  // through). The destructor closes what nothing was written through (a
  // loaded file, a folder, a replaced file) and what a failed or abandoned
  // save leaves, whose error was already thrown.
  ~file_handle() { reset(); }

  std::intptr_t get() const { return h_; }
  bool valid() const { return h_ != -1; }
  // Closes the file; returns 0 or the system's error code.
  int reset();

 private:
  std::intptr_t h_ = -1;
};

// A file read as a run of records of one size, held exclusively until it is
// closed.
//
// A regular file holds as many records as its size says, a tail of fewer
// bytes than a record being ignored; it must deliver them all. A pipe (a FIFO
// or an anonymous one) is read to its end. A FIFO that no process has opened
// for writing within a short grace after ours fails rather than wait for
// one; a writer that has opened it is waited for until it closes, however
// long it takes to write. A folder, a device or a socket is refused.
//
// The memory this process can get (available_memory(), taken when the file
// is opened; for a regular file, bound_for_file_of() its size, none for a
// small one) bounds what a load may hold at once: records that would not fit
// are refused as too big, those of a regular file before any is read, those
// of a pipe as they come, and need() refuses what the reader is about to
// allocate for them.
class input_file {
 public:
  // Opens the existing file path for records of record_size bytes that take
  // memory_each bytes each once read. Throws file_open_error.
  input_file(const std::filesystem::path& path, std::size_t record_size, std::size_t memory_each);
  input_file(input_file&&) = delete;
  ~input_file() = default;

  // The number of records of a regular file; 0 for a pipe, whose count shows
  // only as it is read.
  std::uint64_t records() const { return records_; }
  // Whether the file is read to its end as a pipe is: a pipe, or a regular
  // file that reports no size but has content (a file of /proc).
  bool stream() const { return stream_; }

  // Throws file_open_error, as too big, unless this process can hold bytes
  // more at once than it held when the file was opened: a reader calls it
  // before each allocation, with all that it will then hold, its buffer
  // included.
  void need(std::uint64_t bytes) const {
    if (bytes > bound_) fail_open(path_, own::too_big());
  }

  // Reads whole records into buf, which has room for at least one, and
  // returns how many; 0 once there are no more. Throws file_open_error, also
  // when a regular file ends before its records() are read.
  std::size_t read(std::span<char> buf) {
    if (stream_) return read_stream(buf);
    const std::size_t k =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() / record_size_, records_ - done_));
    // The size was read at the open; a file that ends before all the same
    // (shortened by another program, as a POSIX lock is only advisory; a
    // network share) fails rather than load in part.
    if (read_bytes(buf.first(k * record_size_)) != k * record_size_) fail_open(path_, own::shrunk());
    done_ += k;
    return k;
  }

 private:
  // Reads a regular file's bytes until buf is full or the file ends, and
  // returns how many it read (the system's part). Throws file_open_error.
  std::size_t read_bytes(std::span<char> buf);
  std::size_t read_stream(std::span<char> buf);
#ifndef _WIN32
  void await_writer();
  bool empty_indeed();
  bool open_and_hold(struct ::stat& st, bool& writable);
#endif

  // Counts the whole records of the have bytes read into a buffer of
  // buffer_size bytes that the read filled up to its last record or to the
  // end of the stream, whose tail of fewer bytes than a record is ignored.
  // Records that, with the buffer, would not fit in memory are refused.
  std::size_t take(std::size_t have, std::size_t buffer_size) {
    const std::size_t k = have / record_size_;
    done_ += k;
    if (buffer_size > bound_ || done_ > (bound_ - buffer_size) / memory_each_)
      fail_open(path_, own::too_big());
    return k;
  }

  std::filesystem::path path_;
  file_handle file_;
  std::size_t record_size_;
  std::size_t memory_each_;
  std::uint64_t bound_;  // the bytes this process could get at the open; all for a small file
  bool stream_ = false;
  std::uint64_t records_ = 0;  // a regular file's count
  std::uint64_t done_ = 0;     // records delivered
  bool end_ = false;
#ifndef _WIN32
  bool writer_seen_ = false;  // a FIFO's writer
  // When the grace for a FIFO's first writer ends, once it has begun.
  std::optional<std::chrono::steady_clock::time_point> grace_end_;
#endif
};

// A file that a save writes as a whole, in the way that the save rule
// (file/save_rule.h, which says what each way keeps) chooses from what the
// opened file is: replaced through a temporary file that commit() puts in
// the path's place, overwritten in place (with a journal where the file can
// carry one), or, for a FIFO or a device, only written. A file in use
// elsewhere fails before anything is written.
class output_file {
 public:
  // Opens path for a save of size bytes. Throws file_create_error.
  output_file(const std::filesystem::path& path, std::uint64_t size);
  output_file(output_file&&) = delete;
  ~output_file();

  // Writes all of buf or throws file_create_error.
  void write(std::span<const char> buf);

  // Flushes the content to the disk and makes it the file's. Throws
  // file_create_error.
  void commit();

  // Whether the save overwrites the file in place.
  bool in_place() const;

 private:
  std::filesystem::path path_;       // as the caller named it
  std::unique_ptr<save_plan> plan_;  // its target, the decision and the way's steps
};

}  // namespace uhigh
