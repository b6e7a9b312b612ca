// SPDX-License-Identifier: MIT
// Saving on POSIX systems: the file replaced through a temporary one where
// that loses nothing, overwritten in place everywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/falloc.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file_error.h"
#include "platform/file_stream.h"
#include "platform/file_temp.h"
#include "platform/memory.h"

#include "platform/posix_io.h"

namespace uhigh {

using namespace posix;

// ---------------------------------------------------------------------------
// Saving.
//
// A save replaces the file through a temporary one, and a rename, only where
// the rename loses nothing: when the path does not exist yet, or names a
// regular file itself (not a symbolic link) with one link, whose owner and
// group the new file has or can be given, whose extended attributes (its ACL
// among them) can be copied, in a folder that lets us create and rename.
// Everything else is overwritten in place under the lock, after room for the
// new content has been reserved: a link is followed by the kernel and what
// it points to is written, a device or a pipe is only written, a hard link
// keeps sharing its content, a file keeps its owner, group and attributes,
// and a folder that we may not write is no hindrance.
//
// The temporary file is, where the file system has them, an O_TMPFILE that
// has no name until it is complete; otherwise a hidden file beside the target
// (platform/file_temp.h). Either is held under the lock while it is written,
// so that a later save can tell leftovers of killed ones, which nobody holds,
// and remove them.

namespace {

using temp::folder_of;

std::filesystem::path temp_name(const std::filesystem::path& target) {
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return temp::name(target, now ^ (static_cast<std::uint64_t>(::getpid()) << 40));
}

// Removes the temporary files of earlier saves of target that no process
// holds any more: those of saves that were killed.
void remove_leftovers(const std::filesystem::path& target) {
  const std::string prefix = temp::prefix(target);
  DIR* d = ::opendir(folder_of(target).c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    if (!temp::is_name(e->d_name, prefix)) continue;
    const file_handle f(
        ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held, named;
    if (!f.valid() || ::fstat(fd(f), &held) != 0 || !S_ISREG(held.st_mode) || lock(fd(f)) != 0) continue;
    // Still the file that we hold under that name.
    if (::fstatat(::dirfd(d), e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

// A temporary file in target's folder, held, with the mode that creating
// target itself would give it. name is empty for an O_TMPFILE. Returns 0 or
// the errno.
int make_temp(const std::filesystem::path& target, file_handle& temp, std::filesystem::path& name) {
#ifdef O_TMPFILE
  temp = file_handle(::open(folder_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (temp.valid()) {
    name.clear();
    return lock(fd(temp));
  }
  // Only a file system without O_TMPFILE takes the named way.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temp_name(target);
    temp = file_handle(::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOCTTY | O_CLOEXEC, 0666));
    if (!temp.valid()) {
      if (errno == EEXIST) continue;
      name.clear();
      return errno;
    }
    // Another save's clean-up may have taken the new file for a leftover
    // before we held it: then it is gone, or going, and we take another.
    struct stat st;
    if (lock(fd(temp)) == 0 && ::fstat(fd(temp), &st) == 0 && st.st_nlink > 0) return 0;
    temp.reset();
  }
  name.clear();
  return EEXIST;
}

void drop_temp(file_handle& temp, std::filesystem::path& name) {
  temp.reset();
  if (!name.empty()) ::unlink(name.c_str());
  name.clear();
}

#ifdef __linux__
// The names of a file's extended attributes; false where they cannot be
// listed. A file system without them has none.
bool xattr_names(int fd, std::vector<std::string>& names) {
  names.clear();
  ssize_t n = ::flistxattr(fd, nullptr, 0);
  if (n < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;
  std::string list(static_cast<std::size_t>(n), '\0');
  if (n > 0 && (n = ::flistxattr(fd, list.data(), list.size())) < 0) return false;
  list.resize(static_cast<std::size_t>(n));
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return true;
}

// Gives to the extended attributes, and so the ACL, that from has.
bool copy_xattrs(int from, int to) {
  std::vector<std::string> old_names, new_names;
  if (!xattr_names(from, old_names) || !xattr_names(to, new_names)) return false;
  for (const std::string& name : new_names) {
    if (std::find(old_names.begin(), old_names.end(), name) == old_names.end() &&
        ::fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : old_names) {
    const ssize_t n = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (n < 0) return false;
    std::string value(static_cast<std::size_t>(n), '\0');
    const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
      return false;
  }
  return true;
}
#else
bool copy_xattrs(int, int) { return true; }
#endif

// Makes temp a file that can take the place of old (st) losing nothing: the
// same owner, group, mode and extended attributes.
bool same_as_old(int old, const struct stat& st, int temp) {
  struct stat t;
  if (::fstat(temp, &t) != 0) return false;
  if ((t.st_uid != st.st_uid || t.st_gid != st.st_gid) && ::fchown(temp, st.st_uid, st.st_gid) != 0)
    return false;
  if (::fchmod(temp, st.st_mode & 07777) != 0 || !copy_xattrs(old, temp)) return false;
  // A mode bit that we may not set (set-group-ID for a group not ours) is
  // dropped without an error.
  return ::fstat(temp, &t) == 0 && (t.st_mode & 07777) == (st.st_mode & 07777) && t.st_uid == st.st_uid &&
         t.st_gid == st.st_gid;
}

// Reserves room for size bytes, so that a full disk fails before any byte of
// the old content changes. Where the file system cannot reserve, writing
// goes ahead without.
int reserve(int fd, std::uint64_t size) {
  if (size == 0) return 0;
#ifdef __linux__
  int r;
  do r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? 0 : errno;
#else
  (void)fd;
  return 0;
#endif
}

}  // namespace

output_file::output_file(const std::filesystem::path& path, std::uint64_t size) : path_(path) {
  if (has_nul(path)) fail_create(path, own::nul_in_path());
  if (path.empty()) fail_create(path, system_failure(ENOENT));
  remove_leftovers(path);

  struct stat named;
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno != ENOENT) fail_create(path, system_failure(errno));
    // A new file: replaced, so to speak, from nothing.
    if (const int err = make_temp(path, temp_, temp_name_); err != 0) fail_create(path, system_failure(err));
    return;
  }
  if (S_ISDIR(named.st_mode)) fail_create(path, own::folder());
  if (S_ISSOCK(named.st_mode)) fail_create(path, own::socket());

  // What the path names, as it is: through a link, without truncating it,
  // and a FIFO without a reader fails at once instead of waiting for one. A
  // dangling link gets what it points to created.
  const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (S_ISLNK(named.st_mode) ? O_CREAT : 0);
  old_ = file_handle(::open(path.c_str(), flags, 0666));
  if (!old_.valid()) {
    const int err = errno;
    // A FIFO, or a link to one, with no process reading it.
    struct stat target;
    if (err == ENXIO && ::stat(path.c_str(), &target) == 0 && S_ISFIFO(target.st_mode)) {
      fail_create(path, own::no_reader());
    }
    fail_create(path, err == EISDIR ? own::folder() : system_failure(err));
  }
  struct stat st;
  if (::fstat(fd(old_), &st) != 0) fail_create(path, system_failure(errno));
  if (const auto refused = S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode) ? refusal(st.st_mode) : nullptr) {
    fail_create(path, refused());
  }
  stream_ = !S_ISREG(st.st_mode);
  if (const int err = lock(fd(old_)); err != 0 && !(stream_ && no_locks(err)))
    fail_create(path, reason_for(err));
  if (const int err = set_blocking(fd(old_)); err != 0) fail_create(path, system_failure(err));

  // Replaced where that loses nothing (see above), else in place.
  const bool plain =
      S_ISREG(named.st_mode) && named.st_ino == st.st_ino && named.st_dev == st.st_dev && st.st_nlink == 1;
  if (plain && make_temp(path, temp_, temp_name_) == 0 && same_as_old(fd(old_), st, fd(temp_))) return;
  drop_temp(temp_, temp_name_);
  if (!stream_) {
    if (const int err = reserve(fd(old_), size); err != 0) fail_create(path, system_failure(err));
  }
}

output_file::~output_file() {
  if (!committed_) drop_temp(temp_, temp_name_);
}

void output_file::write(std::span<const char> buf) {
  const file_handle& to = temp_.valid() ? temp_ : old_;
  const int err = write_fully(fd(to), buf, stream_ ? -1 : static_cast<off_t>(offset_));
  if (err != 0) fail_create(path_, system_failure(err));
  offset_ += buf.size();
}

namespace {

// Links an O_TMPFILE under name.
int link_temp(int fd, const std::filesystem::path& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // Without the privilege that AT_EMPTY_PATH needs, through its /proc name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Renames without replacing; where the file system cannot tell, a link.
int rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// A rename that the folder or the mount refuses, where writing in place
// still works: a sticky folder, a file mounted on its own.
bool rename_refused(int err) { return err == EPERM || err == EACCES || err == EBUSY || err == EXDEV; }

}  // namespace

void output_file::commit() {
  if (!temp_.valid()) {
    // In place: cut what is left of the old content, then make it durable. A
    // device or a pipe is only written.
    if (!stream_) {
      int err = ::ftruncate(fd(old_), static_cast<off_t>(offset_)) != 0 ? errno : 0;
      if (err == 0 && ::fsync(fd(old_)) != 0) err = errno;
      if (err != 0) fail_create(path_, system_failure(err));
    }
    committed_ = true;
    old_.reset();
    return;
  }

  if (::fsync(fd(temp_)) != 0) fail_create(path_, system_failure(errno));
  int err = 0;
  if (!old_.valid()) {
    // A new file comes into being complete, and never over one that another
    // process created meanwhile.
    if (temp_name_.empty()) {
      err = link_temp(fd(temp_), path_);
    } else if ((err = rename_new(temp_name_, path_)) == 0) {
      temp_name_.clear();
    }
  } else {
    for (int attempt = 0; temp_name_.empty() && attempt < 100; ++attempt) {
      const std::filesystem::path name = temp_name(path_);
      if ((err = link_temp(fd(temp_), name)) == 0)
        temp_name_ = name;
      else if (err != EEXIST)
        break;
    }
    if (!temp_name_.empty()) {
      err = ::rename(temp_name_.c_str(), path_.c_str()) == 0 ? 0 : errno;
      if (err == 0) temp_name_.clear();
    }
    if (err != 0 && rename_refused(err)) {
      // Refused after all: write the content in place instead.
      if ((err = reserve(fd(old_), offset_)) == 0) {
        std::vector<char> block(std::size_t{1} << 20);
        for (off_t at = 0; err == 0 && static_cast<std::uint64_t>(at) < offset_;) {
          const ssize_t n = ::pread(fd(temp_), block.data(), block.size(), at);
          if (n <= 0)
            err = n < 0 ? errno : EIO;
          else if ((err = write_fully(fd(old_), {block.data(), static_cast<std::size_t>(n)}, at)) == 0)
            at += n;
        }
      }
      if (err == 0 && ::ftruncate(fd(old_), static_cast<off_t>(offset_)) != 0) err = errno;
      if (err == 0 && ::fsync(fd(old_)) != 0) err = errno;
      if (err == 0) {
        drop_temp(temp_, temp_name_);
        committed_ = true;
        old_.reset();
        return;
      }
    }
  }
  if (err != 0) fail_create(path_, system_failure(err));
  committed_ = true;
  // Make the new name itself durable; the content already is, so a failure
  // here loses nothing that a reader could see.
  if (const file_handle dir(::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir.valid()) {
    ::fsync(fd(dir));
  }
  // The new file stays held until here, through temp_.
  temp_.reset();
  old_.reset();
}

}  // namespace uhigh
