// SPDX-License-Identifier: MIT
// The system calls of the POSIX file streams, through one thin seam.
//
// Every call that the streams make on a file, a folder or a descriptor goes
// through here (posix_io.h and every file_*_posix.cpp, save_*_posix.cpp,
// journal_posix.cpp and temp_file_posix.cpp); only what the process asks
// about itself (its ids, groups, limits, signal mask and pending signals, its
// handlers around fork, the random bytes of a journal's nonce), the listing
// of a folder through fdopendir, readdir and closedir and the memory bound's
// probes (memory.cpp) go to the system directly. Each
// call goes to the system unless a test has set a fault hook: the hook sees
// every call before it is made and can fail it with an errno, or cut the
// length of a read or a write short, so that tests reach every failure path
// (a full disk, an I/O error, a signal, a file-size limit, a file system
// without flags) without root and without a real fault. Outside tests the
// hook is null and the seam costs a load and a branch.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace uhigh::sys {

enum class call : unsigned char {
  open,       // open, openat
  write,      // write, pwrite, copy_file_range
  read,       // read, pread, poll
  fsync,      // fsync
  fallocate,  // fallocate
  truncate,   // ftruncate
  rename,     // renameat, renameat2
  link,       // linkat
  lock,       // flock, fcntl(F_SETLK)
  unlink,     // unlinkat
  xattr,      // getxattr, fgetxattr, fsetxattr, fremovexattr, flistxattr
  owner,      // fchown, fchmod
  stat,       // stat, fstat, fstatat, statx, faccessat
  flags,      // ioctl FS_IOC_GETFLAGS, FS_IOC_SETFLAGS
  control,    // fcntl
  writeback,  // sync_file_range
  close,      // close
  count
};

// A test's view of the calls. before() returns 0 to let the call go to the
// system, or the errno it fails with, or pretend to report success without
// making the call (as a file system that ignores modes does; for fchown and
// fchmod only). name is the name the call takes: the path of an open or a
// stat, the new name of a rename or a link, the attribute's name, the call's
// own name where a kind has several ("copy_file_range", "poll",
// "FS_IOC_SETFLAGS"), "" for none. len is the count asked for by a read or
// a write, which the hook may lower, and the flags of an open or a link.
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
inline int open(const char* path, int flags, mode_t mode = 0) {
  std::size_t f = static_cast<unsigned>(flags);
  if (const int e = detail::fault(call::open, f, path)) return detail::fail<int>(e);
  return ::open(path, flags, mode);
}
inline ssize_t read(int fd, void* buf, std::size_t len) {
  if (const int e = detail::fault(call::read, len)) return detail::fail<ssize_t>(e);
  return ::read(fd, buf, len);
}
inline int poll(pollfd* fds, nfds_t n, int timeout) {
  if (const int e = detail::fault(call::read, "poll")) return detail::fail<int>(e);
  return ::poll(fds, n, timeout);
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
inline int stat(const char* path, struct stat* st) {
  if (const int e = detail::fault(call::stat, path)) return detail::fail<int>(e);
  return ::stat(path, st);
}
inline int fstat(int fd, struct stat* st) {
  if (const int e = detail::fault(call::stat)) return detail::fail<int>(e);
  return ::fstat(fd, st);
}
inline int fstatat(int dir, const char* name, struct stat* st, int flags) {
  if (const int e = detail::fault(call::stat, name)) return detail::fail<int>(e);
  return ::fstatat(dir, name, st, flags);
}
inline int faccessat(int dir, const char* name, int how, int flags) {
  if (const int e = detail::fault(call::stat, name)) return detail::fail<int>(e);
  return ::faccessat(dir, name, how, flags);
}
inline int fcntl(int fd, int op, int arg = 0) {
  if (const int e = detail::fault(call::control)) return detail::fail<int>(e);
  return ::fcntl(fd, op, arg);
}
// Closed whatever the hook says, as the kernel releases a descriptor whose
// close reports an error.
inline int close(int fd) {
  const int e = detail::fault(call::close);
  const int r = ::close(fd);
  return e != 0 ? detail::fail<int>(e) : r;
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
inline int statx(int dir, const char* name, int flags, unsigned mask, struct statx* sx) {
  if (const int e = detail::fault(call::stat, name)) return detail::fail<int>(e);
  return ::statx(dir, name, flags, mask, sx);
}
inline int sync_file_range(int fd, off_t at, off_t len, unsigned flags) {
  if (const int e = detail::fault(call::writeback)) return detail::fail<int>(e);
  return ::sync_file_range(fd, at, len, flags);
}
// The chattr flags: FS_IOC_GETFLAGS reads them into *flags, FS_IOC_SETFLAGS
// sets them from it.
inline int ioctl_flags(int fd, unsigned long request, int* flags) {
  const char* name = request == FS_IOC_SETFLAGS ? "FS_IOC_SETFLAGS" : "FS_IOC_GETFLAGS";
  if (const int e = detail::fault(call::flags, name)) return detail::fail<int>(e);
  return ::ioctl(fd, request, flags);
}
inline ssize_t getxattr(const char* path, const char* name, void* value, std::size_t len) {
  if (const int e = detail::fault(call::xattr, name)) return detail::fail<ssize_t>(e);
  return ::getxattr(path, name, value, len);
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
