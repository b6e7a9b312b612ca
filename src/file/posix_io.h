// SPDX-License-Identifier: MIT
// The POSIX file streams' small helpers over the system calls, shared by
// reading and saving. Each returns a std::error_code (empty on success), or
// a count beside one; only the streams' public operations throw.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <system_error>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/sys_seam.h"

namespace uhigh::posix {

inline int fd(const file_handle& f) { return static_cast<int>(f.get()); }

inline std::error_code error(int err) { return {err, std::generic_category()}; }
inline std::error_code last_error() { return error(errno); }

// Takes the lock without waiting; std::errc::operation_would_block when
// another holder has the file.
inline std::error_code lock(int fd) {
  int r;
  do r = sys::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r == 0 ? std::error_code() : last_error();
}

// A file system that has no locks (some network and FUSE ones): a pipe or a
// device is then used without one.
inline bool no_locks(std::error_code err) {
  const int e = err.value();
  return e == EINVAL || e == ENOLCK || e == EOPNOTSUPP || e == ENOTSUP;
}

inline reason reason_for(std::error_code err) {
  return err.value() == EWOULDBLOCK ? own::in_use() : system_failure(err.value());
}

// Why a file of this kind is no file to read or replace; nothing if it is.
inline std::optional<reason> refusal(mode_t mode) {
  if (S_ISDIR(mode)) return own::folder();
  if (S_ISCHR(mode) || S_ISBLK(mode)) return own::device();
  if (S_ISSOCK(mode)) return own::socket();
  return std::nullopt;
}

inline std::error_code set_blocking(int fd) {
  const int flags = sys::fcntl(fd, F_GETFL);
  return flags < 0 || sys::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? last_error() : std::error_code();
}

// A count of bytes, or why there is none.
struct count_or_error {
  std::size_t count = 0;
  std::error_code error;
};

// Reads until buf is full or the file ends.
inline count_or_error read_fully(int fd, std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = sys::read(fd, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, last_error()};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

// Writes all of buf, at offset where it is not -1. A write that takes
// nothing is a full disk.
inline std::error_code write_fully(int fd, std::span<const char> buf, off_t offset) {
  while (!buf.empty()) {
    const ssize_t n =
        offset < 0 ? sys::write(fd, buf.data(), buf.size()) : sys::pwrite(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return error(ENOSPC);
    buf = buf.subspan(static_cast<std::size_t>(n));
    if (offset >= 0) offset += n;
  }
  return {};
}

// Reads all of buf at offset; a file that ends before is an I/O error.
inline std::error_code pread_fully(int fd, std::span<char> buf, off_t offset) {
  while (!buf.empty()) {
    const ssize_t n = sys::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return error(EIO);
    buf = buf.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

// Finishes or undoes what a save killed while it overwrote the file open as
// fd in place left, as its journal says (file_output_posix.cpp). The file is
// held by the caller.
std::error_code finish_journal(int fd);

}  // namespace uhigh::posix

namespace uhigh {

// Finishes or undoes, before path is read, what an in-place save of it that
// was killed left. Nothing happens where no journal is there, or where the
// file is held by another: that holder is still saving. Throws
// file_open_error where a journal is there and cannot be finished.
void finish_interrupted_save(const std::filesystem::path& path);

}  // namespace uhigh
