// SPDX-License-Identifier: MIT
// What a replacing file copies from the file it replaces (owner, group,
// mode, extended attributes, flags), and the facts about a file's metadata
// that the rule weighs (save_posix.h).
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "file/posix/posix_io.h"
#include "file/posix/save_posix.h"
#include "file/posix/sys_seam.h"

namespace uhigh::posix {

namespace {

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

// The old file's flags, read for the facts: the copy reads them no more.
std::error_code copy_flags(int from_flags, int to) {
  const int want = from_flags & copied_flags;
  int have = 0;
  if (sys::ioctl_flags(to, FS_IOC_GETFLAGS, &have) != 0) return want == 0 ? std::error_code() : last_error();
  if ((have & copied_flags) == want) return {};
  int flags = (have & ~copied_flags) | want;
  return sys::ioctl_flags(to, FS_IOC_SETFLAGS, &flags) == 0 ? std::error_code() : last_error();
}

#else
std::error_code copy_xattrs(int, int) { return {}; }
std::error_code copy_flags(int, int) { return {}; }
#endif

// One thing copied: a fault is an error, a fact (it cannot be copied) makes
// the new file not the old one's equal.
std::error_code copied(std::error_code e, bool& equal) {
  if (!e) return {};
  if (!not_copyable(e)) return e;
  equal = false;
  return {};
}

[[maybe_unused]] constexpr const char* capability_name = "security.capability";

}  // namespace

#ifdef __linux__
std::optional<std::string> capability_of(int fd) {
  std::string value(64, '\0');
  const ssize_t n = sys::fgetxattr(fd, capability_name, value.data(), value.size());
  if (n < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(n));
  return value;
}

std::error_code give_back_capability(int fd, const std::optional<std::string>& cap) {
  if (!cap || capability_of(fd) == cap) return {};
  return result_of(sys::fsetxattr(fd, capability_name, cap->data(), cap->size(), 0));
}
#else
std::optional<std::string> capability_of(int) { return std::nullopt; }
std::error_code give_back_capability(int, const std::optional<std::string>&) { return {}; }
#endif

void refuse_losing_set_group_id(const save_target& t) {
  if (t.new_file() || (t.st.st_mode & S_ISGID) == 0 || t.euid == 0 || group_ours(t.st.st_gid)) return;
  fail_create(t.path, system_failure(EPERM));
}

#ifdef __linux__
int flags_of(int fd) {
  int flags = 0;
  return sys::ioctl_flags(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}
bool fixed_flags(int flags) { return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0; }
#else
int flags_of(int) { return 0; }
bool fixed_flags(int) { return false; }
#endif

// One statx gives both where the kernel has it and fills in every field
// that the save reads; otherwise an fstat, and a file on another device than
// its folder is taken as mounted on its own.
std::error_code look_at_held(int fd, const struct stat& dir, struct stat& st, bool& own_mount) {
#ifdef __linux__
  constexpr unsigned wanted =
      STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE | STATX_BLOCKS;
  struct statx sx {};
  if (sys::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 && (sx.stx_mask & wanted) == wanted) {
    st = {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    own_mount = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
                    ? (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                    : st.st_dev != dir.st_dev;
    return {};
  }
#endif
  if (sys::fstat(fd, &st) != 0) return last_error();
  own_mount = st.st_dev != dir.st_dev;
  return {};
}

bool group_ours(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
  const int got = n > 0 ? ::getgroups(n, groups.data()) : 0;
  return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) !=
         groups.begin() + std::max(got, 0);
}

bool shared(const struct stat& dir, uid_t me) {
  return (dir.st_mode & (S_IWOTH | S_IWGRP)) != 0 || dir.st_uid != me;
}

std::error_code copy_to_temp(const save_target& t, int temp, bool& equal) {
  const int old = fd(t.file);
  const struct stat& st = t.st;
  equal = true;
  // The mode, the attributes and the flags, and then one look at what the
  // temporary file has. A new file is most often ours as the old one is;
  // where its owner or group is not the old one's, it gets them, which
  // takes set-ID bits and capabilities away, and then the rest once more.
  struct stat now {};
  const auto rest = [&] {
    std::error_code e = copied(result_of(sys::fchmod(temp, st.st_mode & 07777)), equal);
    if (!e && equal) e = copied(copy_xattrs(old, temp), equal);
    if (!e && equal) e = copied(copy_flags(t.flags, temp), equal);
    if (!e && equal && sys::fstat(temp, &now) != 0) e = last_error();
    return e;
  };
  std::error_code e = rest();
  if (!e && equal && (now.st_uid != st.st_uid || now.st_gid != st.st_gid)) {
    e = copied(result_of(sys::fchown(temp, st.st_uid, st.st_gid)), equal);
    if (!e && equal) e = rest();
  }
  if (e || !equal) return e;
  // A mode bit that we may not set (set-group-ID for a group not ours) is
  // dropped without an error.
  equal = (now.st_mode & 07777) == (st.st_mode & 07777) && now.st_uid == st.st_uid && now.st_gid == st.st_gid;
  return {};
}

}  // namespace uhigh::posix
