// SPDX-License-Identifier: MIT
// The POSIX file streams' small helpers over the system calls, shared by
// reading and saving.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>

#include "platform/file_error.h"
#include "platform/file_stream.h"

namespace uhigh::posix {

inline int fd(const file_handle& f) { return static_cast<int>(f.get()); }

// Takes the lock without waiting; returns 0 or the errno, EWOULDBLOCK when
// another holder has the file.
inline int lock(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// A file system that has no locks (some network and FUSE ones): a pipe or a
// device is then used without one.
inline bool no_locks(int err) {
  return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP;
}

inline reason reason_for(int err) { return err == EWOULDBLOCK ? own::in_use() : system_failure(err); }

// Why a file of this kind is no file to read or replace; nullptr if it is.
inline reason (*refusal(mode_t mode))() {
  if (S_ISDIR(mode)) return own::folder;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return own::device;
  if (S_ISSOCK(mode)) return own::socket;
  return nullptr;
}

inline int set_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? errno : 0;
}

// Reads until buf is full or the file ends; returns the count or -errno.
inline ssize_t read_fully(int fd, std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Writes all of buf, at offset where it is not -1; returns 0 or the errno.
inline int write_fully(int fd, std::span<const char> buf, off_t offset) {
  while (!buf.empty()) {
    const ssize_t n =
        offset < 0 ? ::write(fd, buf.data(), buf.size()) : ::pwrite(fd, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    buf = buf.subspan(static_cast<std::size_t>(n));
    if (offset >= 0) offset += n;
  }
  return 0;
}

}  // namespace uhigh::posix
