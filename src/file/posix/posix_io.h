// SPDX-License-Identifier: MIT
// The POSIX file streams' small helpers over the system calls, shared by
// reading and saving. Each returns a std::error_code (empty on success), or
// a count beside one; only the streams' public operations throw.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/posix/sys_seam.h"

namespace uhigh::posix {

inline int fd(const file_handle& f) { return static_cast<int>(f.get()); }

inline std::error_code error(int err) { return {err, std::generic_category()}; }
inline std::error_code last_error() { return error(errno); }
inline bool has_errno(std::error_code e, int err) { return e.value() == err; }

// A call made again for as long as a signal interrupts it (EINTR): the one
// place where the file layer retries.
template <class Call>
auto again_on_eintr(Call&& call) {
  for (;;) {
    const auto r = call();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

// The result of a call that returns 0 or -1 with errno.
inline std::error_code result_of(int r) { return r == 0 ? std::error_code() : last_error(); }

// A file system or a kernel without the operation.
inline bool unsupported(std::error_code e) {
  return has_errno(e, ENOTSUP) || has_errno(e, EOPNOTSUPP) || has_errno(e, ENOSYS) || has_errno(e, ENOTTY) ||
         has_errno(e, EINVAL);
}

inline std::error_code sync(int fd) {
  return result_of(again_on_eintr([&] { return sys::fsync(fd); }));
}

// Makes the file's bytes and its size durable, not its other metadata (its
// extended attributes among them): fdatasync.
inline std::error_code sync_data(int fd) {
  return result_of(again_on_eintr([&] { return sys::fdatasync(fd); }));
}

// Closes a file that the save wrote through and whose result is not yet
// decided: the close is the last call that may report what became of the
// writes (a device that flushes at its close, a network file system), so
// its error is the save's. Not retried: the descriptor is released either
// way.
inline std::error_code close_written(file_handle& f) {
  const int err = f.reset();
  return err == 0 ? std::error_code() : error(err);
}

inline std::error_code set_size(int fd, std::uint64_t size) {
  return result_of(again_on_eintr([&] { return sys::ftruncate(fd, static_cast<off_t>(size)); }));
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
    const ssize_t n = again_on_eintr([&] { return sys::read(fd, buf.data() + done, buf.size() - done); });
    if (n < 0) return {done, last_error()};
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

// Writes all of buf, at offset where it is not -1. A write that takes
// nothing is a full disk.
inline std::error_code write_fully(int fd, std::span<const char> buf, off_t offset) {
  while (!buf.empty()) {
    const ssize_t n = again_on_eintr([&] {
      return offset < 0 ? sys::write(fd, buf.data(), buf.size())
                        : sys::pwrite(fd, buf.data(), buf.size(), offset);
    });
    if (n < 0) return last_error();
    if (n == 0) return error(ENOSPC);
    buf = buf.subspan(static_cast<std::size_t>(n));
    if (offset >= 0) offset += n;
  }
  return {};
}

// Reads all of buf at offset; a file that ends before is an I/O error.
inline std::error_code pread_fully(int fd, std::span<char> buf, off_t offset) {
  while (!buf.empty()) {
    const ssize_t n = again_on_eintr([&] { return sys::pread(fd, buf.data(), buf.size(), offset); });
    if (n < 0) return last_error();
    if (n == 0) return error(EIO);
    buf = buf.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

// Keeps SIGXFSZ and SIGPIPE from the calling thread while it lives, so that
// a write beyond the file-size limit fails with EFBIG and one to a pipe
// whose reader left with EPIPE, on every way of saving and in a load that
// finishes a journal: a save holds one for its whole life (save_plan), a
// load only while it finishes a journal. What
// the calls raised meanwhile is taken back; a signal that was pending
// before stays.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t old_mask_;
  bool xfsz_pending_ = false;
  bool pipe_pending_ = false;
};

// ---------------------------------------------------------------------------
// Paths (file_stream_posix.cpp).

// Opens path, taken relative to dir, as openat(dir, path, flags, mode) would,
// but following a symbolic link, at any component of the path, only where
// the kernel's protected_symlinks rule would follow it, whatever the system
// is set to: in a sticky folder that everyone may write, only a link that we
// own or that the folder's owner owns. Any other link fails the open with
// EACCES, as the kernel's rule does; more than 40 links with ELOOP. The
// descriptor, or -1 with errno.
int open_following_safe_links(int dir, const char* path, int flags, mode_t mode = 0);

// Whether the kernel's protected_symlinks rule follows a link of this owner
// in a folder of these facts.
bool follows_link(const struct stat& folder, uid_t link_owner);

// ---------------------------------------------------------------------------
// The lock (file_lock_posix.cpp): a file held by one holder at a time, here
// and in other processes.

// Holds the file open as fd: an fcntl lock over the whole file (a write
// lock where fd may write, else a read lock), an open file description's
// where the system has them, which other processes and other opens here
// see and no other close gives up, and an entry in this process's own
// table, which a second holder here sees. The lock is given up when fd is
// closed (file_handle::reset, which gives it up first, so that a child made
// by fork meanwhile does not keep it; where the lock is a record lock of
// the process, every other descriptor of the file that this layer opens is
// kept until then, because closing any of them would give it up).
// st is the file's, as fstat gave it for fd or for another descriptor of
// the same file. std::errc::operation_would_block where another holder has
// the file.
std::error_code hold(int fd, bool writable, const struct stat& st);

// Closes fd, for file_handle::reset: fd itself gives its file up; another
// descriptor of a file that is held here with a record lock of the process
// waits for the holder.
int close_descriptor(int fd);

// This process's id, kept by the lock table (asked again in a child made by
// fork), so that a look at it is no system call.
pid_t this_process();

// The lock of a save's temporary file, which a clean-up of leftovers tests:
// an flock, which a leftover's clean-up in this process sees too.
inline std::error_code hold_temporary(int fd) {
  return result_of(again_on_eintr([&] { return sys::flock(fd, LOCK_EX | LOCK_NB); }));
}

}  // namespace uhigh::posix
