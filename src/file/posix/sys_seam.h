// SPDX-License-Identifier: MIT
// The system calls of the POSIX file streams, through one thin seam.
//
// Every call that the streams make on a file, a folder or a descriptor goes
// through here (posix_io.h and every file_*_posix.cpp, save_*_posix.cpp,
// journal_posix.cpp and temp_file_posix.cpp); only what the process asks
// about itself (its ids, groups, limits, signal mask and pending signals, its
// handlers around fork, the random bytes of a journal's nonce) and the
// memory bound's probes (memory_posix.cpp) go to the system directly. Each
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
#include <type_traits>

namespace uhigh::sys {

enum class call : unsigned char {
  open,       // open, openat, openat2
  write,      // write, pwrite, copy_file_range
  read,       // read, pread, poll
  fsync,      // fsync, fdatasync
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

// What a call asks for, as the hook sees it before the call is made. Each
// field means one thing for every kind of call.
struct request {
  call what;
  const char* fn;         // the function: "openat", "pwrite", "copy_file_range", "poll", or the request of
                          // an ioctl ("FS_IOC_SETFLAGS")
  const char* name = "";  // the name it takes: the path of an open or a stat, a name in a folder, the new
                          // name of a rename or a link, an extended attribute's name; "" for none
  std::size_t count = 0;  // the bytes a read or a write asks for, which the hook may lower; 0 for others
  int flags = 0;          // the flags of an open or a link; 0 for others
  int command = 0;        // the command of an fcntl (F_SETFD, F_OFD_SETLK, F_SETLK, ...); 0 for others,
                          // and for an unlock, which tries F_OFD_SETLK and then F_SETLK
};

// A test's view of the calls. before() returns 0 to let the call go to the
// system, or the errno it fails with, or pretend to report success without
// making the call (for fsync, fchown and fchmod only: as a file system that
// ignores modes does, or one whose syncs a crash simulator stands in for).
// It may lower r.count, and the call then moves at most that many bytes.
//
// A test that kills the process at a call does it here: after a kill every
// later call fails with the kill's error and changes nothing; the code runs
// on. Nothing of a killed process reaches the disk, so what the file layer
// does after a kill, its clean-up and its error, is as if it had not run;
// nothing throws (tests/fault_injector.h holds that policy).
class fault_hook {
 public:
  virtual int before(request& r) = 0;

 protected:
  ~fault_hook() = default;
};

inline fault_hook* hook = nullptr;
inline constexpr int pretend = -1;

// A call that reported success (a pretended one too), as an observer sees
// it just after: what a replay of its change needs. Each field means one
// thing; a call sets those that it has. Names and data point to the
// caller's, valid during after() only.
struct op {
  call what;
  const char* fn = "";         // the function, as in request::fn
  int fd = -1;                 // the descriptor it acted on; for an open, the new one
  int dir = -1;                // the folder that name is taken in (AT_FDCWD: the working one)
  const char* name = "";       // the name it took: an open's, a stat's, an unlink's, a rename's or a
                               // link's old one; an extended attribute's
  int to_dir = -1;             // the folder of a rename's or a link's new name
  const char* to = "";         // that new name
  std::int64_t at = -1;        // where a write, read, allocation or write-out began, the size a cut
                               // left; -1 for a write at the file's position
  std::size_t len = 0;         // the bytes written or read, an allocation's, a write-out's or a
                               // value's length
  const void* data = nullptr;  // the bytes written or read, the value set or got
  int flags = 0;               // the flags it took: an open's, a stat's, a rename's, a link's, an
                               // unlink's, an allocation's, a write-out's, an attribute set's
  int from = -1;               // copy_file_range: the descriptor read from
  std::int64_t from_at = -1;   // and where its bytes began
  const char* path = "";       // getxattr: the path of the file whose attribute it read
  int command = 0;             // fcntl: the command (F_SETFD, F_OFD_SETLK, F_SETLK, ...)
  int lock = 0;                // the lock taken or given up: flock's operation (LOCK_EX, LOCK_UN, ...),
                               // a record lock's type (F_WRLCK, F_RDLCK, F_UNLCK)
  mode_t mode = 0;             // fchmod: the mode set
  int file_flags = 0;          // FS_IOC_GETFLAGS, FS_IOC_SETFLAGS: the file's flags (chattr) after it
};

class observer {
 public:
  virtual void after(const op& o) = 0;

 protected:
  ~observer() = default;
};

inline observer* record = nullptr;

namespace detail {
// The hook's verdict on r: 0 to go on, pretend, or an errno.
inline int ask(request& r) { return hook == nullptr ? 0 : hook->before(r); }

template <class R>
R fail(int err) {
  errno = err;
  return R(-1);
}

// Every call of the seam: asks the hook about r, makes the call (made(r),
// which takes the count from r, as the hook may have lowered it, or made())
// unless the hook fails it or, for a call that may, pretends it, and tells
// the observer of a success what changed: changed(result), or changed
// itself where it is an op; through() fills in its what and fn.
template <class Call, class Changed>
auto through(request r, Call made, Changed changed) {
  constexpr bool counted = std::is_invocable_v<Call, const request&>;
  const auto call_it = [&] {
    if constexpr (counted) {
      return made(r);
    } else {
      return made();
    }
  };
  using result = decltype(call_it());
  const int e = ask(r);
  const bool pretended = e == pretend && (r.what == call::fsync || r.what == call::owner);
  if (e != 0 && !pretended) return fail<result>(e);
  const result res = pretended ? result(0) : call_it();
  if (res >= 0 && record != nullptr) {
    op o;
    if constexpr (std::is_same_v<Changed, op>) {
      o = changed;
    } else {
      o = changed(res);
    }
    o.what = r.what;
    o.fn = r.fn;
    record->after(o);
  }
  return res;
}

inline std::size_t moved(ssize_t r) { return static_cast<std::size_t>(r); }
inline op on(int fd) { return {.what = call::count, .fd = fd}; }
inline op in(int dir, const char* name, int flags = 0) {
  return {.what = call::count, .dir = dir, .name = name, .flags = flags};
}
}  // namespace detail

inline int openat(int dir, const char* name, int flags, mode_t mode = 0) {
  return detail::through(
      {.what = call::open, .fn = "openat", .name = name, .flags = flags},
      [&] { return ::openat(dir, name, flags, mode); },
      [&](int fd) { return op{.what = call::open, .fd = fd, .dir = dir, .name = name, .flags = flags}; });
}
#ifdef __linux__
// openat with resolve, the RESOLVE_* flags of openat2; the mode only where
// the flags create a file, as openat2 asks.
inline int openat2(int dir, const char* name, int flags, mode_t mode, std::uint64_t resolve) {
  return detail::through(
      {.what = call::open, .fn = "openat2", .name = name, .flags = flags},
      [&] {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
        how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
        how.resolve = resolve;
        return static_cast<int>(::syscall(SYS_openat2, dir, name, &how, sizeof how));
      },
      [&](int fd) { return op{.what = call::open, .fd = fd, .dir = dir, .name = name, .flags = flags}; });
}
#endif
inline int open(const char* path, int flags, mode_t mode = 0) {
  return detail::through(
      {.what = call::open, .fn = "open", .name = path, .flags = flags},
      [&] { return ::open(path, flags, mode); },
      [&](int fd) {
        return op{.what = call::open, .fd = fd, .dir = AT_FDCWD, .name = path, .flags = flags};
      });
}
inline ssize_t read(int fd, void* buf, std::size_t len) {
  return detail::through(
      {.what = call::read, .fn = "read", .count = len},
      [&](const request& r) { return ::read(fd, buf, r.count); },
      [&](ssize_t n) { return op{.what = call::read, .fd = fd, .len = detail::moved(n), .data = buf}; });
}
inline int poll(pollfd* fds, nfds_t n, int timeout) {
  return detail::through(
      {.what = call::read, .fn = "poll"}, [&] { return ::poll(fds, n, timeout); }, detail::on(fds->fd));
}
inline ssize_t write(int fd, const void* buf, std::size_t len) {
  return detail::through(
      {.what = call::write, .fn = "write", .count = len},
      [&](const request& r) { return ::write(fd, buf, r.count); },
      [&](ssize_t n) { return op{.what = call::write, .fd = fd, .len = detail::moved(n), .data = buf}; });
}
inline ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t at) {
  return detail::through(
      {.what = call::write, .fn = "pwrite", .count = len},
      [&](const request& r) { return ::pwrite(fd, buf, r.count, at); },
      [&](ssize_t n) {
        return op{.what = call::write, .fd = fd, .at = at, .len = detail::moved(n), .data = buf};
      });
}
inline ssize_t pread(int fd, void* buf, std::size_t len, off_t at) {
  return detail::through(
      {.what = call::read, .fn = "pread", .count = len},
      [&](const request& r) { return ::pread(fd, buf, r.count, at); },
      [&](ssize_t n) {
        return op{.what = call::read, .fd = fd, .at = at, .len = detail::moved(n), .data = buf};
      });
}
inline int stat(const char* path, struct stat* st) {
  return detail::through(
      {.what = call::stat, .fn = "stat", .name = path}, [&] { return ::stat(path, st); },
      detail::in(AT_FDCWD, path));
}
inline int fstat(int fd, struct stat* st) {
  return detail::through(
      {.what = call::stat, .fn = "fstat"}, [&] { return ::fstat(fd, st); }, detail::on(fd));
}
inline int fstatat(int dir, const char* name, struct stat* st, int flags) {
  return detail::through(
      {.what = call::stat, .fn = "fstatat", .name = name}, [&] { return ::fstatat(dir, name, st, flags); },
      detail::in(dir, name, flags));
}
inline int fstatvfs(int fd, struct statvfs* st) {
  return detail::through(
      {.what = call::stat, .fn = "fstatvfs"}, [&] { return ::fstatvfs(fd, st); }, detail::on(fd));
}
// What the link name in dir points to: up to len bytes, not ended by a NUL.
inline ssize_t readlinkat(int dir, const char* name, char* buf, std::size_t len) {
  return detail::through(
      {.what = call::stat, .fn = "readlinkat", .name = name},
      [&] { return ::readlinkat(dir, name, buf, len); }, detail::in(dir, name));
}
inline int faccessat(int dir, const char* name, int how, int flags) {
  return detail::through(
      {.what = call::stat, .fn = "faccessat", .name = name},
      [&] { return ::faccessat(dir, name, how, flags); }, detail::in(dir, name, flags));
}
inline int fcntl(int fd, int command, int arg = 0) {
  return detail::through(
      {.what = call::control, .fn = "fcntl", .command = command}, [&] { return ::fcntl(fd, command, arg); },
      op{.what = call::control, .fd = fd, .command = command});
}
// Closed whatever the hook says, as the kernel releases a descriptor whose
// close reports an error; the hook's error is then the close's. A close
// after a kill is made too: the process's end would have released it.
inline int close(int fd) {
  request r{.what = call::close, .fn = "close"};
  const int e = detail::ask(r);
  const int res = ::close(fd);
  if (e != 0) return detail::fail<int>(e);
  if (res == 0 && record != nullptr) record->after({.what = call::close, .fn = "close", .fd = fd});
  return res;
}
inline int fsync(int fd) {
  return detail::through(
      {.what = call::fsync, .fn = "fsync"}, [&] { return ::fsync(fd); }, detail::on(fd));
}
inline int fdatasync(int fd) {
  return detail::through(
      {.what = call::fsync, .fn = "fdatasync"}, [&] { return ::fdatasync(fd); }, detail::on(fd));
}
inline int ftruncate(int fd, off_t size) {
  return detail::through(
      {.what = call::truncate, .fn = "ftruncate"}, [&] { return ::ftruncate(fd, size); },
      op{.what = call::truncate, .fd = fd, .at = size});
}
namespace detail {
inline op renamed(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return {.what = call::count, .dir = from_dir, .name = from, .to_dir = to_dir, .to = to, .flags = flags};
}
}  // namespace detail
inline int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return detail::through(
      {.what = call::rename, .fn = "renameat", .name = to},
      [&] { return ::renameat(from_dir, from, to_dir, to); }, detail::renamed(from_dir, from, to_dir, to, 0));
}
inline int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return detail::through(
      {.what = call::link, .fn = "linkat", .name = to, .flags = flags},
      [&] { return ::linkat(from_dir, from, to_dir, to, flags); },
      detail::renamed(from_dir, from, to_dir, to, flags));
}
inline int flock(int fd, int how) {
  return detail::through(
      {.what = call::lock, .fn = "flock"}, [&] { return ::flock(fd, how); },
      op{.what = call::lock, .fd = fd, .lock = how});
}
namespace detail {
// An fcntl lock (or unlock) of type over the whole file, without waiting.
inline int set_lock(int fd, int command, short type) {
  struct ::flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, command, &l);
}
}  // namespace detail
// A lock of type (F_WRLCK, F_RDLCK) over the whole file, taken without
// waiting: an open file description's lock (F_OFD_SETLK), which no close of
// another descriptor gives up; where the system has none (EINVAL), a record
// lock of the process (F_SETLK), and then *of_process, where given, is set.
// Each attempt is a call of its own through the seam, so that a test can
// make the system one without the first.
inline int lock_record(int fd, short type, bool* of_process = nullptr) {
  const auto attempt = [&](int command) {
    return detail::through(
        {.what = call::lock, .fn = "fcntl", .command = command},
        [&] { return detail::set_lock(fd, command, type); },
        op{.what = call::lock, .fd = fd, .command = command, .lock = type});
  };
  bool record = true;
#ifdef F_OFD_SETLK
  int r = attempt(F_OFD_SETLK);
  record = r != 0 && errno == EINVAL;
  if (record) r = attempt(F_SETLK);
#else
  const int r = attempt(F_SETLK);
#endif
  if (r == 0 && of_process != nullptr) *of_process = record;
  return r;
}
// Gives up the lock that lock_record took over fd (an fcntl with F_UNLCK),
// for the description and every descriptor that shares it.
inline int unlock_record(int fd) {
  int command = F_SETLK;
  return detail::through(
      {.what = call::control, .fn = "fcntl"},
      [&] {
#ifdef F_OFD_SETLK
        command = F_OFD_SETLK;
        const int r = detail::set_lock(fd, command, F_UNLCK);
        if (r == 0 || errno != EINVAL) return r;
        command = F_SETLK;
#endif
        return detail::set_lock(fd, command, F_UNLCK);
      },
      op{.what = call::control, .fd = fd, .command = command, .lock = F_UNLCK});
}
inline int unlinkat(int dir, const char* name, int flags) {
  return detail::through(
      {.what = call::unlink, .fn = "unlinkat", .name = name}, [&] { return ::unlinkat(dir, name, flags); },
      detail::in(dir, name, flags));
}
#ifdef __linux__
inline int fallocate(int fd, int mode, off_t at, off_t len) {
  return detail::through(
      {.what = call::fallocate, .fn = "fallocate"}, [&] { return ::fallocate(fd, mode, at, len); },
      [&](int) {
        return op{
            .what = call::fallocate, .fd = fd, .at = at, .len = static_cast<std::size_t>(len), .flags = mode};
      });
}
inline int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return detail::through(
      {.what = call::rename, .fn = "renameat2", .name = to},
      [&] { return ::renameat2(from_dir, from, to_dir, to, flags); },
      detail::renamed(from_dir, from, to_dir, to, static_cast<int>(flags)));
}
inline ssize_t copy_file_range(int from, off_t* from_at, int to, off_t* to_at, std::size_t len) {
  const std::int64_t read_at = from_at != nullptr ? *from_at : -1, write_at = to_at != nullptr ? *to_at : -1;
  return detail::through(
      {.what = call::write, .fn = "copy_file_range", .count = len},
      [&](const request& r) { return ::copy_file_range(from, from_at, to, to_at, r.count, 0); },
      [&](ssize_t n) {
        return op{.what = call::write,
                  .fd = to,
                  .at = write_at,
                  .len = detail::moved(n),
                  .from = from,
                  .from_at = read_at};
      });
}
inline int statx(int dir, const char* name, int flags, unsigned mask, struct statx* sx) {
  return detail::through(
      {.what = call::stat, .fn = "statx", .name = name}, [&] { return ::statx(dir, name, flags, mask, sx); },
      detail::in(dir, name, flags));
}
inline int sync_file_range(int fd, off_t at, off_t len, unsigned flags) {
  return detail::through(
      {.what = call::writeback, .fn = "sync_file_range"},
      [&] { return ::sync_file_range(fd, at, len, flags); },
      [&](int) {
        return op{.what = call::writeback,
                  .fd = fd,
                  .at = at,
                  .len = static_cast<std::size_t>(len),
                  .flags = static_cast<int>(flags)};
      });
}
// The chattr flags: FS_IOC_GETFLAGS reads them into *flags, FS_IOC_SETFLAGS
// sets them from it.
inline int ioctl_flags(int fd, unsigned long which, int* flags) {
  return detail::through(
      {.what = call::flags, .fn = which == FS_IOC_SETFLAGS ? "FS_IOC_SETFLAGS" : "FS_IOC_GETFLAGS"},
      [&] { return ::ioctl(fd, which, flags); },
      [&](int) {
        return op{.what = call::flags, .fd = fd, .len = sizeof *flags, .data = flags, .file_flags = *flags};
      });
}
inline ssize_t getxattr(const char* path, const char* name, void* value, std::size_t len) {
  return detail::through(
      {.what = call::xattr, .fn = "getxattr", .name = name},
      [&] { return ::getxattr(path, name, value, len); },
      [&](ssize_t n) {
        return op{.what = call::xattr,
                  .dir = AT_FDCWD,
                  .name = name,
                  .len = detail::moved(n),
                  .data = value,
                  .path = path};
      });
}
inline ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t len) {
  return detail::through(
      {.what = call::xattr, .fn = "fgetxattr", .name = name},
      [&] { return ::fgetxattr(fd, name, value, len); },
      [&](ssize_t n) {
        return op{.what = call::xattr, .fd = fd, .name = name, .len = detail::moved(n), .data = value};
      });
}
inline int fsetxattr(int fd, const char* name, const void* value, std::size_t len, int flags) {
  return detail::through(
      {.what = call::xattr, .fn = "fsetxattr", .name = name, .count = len},
      [&] { return ::fsetxattr(fd, name, value, len, flags); },
      [&](int) {
        return op{.what = call::xattr, .fd = fd, .name = name, .len = len, .data = value, .flags = flags};
      });
}
inline int fremovexattr(int fd, const char* name) {
  return detail::through(
      {.what = call::xattr, .fn = "fremovexattr", .name = name}, [&] { return ::fremovexattr(fd, name); },
      op{.what = call::xattr, .fd = fd, .name = name});
}
inline ssize_t flistxattr(int fd, char* list, std::size_t len) {
  return detail::through(
      {.what = call::xattr, .fn = "flistxattr"}, [&] { return ::flistxattr(fd, list, len); },
      [&](ssize_t n) { return op{.what = call::xattr, .fd = fd, .len = detail::moved(n), .data = list}; });
}
#endif
inline int fchown(int fd, uid_t uid, gid_t gid) {
  return detail::through(
      {.what = call::owner, .fn = "fchown"}, [&] { return ::fchown(fd, uid, gid); }, detail::on(fd));
}
inline int fchmod(int fd, mode_t mode) {
  return detail::through(
      {.what = call::owner, .fn = "fchmod"}, [&] { return ::fchmod(fd, mode); },
      op{.what = call::owner, .fd = fd, .mode = mode});
}

}  // namespace uhigh::sys
