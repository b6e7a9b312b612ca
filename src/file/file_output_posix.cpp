// SPDX-License-Identifier: MIT
// Saving on POSIX systems, in the way that the save rule (save_rule.h)
// chooses from what the opened file is.
//
// Every name is taken relative to the target's folder, opened first, so that
// a path as long as the system allows still has room for a temporary name.
// The facts come from the descriptor that the save then writes: the target
// is opened with O_NOFOLLOW, and only a link that the rule lets us follow is
// opened again through it, so nothing can be swapped in between.
//
// Replaced: the new content goes to an O_TMPFILE, which has no name until it
// is complete, or where the file system has none to a hidden file beside the
// target (file_temp.h), created 0600; either is given the old file's owner,
// group, mode, extended attributes and flags, synced, and renamed over the
// target, then the folder is synced. A failure to make the temporary file is
// an error with the old file untouched, never a reason to write in place.
//
// In place, with a journal: the file is marked (a user extended attribute
// holding the old size, the new size and where the journal starts), the new
// content is written past the old end and synced, the mark says "ready" and
// is synced, then the content is copied to the start, the file is cut to its
// new size and synced and the mark removed. Until "ready" the old content is
// untouched and an interrupted save is undone; from then on it is finished.
// finish_journal does either, for the next save and the next load.
//
// In place, without a journal (the file cannot carry the mark): the new
// content is written from the start, cut and synced.
//
// Either way every limit is checked and all the room is won before the first
// old byte is written over: the file-size limit against the furthest byte,
// the space by fallocate, or by writing the part beyond the old end first
// where the file system cannot reserve. A failure until then cuts the file
// back to its old size, which also gives back what was reserved.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/file_temp.h"
#include "file/journal.h"
#include "file/journal_posix.h"
#include "file/posix_io.h"
#include "file/save_rule.h"
#include "file/sys_seam.h"

namespace uhigh {

using namespace posix;

namespace {

using temp::folder_of;

// ---------------------------------------------------------------------------
// Temporary files and leftovers.

std::string temp_name(const std::filesystem::path& target) {
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return temp::name(target.filename(), now ^ (static_cast<std::uint64_t>(::getpid()) << 40)).filename();
}

// Removes the temporary files of earlier saves of target that are provably
// ours and that no process holds any more: those of saves that were killed.
// Only a regular file of our name and our owner is ever opened.
void remove_leftovers(int dir, const std::filesystem::path& target) {
  const std::string prefix = temp::prefix(target);
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return;
  }
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    if (!temp::is_name(e->d_name, prefix)) continue;
    struct stat named, held;
    if (::fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != me) {
      continue;
    }
    const file_handle f(
        sys::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!f.valid() || ::fstat(fd(f), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != me ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev || hold_temporary(fd(f))) {
      continue;
    }
    // Still the file that we hold under that name.
    if (::fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev) {
      sys::unlinkat(dir, e->d_name, 0);
    }
  }
  ::closedir(d);
}

// The umask, read without changing it.
mode_t current_umask() {
  const file_handle f(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  std::array<char, 4096> b{};
  if (f.valid()) {
    const auto [n, err] = read_fully(fd(f), std::span(b).first(b.size() - 1));  // NUL-terminated
    const std::string_view s(b.data(), err ? 0 : n);
    if (const auto at = s.find("Umask:"); at != std::string_view::npos) {
      return static_cast<mode_t>(std::strtoul(b.data() + at + 6, nullptr, 8)) & 0777;
    }
  }
  return 022;
}

// A held temporary file in dir for target; name is empty for an O_TMPFILE.
// A new file gets the mode that creating it with 0666 gives.
std::error_code make_temp(int dir, const std::filesystem::path& target, bool new_file, file_handle& temp,
                          std::filesystem::path& name) {
  name.clear();
#ifdef O_TMPFILE
  temp = file_handle(sys::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, new_file ? 0666 : 0600));
  if (temp.valid()) return hold_temporary(fd(temp));
  // Only a file system without O_TMPFILE takes the named way; anything else
  // is an error.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return last_error();
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temp_name(target);
    temp = file_handle(
        sys::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!temp.valid()) {
      if (errno == EEXIST) continue;
      name.clear();
      return last_error();
    }
    // Another save's clean-up may have taken the new file for a leftover
    // before we held it: then it is gone, or going, and we take another.
    struct stat st;
    if (!hold_temporary(fd(temp)) && ::fstat(fd(temp), &st) == 0 && st.st_nlink > 0) {
      if (new_file && ::fchmod(fd(temp), 0666 & ~current_umask()) != 0) return last_error();
      return {};
    }
    temp.reset();
  }
  name.clear();
  return error(EEXIST);
}

void drop_temp(int dir, file_handle& temp, std::filesystem::path& name) {
  temp.reset();
  if (!name.empty()) sys::unlinkat(dir, name.c_str(), 0);
  name.clear();
}

// Gives an O_TMPFILE the name name in dir.
std::error_code link_temp(int fd, int dir, const std::filesystem::path& name) {
  if (sys::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno == EEXIST) return last_error();
  // Without the privilege that AT_EMPTY_PATH needs, through its /proc name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return sys::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? std::error_code()
                                                                                        : last_error();
}

// Renames without replacing; where the file system cannot tell, a link.
std::error_code rename_new(int dir, const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
  if (sys::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
#endif
  if (sys::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return last_error();
  sys::unlinkat(dir, from.c_str(), 0);
  return {};
}

// ---------------------------------------------------------------------------
// What is copied to a replacing file.

// Why a copy failed where the failure is a fact about the file, not a fault:
// the new file could not be made the old one's equal.
bool not_copyable(std::error_code e) { return has_errno(e, EPERM) || has_errno(e, EACCES) || unsupported(e); }

#ifdef __linux__
// The names of a file's extended attributes; a file system without them
// has none.
std::error_code xattr_names(int fd, std::vector<std::string>& names) {
  names.clear();
  ssize_t n = sys::flistxattr(fd, nullptr, 0);
  if (n < 0) return unsupported(last_error()) ? std::error_code() : last_error();
  std::string list(static_cast<std::size_t>(n), '\0');
  if (n > 0 && (n = sys::flistxattr(fd, list.data(), list.size())) < 0) return last_error();
  list.resize(static_cast<std::size_t>(n));
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return {};
}

// Gives to the extended attributes, and so the ACL, that from has.
std::error_code copy_xattrs(int from, int to) {
  std::vector<std::string> old_names, new_names;
  if (auto e = xattr_names(from, old_names)) return e;
  if (auto e = xattr_names(to, new_names)) return e;
  for (const std::string& name : new_names) {
    if (std::find(old_names.begin(), old_names.end(), name) == old_names.end() &&
        sys::fremovexattr(to, name.c_str()) != 0) {
      return last_error();
    }
  }
  for (const std::string& name : old_names) {
    const ssize_t n = sys::fgetxattr(from, name.c_str(), nullptr, 0);
    if (n < 0) return last_error();
    std::string value(static_cast<std::size_t>(n), '\0');
    const ssize_t got = sys::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0 || sys::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
      return last_error();
  }
  return {};
}

// The flags that chattr sets and a user may copy.
constexpr int copied_flags = FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_COMPR_FL | FS_NOCOMP_FL |
                             FS_NOCOW_FL | FS_DIRSYNC_FL | FS_NOTAIL_FL | FS_SECRM_FL | FS_UNRM_FL;

int file_flags(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

std::error_code copy_flags(int from, int to) {
  const int want = file_flags(from) & copied_flags;
  int have = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return want == 0 ? std::error_code() : last_error();
  if ((have & copied_flags) == want) return {};
  int flags = (have & ~copied_flags) | want;
  return ::ioctl(to, FS_IOC_SETFLAGS, &flags) == 0 ? std::error_code() : last_error();
}
bool fixed_flags(int fd) { return (file_flags(fd) & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0; }

#else
std::error_code copy_xattrs(int, int) { return {}; }
std::error_code copy_flags(int, int) { return {}; }
bool fixed_flags(int) { return false; }
#endif

// The file is mounted on its own: the kernel says so where it can tell,
// otherwise it lies on another device than its folder.
bool mount_root(int fd, const struct stat& dir) {
#ifdef __linux__
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
#endif
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_dev != dir.st_dev;
}

bool group_ours(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
  const int got = n > 0 ? ::getgroups(n, groups.data()) : 0;
  return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) !=
         groups.begin() + std::max(got, 0);
}

// Others than us may create names in the folder.
bool shared(const struct stat& dir) {
  return (dir.st_mode & (S_IWOTH | S_IWGRP)) != 0 || dir.st_uid != ::geteuid();
}

// Makes temp the equal of old (st), as far as the system lets us; records in
// f what could not be copied. An error is a fault, not a fact.
std::error_code copy_to_temp(int old, const struct stat& st, int temp, save::facts& f) {
  struct stat t;
  if (::fstat(temp, &t) != 0) return last_error();
  if ((t.st_uid != st.st_uid || t.st_gid != st.st_gid) && sys::fchown(temp, st.st_uid, st.st_gid) != 0) {
    if (!not_copyable(last_error())) return last_error();
    f.owner_kept = false;
    return {};
  }
  if (sys::fchmod(temp, st.st_mode & 07777) != 0) {
    if (!not_copyable(last_error())) return last_error();
    f.mode_kept = false;
    return {};
  }
  if (auto e = copy_xattrs(old, temp)) {
    if (!not_copyable(e)) return e;
    f.attributes_kept = false;
    return {};
  }
  if (auto e = copy_flags(old, temp)) {
    if (!not_copyable(e)) return e;
    f.flags_kept = false;
    return {};
  }
  // A mode bit that we may not set (set-group-ID for a group not ours) is
  // dropped without an error.
  if (::fstat(temp, &t) != 0) return last_error();
  if ((t.st_mode & 07777) != (st.st_mode & 07777) || t.st_uid != st.st_uid || t.st_gid != st.st_gid) {
    f.mode_kept = false;
  }
  return {};
}

reason refusal_reason(save::refusal r) {
  switch (r) {
    case save::refusal::folder:
      return own::folder();
    case save::refusal::socket:
      return own::socket();
    case save::refusal::fixed_flags:
      return system_failure(EPERM);
    case save::refusal::untrusted_link:
    case save::refusal::dangling_link:
    case save::refusal::none:
      break;
  }
  return system_failure(EACCES);
}

// Writes to a pipe or a FIFO; SIGPIPE is held back (signals_held), so a
// reader that left gives EPIPE.
std::error_code write_stream(int fd, std::span<const char> buf) { return write_fully(fd, buf, -1); }

}  // namespace

// The journal of one in-place save, over the file's descriptor and mark.
struct journal_save {
  journal_save(int fd, std::uint64_t old_size, std::uint64_t new_size, unsigned mode)
      : file(fd), marks(fd), writer(file, marks, old_size, new_size, new_nonce(), mode) {}
  posix::journal_file file;
  posix::xattr_marks marks;
  journal::writer writer;
};

// ---------------------------------------------------------------------------
// The save.

output_file::output_file(const std::filesystem::path& path, std::uint64_t size) : path_(path), size_(size) {
  const signals_held quiet;
  if (has_nul(path)) fail_create(path, own::nul_in_path());
  if (path.empty()) fail_create(path, system_failure(ENOENT));
  name_ = path.filename();
  if (name_.empty() || name_ == "." || name_ == "..") {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail_create(path, own::folder());
    fail_create(path, system_failure(EISDIR));
  }
  dir_ = file_handle(sys::openat(AT_FDCWD, folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_.valid()) fail_create(path, system_failure(errno));
  const int dir = fd(dir_);
  struct stat dir_st;
  if (::fstat(dir, &dir_st) != 0) fail_create(path, system_failure(errno));
  remove_leftovers(dir, name_);

  save::facts f;
  const uid_t me = ::geteuid();
  const bool root = me == 0;
  f.folder_shared = shared(dir_st);
  f.folder_sticky_shared = (dir_st.st_mode & S_ISVTX) != 0 && (dir_st.st_mode & S_IWOTH) != 0;

  // What the path names, as it is: never through a link that we have not
  // looked at, without truncating it, and a FIFO without a reader fails at
  // once instead of waiting for one.
  const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  const char* name = name_.c_str();
  const auto open_failed = [&](int err) {
    struct stat named;
    if (err == EISDIR) fail_create(path, own::folder());
    if (err == ENXIO && ::fstatat(dir, name, &named, 0) == 0) {
      if (S_ISSOCK(named.st_mode)) fail_create(path, own::socket());
      if (S_ISFIFO(named.st_mode)) fail_create(path, own::no_reader());
    }
    fail_create(path, system_failure(err));
  };
  old_ = file_handle(sys::openat(dir, name, flags | O_NOFOLLOW));
  const int open_err = old_.valid() ? 0 : errno;
  struct stat link_st {};
  if (open_err == ELOOP && ::fstatat(dir, name, &link_st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(link_st.st_mode)) {
    f.link = true;
    f.link_trusted = link_st.st_uid == me || link_st.st_uid == dir_st.st_uid;
    f.target = save::kind::regular;
    if (const auto d = save::decide(f); d.how == save::way::refuse) fail_create(path, refusal_reason(d.why));
    old_ = file_handle(sys::openat(dir, name, flags));
    if (!old_.valid() && errno == ENOENT) {
      f.target = save::kind::missing;
      if (const auto d = save::decide(f); d.how == save::way::refuse)
        fail_create(path, refusal_reason(d.why));
      old_ = file_handle(sys::openat(dir, name, flags | O_CREAT, 0666));
    }
    if (!old_.valid()) open_failed(errno);
    // Still the link that was looked at.
    struct stat again;
    if (::fstatat(dir, name, &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_ino != link_st.st_ino ||
        again.st_dev != link_st.st_dev) {
      fail_create(path, system_failure(ELOOP));
    }
  } else if (!old_.valid()) {
    if (open_err != ENOENT) open_failed(open_err);
    // A new file: replaced, so to speak, from nothing.
    f.target = save::kind::missing;
    if (const auto e = within_size_limit(size)) fail_create(path, system_failure(e.value()));
    if (const auto e = make_temp(dir, name_, true, temp_, temp_name_))
      fail_create(path, system_failure(e.value()));
    way_ = save::way::replace;
    return;
  }

  struct stat st;
  if (::fstat(fd(old_), &st) != 0) fail_create(path, system_failure(errno));
  stream_ = !S_ISREG(st.st_mode);
  f.target = S_ISREG(st.st_mode)    ? save::kind::regular
             : S_ISFIFO(st.st_mode) ? save::kind::fifo
                                    : save::kind::device;
  if (stream_) {
    if (const auto err = hold(fd(old_), true); err && !no_locks(err)) fail_create(path, reason_for(err));
    if (const auto err = set_blocking(fd(old_))) fail_create(path, system_failure(err.value()));
    way_ = save::decide(f).how;
    return;
  }

  // Read and written from here on: the same file, opened again through its
  // descriptor (the journal's content is read back). Where we may not read
  // it, it is only written, without a journal.
  bool readable = false;
#ifdef __linux__
  const std::string self = "/proc/self/fd/" + std::to_string(fd(old_));
  if (file_handle rw(sys::openat(AT_FDCWD, self.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)); rw.valid()) {
    struct stat again;
    if (::fstat(fd(rw), &again) != 0) fail_create(path, system_failure(errno));
    if (again.st_ino == st.st_ino && again.st_dev == st.st_dev) {
      old_ = std::move(rw);
      readable = true;
    }
  } else if (errno != EACCES && errno != EPERM && errno != ENOENT) {
    // Not a fact about the file: a fault.
    fail_create(path, system_failure(errno));
  }
#endif
  if (const auto err = hold(fd(old_), true)) fail_create(path, reason_for(err));
  // What an earlier save that was killed left is finished or undone first.
  if (const auto e = complete_interrupted_save(fd(old_), true)) fail_create(path, system_failure(e.value()));
  if (::fstat(fd(old_), &st) != 0) fail_create(path, system_failure(errno));
  old_size_ = static_cast<std::uint64_t>(st.st_size);
  old_ino_ = st.st_ino;
  old_dev_ = st.st_dev;
  old_mode_ = st.st_mode & 07777;

  f.links = st.st_nlink;
  f.owner_kept = root || (st.st_uid == me && group_ours(st.st_gid));
  f.mode_kept = root || st.st_uid == me;
  f.flags_fixed = fixed_flags(fd(old_));
  f.own_mount = mount_root(fd(old_), dir_st);
  f.folder_writable = ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0;
  f.rename_allowed = root || (dir_st.st_mode & S_ISVTX) == 0 || st.st_uid == me || dir_st.st_uid == me;
  f.journal_possible = readable && can_carry_mark(fd(old_));

  save::decision d = save::decide(f);
  if (d.how == save::way::replace) {
    if (const auto e = within_size_limit(size)) fail_create(path, system_failure(e.value()));
    if (const auto e = make_temp(dir, name_, false, temp_, temp_name_))
      fail_create(path, system_failure(e.value()));
    if (const auto e = copy_to_temp(fd(old_), st, fd(temp_), f)) {
      drop_temp(dir, temp_, temp_name_);
      fail_create(path, system_failure(e.value()));
    }
    // What could not be copied is a fact that the rule weighs again.
    d = save::decide(f);
    if (d.how == save::way::replace) {
      way_ = save::way::replace;
      return;
    }
    drop_temp(dir, temp_, temp_name_);
  }
  if (d.how == save::way::refuse) fail_create(path, refusal_reason(d.why));
  way_ = d.how;

  // In place: every limit checked and all the room won before the first old
  // byte is written over.
  std::error_code e;
  if (d.how == save::way::in_place_journal) {
    journal_ = std::make_unique<journal_save>(fd(old_), old_size_, size_, old_mode_);
    e = within_size_limit(std::max(journal::furthest_byte(old_size_, size_), old_size_));
    if (!e) e = journal_->writer.prepare();
  } else {
    e = within_size_limit(std::max(size_, old_size_));
    if (!e) e = reserve_room(fd(old_), old_size_, size_);
  }
  if (e) {
    undo();
    fail_create(path, system_failure(e.value()));
  }
}

// Gives back what an in-place save added, while the old content is whole.
void output_file::undo() noexcept {
  if (!old_.valid() || overwritten_) return;
  if (journal_) {
    if (!journal_->writer.ready()) (void)journal_->writer.undo();
  } else if (way_ == save::way::in_place) {
    (void)set_size(fd(old_), old_size_);
  }
  // Writing took the set-user-ID and set-group-ID bits away.
  (void)restore_set_id_bits(fd(old_), old_mode_);
}

output_file::~output_file() {
  const signals_held quiet;
  if (committed_) return;
  if (temp_.valid()) drop_temp(fd(dir_), temp_, temp_name_);
  undo();
}

void output_file::write(std::span<const char> buf) {
  const signals_held quiet;
  std::error_code e;
  switch (way_) {
    case save::way::stream:
      e = write_stream(fd(old_), buf);
      break;
    case save::way::replace:
      e = write_fully(fd(temp_), buf, static_cast<off_t>(offset_));
      break;
    case save::way::in_place_journal:
      e = journal_->writer.write(buf);
      break;
    case save::way::in_place:
      if (offset_ + buf.size() > size_) {
        e = error(EINVAL);
        break;
      }
      // Past this, a failure cannot give the old content back.
      if (offset_ < old_size_) overwritten_ = true;
      e = write_fully(fd(old_), buf, static_cast<off_t>(offset_));
      break;
    case save::way::refuse:
      e = error(EINVAL);
      break;
  }
  if (e) {
    undo();
    fail_create(path_, system_failure(e.value()));
  }
  offset_ += buf.size();
}

void output_file::commit() {
  const signals_held quiet;
  if (temp_.valid()) return commit_replaced();
  if (!stream_) commit_in_place();
  committed_ = true;
  old_.reset();
}

void output_file::commit_in_place() {
  const int file = fd(old_);
  std::error_code e;
  if (way_ == save::way::in_place_journal) {
    e = journal_->writer.make_ready();
    if (e) {
      undo();
      fail_create(path_, system_failure(e.value()));
    }
    // From here on the save is finished, now or by the next one.
    e = journal_->writer.finish_copy();
  } else {
    overwritten_ = true;
    e = set_size(file, offset_);
    if (!e) e = sync(file);
  }
  // Writing took the set-user-ID and set-group-ID bits away.
  if (!e) e = restore_set_id_bits(file, old_mode_);
  if (e) fail_create(path_, system_failure(e.value()));
}

void output_file::commit_replaced() {
  const int dir = fd(dir_);
  // The writes took the set-user-ID and set-group-ID bits away from a user
  // without the privilege to keep them.
  std::error_code e = restore_set_id_bits(fd(temp_), old_mode_);
  if (!e) e = sync(fd(temp_));
  if (!e && !old_.valid()) {
    // A new file comes into being complete, and never over one that another
    // process created meanwhile.
    if (temp_name_.empty()) {
      e = link_temp(fd(temp_), dir, name_);
    } else if (!(e = rename_new(dir, temp_name_, name_))) {
      temp_name_.clear();
    }
  } else if (!e) {
    // The name must still be the file that the rule looked at.
    struct stat named;
    if (::fstatat(dir, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      e = last_error();
    } else if (named.st_ino != old_ino_ || named.st_dev != old_dev_) {
      e = error(EAGAIN);
    }
    for (int attempt = 0; !e && temp_name_.empty() && attempt < 100; ++attempt) {
      const std::filesystem::path name = temp_name(path_);
      if (!(e = link_temp(fd(temp_), dir, name)))
        temp_name_ = name;
      else if (has_errno(e, EEXIST))
        e.clear();
    }
    if (!e && sys::renameat(dir, temp_name_.c_str(), dir, name_.c_str()) != 0) e = last_error();
    if (!e) temp_name_.clear();
  }
  if (e) {
    drop_temp(dir, temp_, temp_name_);
    fail_create(path_, system_failure(e.value()));
  }
  committed_ = true;
  temp_.reset();
  old_.reset();
  // The new name itself made durable.
  if (const auto err = sync(dir)) fail_create(path_, system_failure(err.value()));
}

}  // namespace uhigh
