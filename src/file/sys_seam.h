// SPDX-License-Identifier: MIT
// The system calls of the POSIX file streams, through one thin seam.
//
// Each call goes to the system unless a test has set a fault hook: the hook
// sees every call before it is made and can fail it with an errno, or cut
// the length of a write short, so that tests reach every failure path (a
// full disk, an I/O error, a signal, a file-size limit) without root and
// without a real fault. Outside tests the hook is null and the seam costs a
// load and a branch.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace uhigh::sys {

enum class call : unsigned char {
  open,       // open, openat
  write,      // write, pwrite, copy_file_range
  read,       // read, pread
  fsync,      // fsync
  fallocate,  // fallocate
  truncate,   // ftruncate
  rename,     // renameat, renameat2
  link,       // linkat
  lock,       // flock, fcntl(F_SETLK)
  unlink,     // unlinkat
  xattr,      // fgetxattr, fsetxattr, fremovexattr, flistxattr
  owner,      // fchown, fchmod
  count
};

// A test's view of the calls. before() returns 0 to let the call go to the
// system, or the errno it fails with, or pretend to report success without
// making the call (as a file system that ignores modes does). name is the name the call takes (the
// new one for a rename or a link, "copy_file_range" for that write; "" for
// none); len is the count asked for
// by a read or a write, which the hook may lower, and the flags of an open
// or a link.
class fault_hook {
 public:
  virtual int before(call c, const char* name, std::size_t& len) = 0;

 protected:
  ~fault_hook() = default;
};

inline fault_hook* hook = nullptr;
inline constexpr int pretend = -1;

namespace detail {
inline int fault(call c, std::size_t& len, const char* name = "") {
  return hook == nullptr ? 0 : hook->before(c, name, len);
}
inline int fault(call c, const char* name = "") {
  std::size_t len = 0;
  return fault(c, len, name);
}
template <class T>
T fail(int err) {
  errno = err;
  return T(-1);
}
}  // namespace detail

inline int openat(int dir, const char* name, int flags, mode_t mode = 0) {
  std::size_t f = static_cast<unsigned>(flags);
  if (const int e = detail::fault(call::open, f, name)) return detail::fail<int>(e);
  return ::openat(dir, name, flags, mode);
}
inline ssize_t write(int fd, const void* buf, std::size_t len) {
  if (const int e = detail::fault(call::write, len)) return detail::fail<ssize_t>(e);
  return ::write(fd, buf, len);
}
inline ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t at) {
  if (const int e = detail::fault(call::write, len)) return detail::fail<ssize_t>(e);
  return ::pwrite(fd, buf, len, at);
}
inline ssize_t pread(int fd, void* buf, std::size_t len, off_t at) {
  if (const int e = detail::fault(call::read, len)) return detail::fail<ssize_t>(e);
  return ::pread(fd, buf, len, at);
}
inline int fsync(int fd) {
  if (const int e = detail::fault(call::fsync)) return detail::fail<int>(e);
  return ::fsync(fd);
}
inline int ftruncate(int fd, off_t size) {
  if (const int e = detail::fault(call::truncate)) return detail::fail<int>(e);
  return ::ftruncate(fd, size);
}
inline int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (const int e = detail::fault(call::rename, to)) return detail::fail<int>(e);
  return ::renameat(from_dir, from, to_dir, to);
}
inline int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  std::size_t f = static_cast<unsigned>(flags);
  if (const int e = detail::fault(call::link, f, to)) return detail::fail<int>(e);
  return ::linkat(from_dir, from, to_dir, to, flags);
}
inline int flock(int fd, int op) {
  if (const int e = detail::fault(call::lock)) return detail::fail<int>(e);
  return ::flock(fd, op);
}
// A record lock of type (F_WRLCK, F_RDLCK) over the whole file, taken
// without waiting.
inline int lock_record(int fd, short type) {
  if (const int e = detail::fault(call::lock)) return detail::fail<int>(e);
  struct ::flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &l);
}
inline int unlinkat(int dir, const char* name, int flags) {
  if (const int e = detail::fault(call::unlink, name)) return detail::fail<int>(e);
  return ::unlinkat(dir, name, flags);
}
#ifdef __linux__
inline int fallocate(int fd, int mode, off_t at, off_t len) {
  if (const int e = detail::fault(call::fallocate)) return detail::fail<int>(e);
  return ::fallocate(fd, mode, at, len);
}
inline int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (const int e = detail::fault(call::rename, to)) return detail::fail<int>(e);
  return ::renameat2(from_dir, from, to_dir, to, flags);
}
inline ssize_t copy_file_range(int from, off_t* from_at, int to, off_t* to_at, std::size_t len) {
  if (const int e = detail::fault(call::write, len, "copy_file_range")) return detail::fail<ssize_t>(e);
  return ::copy_file_range(from, from_at, to, to_at, len, 0);
}
inline ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t len) {
  if (const int e = detail::fault(call::xattr, name)) return detail::fail<ssize_t>(e);
  return ::fgetxattr(fd, name, value, len);
}
inline int fsetxattr(int fd, const char* name, const void* value, std::size_t len, int flags) {
  if (const int e = detail::fault(call::xattr, name)) return detail::fail<int>(e);
  return ::fsetxattr(fd, name, value, len, flags);
}
inline int fremovexattr(int fd, const char* name) {
  if (const int e = detail::fault(call::xattr, name)) return detail::fail<int>(e);
  return ::fremovexattr(fd, name);
}
inline ssize_t flistxattr(int fd, char* list, std::size_t len) {
  if (const int e = detail::fault(call::xattr)) return detail::fail<ssize_t>(e);
  return ::flistxattr(fd, list, len);
}
#endif
inline int fchown(int fd, uid_t uid, gid_t gid) {
  if (const int e = detail::fault(call::owner)) return e == pretend ? 0 : detail::fail<int>(e);
  return ::fchown(fd, uid, gid);
}
inline int fchmod(int fd, mode_t mode) {
  if (const int e = detail::fault(call::owner)) return e == pretend ? 0 : detail::fail<int>(e);
  return ::fchmod(fd, mode);
}

}  // namespace uhigh::sys
