// SPDX-License-Identifier: MIT
// The system calls of the POSIX file streams, through one thin seam.
//
// Each call goes to the system unless a test has set a fault hook: the hook
// sees every call before it is made and can fail it with an errno, or cut
// the length of a write short, so that tests reach every failure path (a
// full disk, an I/O error, a signal, a file-size limit) without root and
// without a real fault. A test may also set an observer, told of each call
// that reported success, with what it changed: a crash simulator replays
// those changes as a power cut would have left them. Outside tests the hook
// and the observer are null and the seam costs a load and a branch for each.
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
#include <cstdint>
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
  lock,       // flock
  unlink,     // unlinkat
  xattr,      // fgetxattr, fsetxattr, fremovexattr, flistxattr
  owner,      // fchown, fchmod
  count
};

// A test's view of the calls. before() returns 0 to let the call go to the
// system, or the errno it fails with, or, for fsync, fchown and fchmod,
// pretend to report success without making the call (as a file system that
// ignores modes does, or one whose syncs a crash simulator stands in for). name is the name the call takes
// (the new one for a rename or a link, "copy_file_range" for that write; "" for none); len is the count asked
// for by a read or a write, which the hook may lower, and the flags of an open or a link.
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
  const char* fn = "";         // the function: "pwrite", "copy_file_range", "renameat2", ...
  int fd = -1;                 // the descriptor it acted on; for an open, the new one
  int dir = -1;                // the folder that name is taken in (AT_FDCWD: the working one)
  const char* name = "";       // the name it took: an open's, an unlink's, a rename's or a link's old
                               // one, an extended attribute's
  int to_dir = -1;             // the folder of a rename's or a link's new name
  const char* to = "";         // that new name
  std::int64_t at = -1;        // where a write, read or allocation began, the size a cut left;
                               // -1 for a write at the file's position
  std::size_t len = 0;         // the bytes written or read, an allocation's or a value's length
  const void* data = nullptr;  // the bytes written, the value set
  int flags = 0;               // those of an open, a rename, a link, an unlink, an allocation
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
