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
// without flags) without root and without a real fault. A test may also set
// an observer, told just after of each call that reported success, with
// what it changed: a crash simulator replays those changes as a power cut
// would have left them. Outside tests the hook and the observer are null and
// the seam costs a load and a branch for each.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace uhigh::sys {

enum class call : unsigned char {
  open,       // open, openat, openat2
  write,      // write, pwrite, copy_file_range
  read,       // read, pread, poll
  fsync,      // fsync
  fallocate,  // fallocate
  truncate,   // ftruncate
  rename,     // renameat, renameat2
  link,       // linkat
  lock,       // flock, fcntl(F_OFD_SETLK, F_SETLK)
  unlink,     // unlinkat
  xattr,      // getxattr, fgetxattr, fsetxattr, fremovexattr, flistxattr
  owner,      // fchown, fchmod
  stat,       // stat, fstat, fstatat, statx, faccessat, readlinkat, fstatvfs
  flags,      // ioctl FS_IOC_GETFLAGS, FS_IOC_SETFLAGS
  control,    // fcntl, and the F_UNLCK of a lock
  writeback,  // sync_file_range
  close,      // close
  count
};

// A test's view of the calls. before() returns 0 to let the call go to the
// system, or the errno it fails with, or pretend to report success without
// making the call (for fsync, fchown and fchmod only: as a file system that
// ignores modes does, or one whose syncs a crash simulator stands in for).
// name is the name the call takes: the path of an open or a stat, the new
// name of a rename or a link, the attribute's name, the call's own name
// where a kind has several ("copy_file_range", "poll", "FS_IOC_SETFLAGS"),
// "" for none. len is the count asked for by a read or a write, which the
// hook may lower, and the flags of an open or a link.
class fault_hook {
 public:
  virtual int before(call c, const char* name, std::size_t& len) = 0;

 protected:
  ~fault_hook() = default;
};

inline fault_hook* hook = nullptr;
inline constexpr int pretend = -1;

// A call that reported success (a pretended one too), as an observer sees
// it just after: what a replay of its change needs. Names and data point to
// the caller's, valid during after() only.
struct op {
  call what;
  const char* fn = "";         // the function: "pwrite", "copy_file_range", "renameat2", or the
                               // request of an ioctl ("FS_IOC_SETFLAGS")
  int fd = -1;                 // the descriptor it acted on; for an open, the new one
  int dir = -1;                // the folder that name is taken in (AT_FDCWD: the working one)
  const char* name = "";       // the name it took: an open's, a stat's, an unlink's, a rename's or a
                               // link's old one, an extended attribute's
  int to_dir = -1;             // the folder of a rename's or a link's new name
  const char* to = "";         // that new name; getxattr's path
  std::int64_t at = -1;        // where a write, read, allocation or write-out began, the size a cut
                               // left; -1 for a write at the file's position
  std::size_t len = 0;         // the bytes written or read, an allocation's, a write-out's or a
                               // value's length
  const void* data = nullptr;  // the bytes written or read, the value set or got
  int flags = 0;               // those of an open, a stat, a rename, a link, an unlink, an
                               // allocation or a write-out; the file's flags after an ioctl; the
                               // command of an fcntl, the operation of an flock, the mode of an fchmod
  int from = -1;               // copy_file_range: the descriptor read from
  std::int64_t from_at = -1;   // and where its bytes began
};

class observer {
 public:
  virtual void after(const op& o) = 0;

 protected:
  ~observer() = default;
};

inline observer* record = nullptr;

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
  const int r = ::openat(dir, name, flags, mode);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::open, .fn = "openat", .fd = r, .dir = dir, .name = name, .flags = flags});
  return r;
}
#ifdef __linux__
// openat with resolve, the RESOLVE_* flags of openat2; the mode only where
// the flags create a file, as openat2 asks.
inline int openat2(int dir, const char* name, int flags, mode_t mode, std::uint64_t resolve) {
  std::size_t f = static_cast<unsigned>(flags);
  if (const int e = detail::fault(call::open, f, name)) return detail::fail<int>(e);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  const int r = static_cast<int>(::syscall(SYS_openat2, dir, name, &how, sizeof how));
  if (r >= 0 && record != nullptr)
    record->after({.what = call::open, .fn = "openat2", .fd = r, .dir = dir, .name = name, .flags = flags});
  return r;
}
#endif
inline int open(const char* path, int flags, mode_t mode = 0) {
  std::size_t f = static_cast<unsigned>(flags);
  if (const int e = detail::fault(call::open, f, path)) return detail::fail<int>(e);
  const int r = ::open(path, flags, mode);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::open, .fn = "open", .fd = r, .dir = AT_FDCWD, .name = path, .flags = flags});
  return r;
}
inline ssize_t read(int fd, void* buf, std::size_t len) {
  if (const int e = detail::fault(call::read, len)) return detail::fail<ssize_t>(e);
  const ssize_t r = ::read(fd, buf, len);
  if (r >= 0 && record != nullptr)
    record->after(
        {.what = call::read, .fn = "read", .fd = fd, .len = static_cast<std::size_t>(r), .data = buf});
  return r;
}
inline int poll(pollfd* fds, nfds_t n, int timeout) {
  if (const int e = detail::fault(call::read, "poll")) return detail::fail<int>(e);
  const int r = ::poll(fds, n, timeout);
  if (r >= 0 && record != nullptr) record->after({.what = call::read, .fn = "poll", .fd = fds->fd});
  return r;
}
inline ssize_t write(int fd, const void* buf, std::size_t len) {
  if (const int e = detail::fault(call::write, len)) return detail::fail<ssize_t>(e);
  const ssize_t r = ::write(fd, buf, len);
  if (r >= 0 && record != nullptr)
    record->after(
        {.what = call::write, .fn = "write", .fd = fd, .len = static_cast<std::size_t>(r), .data = buf});
  return r;
}
inline ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t at) {
  if (const int e = detail::fault(call::write, len)) return detail::fail<ssize_t>(e);
  const ssize_t r = ::pwrite(fd, buf, len, at);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::write,
                   .fn = "pwrite",
                   .fd = fd,
                   .at = at,
                   .len = static_cast<std::size_t>(r),
                   .data = buf});
  return r;
}
inline ssize_t pread(int fd, void* buf, std::size_t len, off_t at) {
  if (const int e = detail::fault(call::read, len)) return detail::fail<ssize_t>(e);
  const ssize_t r = ::pread(fd, buf, len, at);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::read,
                   .fn = "pread",
                   .fd = fd,
                   .at = at,
                   .len = static_cast<std::size_t>(r),
                   .data = buf});
  return r;
}
inline int stat(const char* path, struct stat* st) {
  if (const int e = detail::fault(call::stat, path)) return detail::fail<int>(e);
  const int r = ::stat(path, st);
  if (r == 0 && record != nullptr)
    record->after({.what = call::stat, .fn = "stat", .dir = AT_FDCWD, .name = path});
  return r;
}
inline int fstat(int fd, struct stat* st) {
  if (const int e = detail::fault(call::stat)) return detail::fail<int>(e);
  const int r = ::fstat(fd, st);
  if (r == 0 && record != nullptr) record->after({.what = call::stat, .fn = "fstat", .fd = fd});
  return r;
}
inline int fstatat(int dir, const char* name, struct stat* st, int flags) {
  if (const int e = detail::fault(call::stat, name)) return detail::fail<int>(e);
  const int r = ::fstatat(dir, name, st, flags);
  if (r == 0 && record != nullptr)
    record->after({.what = call::stat, .fn = "fstatat", .dir = dir, .name = name, .flags = flags});
  return r;
}
inline int fstatvfs(int fd, struct statvfs* st) {
  if (const int e = detail::fault(call::stat, "fstatvfs")) return detail::fail<int>(e);
  const int r = ::fstatvfs(fd, st);
  if (r == 0 && record != nullptr) record->after({.what = call::stat, .fn = "fstatvfs", .fd = fd});
  return r;
}
// What the link name in dir points to: up to len bytes, not ended by a NUL.
inline ssize_t readlinkat(int dir, const char* name, char* buf, std::size_t len) {
  if (const int e = detail::fault(call::stat, name)) return detail::fail<ssize_t>(e);
  const ssize_t r = ::readlinkat(dir, name, buf, len);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::stat, .fn = "readlinkat", .dir = dir, .name = name});
  return r;
}
inline int faccessat(int dir, const char* name, int how, int flags) {
  if (const int e = detail::fault(call::stat, name)) return detail::fail<int>(e);
  const int r = ::faccessat(dir, name, how, flags);
  if (r == 0 && record != nullptr)
    record->after({.what = call::stat, .fn = "faccessat", .dir = dir, .name = name, .flags = flags});
  return r;
}
inline int fcntl(int fd, int op, int arg = 0) {
  if (const int e = detail::fault(call::control)) return detail::fail<int>(e);
  const int r = ::fcntl(fd, op, arg);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::control, .fn = "fcntl", .fd = fd, .flags = op});
  return r;
}
// Closed whatever the hook says, as the kernel releases a descriptor whose
// close reports an error.
inline int close(int fd) {
  const int e = detail::fault(call::close);
  const int r = ::close(fd);
  if (e != 0) return detail::fail<int>(e);
  if (r == 0 && record != nullptr) record->after({.what = call::close, .fn = "close", .fd = fd});
  return r;
}
inline int fsync(int fd) {
  const int e = detail::fault(call::fsync);
  if (e != 0 && e != pretend) return detail::fail<int>(e);
  const int r = e == pretend ? 0 : ::fsync(fd);
  if (r == 0 && record != nullptr) record->after({.what = call::fsync, .fn = "fsync", .fd = fd});
  return r;
}
inline int ftruncate(int fd, off_t size) {
  if (const int e = detail::fault(call::truncate)) return detail::fail<int>(e);
  const int r = ::ftruncate(fd, size);
  if (r == 0 && record != nullptr)
    record->after({.what = call::truncate, .fn = "ftruncate", .fd = fd, .at = size});
  return r;
}
inline int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (const int e = detail::fault(call::rename, to)) return detail::fail<int>(e);
  const int r = ::renameat(from_dir, from, to_dir, to);
  if (r == 0 && record != nullptr)
    record->after(
        {.what = call::rename, .fn = "renameat", .dir = from_dir, .name = from, .to_dir = to_dir, .to = to});
  return r;
}
inline int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  std::size_t f = static_cast<unsigned>(flags);
  if (const int e = detail::fault(call::link, f, to)) return detail::fail<int>(e);
  const int r = ::linkat(from_dir, from, to_dir, to, flags);
  if (r == 0 && record != nullptr)
    record->after({.what = call::link,
                   .fn = "linkat",
                   .dir = from_dir,
                   .name = from,
                   .to_dir = to_dir,
                   .to = to,
                   .flags = flags});
  return r;
}
inline int flock(int fd, int how) {
  if (const int e = detail::fault(call::lock)) return detail::fail<int>(e);
  const int r = ::flock(fd, how);
  if (r == 0 && record != nullptr) record->after({.what = call::lock, .fn = "flock", .fd = fd, .flags = how});
  return r;
}
// A lock of type (F_WRLCK, F_RDLCK) over the whole file, taken without
// waiting: an open file description's lock (F_OFD_SETLK), which no close of
// another descriptor gives up; where the system has none, a record lock of
// the process (F_SETLK).
inline int lock_record(int fd, short type) {
  if (const int e = detail::fault(call::lock)) return detail::fail<int>(e);
  struct ::flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  int cmd = F_SETLK;
#ifdef F_OFD_SETLK
  cmd = F_OFD_SETLK;
  int r = ::fcntl(fd, cmd, &l);
  if (r != 0 && errno == EINVAL) r = ::fcntl(fd, cmd = F_SETLK, &l);
#else
  int r = ::fcntl(fd, cmd, &l);
#endif
  if (r == 0 && record != nullptr) record->after({.what = call::lock, .fn = "fcntl", .fd = fd, .flags = cmd});
  return r;
}
// Gives up the lock that lock_record took over fd (an fcntl with F_UNLCK),
// for the description and every descriptor that shares it.
inline int unlock_record(int fd) {
  if (const int e = detail::fault(call::control, "F_UNLCK")) return detail::fail<int>(e);
  struct ::flock l {};
  l.l_type = F_UNLCK;
  l.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  int r = ::fcntl(fd, F_OFD_SETLK, &l);
  if (r != 0 && errno == EINVAL) r = ::fcntl(fd, F_SETLK, &l);
#else
  const int r = ::fcntl(fd, F_SETLK, &l);
#endif
  if (r == 0 && record != nullptr)
    record->after({.what = call::control, .fn = "fcntl", .fd = fd, .flags = F_UNLCK});
  return r;
}
inline int unlinkat(int dir, const char* name, int flags) {
  if (const int e = detail::fault(call::unlink, name)) return detail::fail<int>(e);
  const int r = ::unlinkat(dir, name, flags);
  if (r == 0 && record != nullptr)
    record->after({.what = call::unlink, .fn = "unlinkat", .dir = dir, .name = name, .flags = flags});
  return r;
}
#ifdef __linux__
inline int fallocate(int fd, int mode, off_t at, off_t len) {
  if (const int e = detail::fault(call::fallocate)) return detail::fail<int>(e);
  const int r = ::fallocate(fd, mode, at, len);
  if (r == 0 && record != nullptr)
    record->after({.what = call::fallocate,
                   .fn = "fallocate",
                   .fd = fd,
                   .at = at,
                   .len = static_cast<std::size_t>(len),
                   .flags = mode});
  return r;
}
inline int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (const int e = detail::fault(call::rename, to)) return detail::fail<int>(e);
  const int r = ::renameat2(from_dir, from, to_dir, to, flags);
  if (r == 0 && record != nullptr)
    record->after({.what = call::rename,
                   .fn = "renameat2",
                   .dir = from_dir,
                   .name = from,
                   .to_dir = to_dir,
                   .to = to,
                   .flags = static_cast<int>(flags)});
  return r;
}
inline ssize_t copy_file_range(int from, off_t* from_at, int to, off_t* to_at, std::size_t len) {
  if (const int e = detail::fault(call::write, len, "copy_file_range")) return detail::fail<ssize_t>(e);
  const std::int64_t read_at = from_at != nullptr ? *from_at : -1, write_at = to_at != nullptr ? *to_at : -1;
  const ssize_t r = ::copy_file_range(from, from_at, to, to_at, len, 0);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::write,
                   .fn = "copy_file_range",
                   .fd = to,
                   .at = write_at,
                   .len = static_cast<std::size_t>(r),
                   .from = from,
                   .from_at = read_at});
  return r;
}
inline int statx(int dir, const char* name, int flags, unsigned mask, struct statx* sx) {
  if (const int e = detail::fault(call::stat, name)) return detail::fail<int>(e);
  const int r = ::statx(dir, name, flags, mask, sx);
  if (r == 0 && record != nullptr)
    record->after({.what = call::stat, .fn = "statx", .dir = dir, .name = name, .flags = flags});
  return r;
}
inline int sync_file_range(int fd, off_t at, off_t len, unsigned flags) {
  if (const int e = detail::fault(call::writeback)) return detail::fail<int>(e);
  const int r = ::sync_file_range(fd, at, len, flags);
  if (r == 0 && record != nullptr)
    record->after({.what = call::writeback,
                   .fn = "sync_file_range",
                   .fd = fd,
                   .at = at,
                   .len = static_cast<std::size_t>(len),
                   .flags = static_cast<int>(flags)});
  return r;
}
// The chattr flags: FS_IOC_GETFLAGS reads them into *flags, FS_IOC_SETFLAGS
// sets them from it.
inline int ioctl_flags(int fd, unsigned long request, int* flags) {
  const char* name = request == FS_IOC_SETFLAGS ? "FS_IOC_SETFLAGS" : "FS_IOC_GETFLAGS";
  if (const int e = detail::fault(call::flags, name)) return detail::fail<int>(e);
  const int r = ::ioctl(fd, request, flags);
  if (r == 0 && record != nullptr)
    record->after(
        {.what = call::flags, .fn = name, .fd = fd, .len = sizeof *flags, .data = flags, .flags = *flags});
  return r;
}
inline ssize_t getxattr(const char* path, const char* name, void* value, std::size_t len) {
  if (const int e = detail::fault(call::xattr, name)) return detail::fail<ssize_t>(e);
  const ssize_t r = ::getxattr(path, name, value, len);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::xattr,
                   .fn = "getxattr",
                   .dir = AT_FDCWD,
                   .name = name,
                   .to = path,
                   .len = static_cast<std::size_t>(r),
                   .data = value});
  return r;
}
inline ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t len) {
  if (const int e = detail::fault(call::xattr, name)) return detail::fail<ssize_t>(e);
  const ssize_t r = ::fgetxattr(fd, name, value, len);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::xattr,
                   .fn = "fgetxattr",
                   .fd = fd,
                   .name = name,
                   .len = static_cast<std::size_t>(r),
                   .data = value});
  return r;
}
inline int fsetxattr(int fd, const char* name, const void* value, std::size_t len, int flags) {
  if (const int e = detail::fault(call::xattr, name)) return detail::fail<int>(e);
  const int r = ::fsetxattr(fd, name, value, len, flags);
  if (r == 0 && record != nullptr)
    record->after({.what = call::xattr,
                   .fn = "fsetxattr",
                   .fd = fd,
                   .name = name,
                   .len = len,
                   .data = value,
                   .flags = flags});
  return r;
}
inline int fremovexattr(int fd, const char* name) {
  if (const int e = detail::fault(call::xattr, name)) return detail::fail<int>(e);
  const int r = ::fremovexattr(fd, name);
  if (r == 0 && record != nullptr)
    record->after({.what = call::xattr, .fn = "fremovexattr", .fd = fd, .name = name});
  return r;
}
inline ssize_t flistxattr(int fd, char* list, std::size_t len) {
  if (const int e = detail::fault(call::xattr)) return detail::fail<ssize_t>(e);
  const ssize_t r = ::flistxattr(fd, list, len);
  if (r >= 0 && record != nullptr)
    record->after({.what = call::xattr,
                   .fn = "flistxattr",
                   .fd = fd,
                   .len = static_cast<std::size_t>(r),
                   .data = list});
  return r;
}
#endif
inline int fchown(int fd, uid_t uid, gid_t gid) {
  const int e = detail::fault(call::owner);
  if (e != 0 && e != pretend) return detail::fail<int>(e);
  const int r = e == pretend ? 0 : ::fchown(fd, uid, gid);
  if (r == 0 && record != nullptr) record->after({.what = call::owner, .fn = "fchown", .fd = fd});
  return r;
}
inline int fchmod(int fd, mode_t mode) {
  const int e = detail::fault(call::owner);
  if (e != 0 && e != pretend) return detail::fail<int>(e);
  const int r = e == pretend ? 0 : ::fchmod(fd, mode);
  if (r == 0 && record != nullptr)
    record->after({.what = call::owner, .fn = "fchmod", .fd = fd, .flags = static_cast<int>(mode)});
  return r;
}

}  // namespace uhigh::sys
