// SPDX-License-Identifier: MIT
// The crash simulator of crash_sim.h, on Linux: files known by their inode,
// folders by the path that /proc/self/fd gives for their descriptor.
#include "crash_sim.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "file_bytes.h"

namespace test::crash {

namespace fs = std::filesystem;

namespace {

// What a user extended attribute's name begins with.
constexpr std::string_view user = "user.";

bool user_xattr(std::string_view name) { return name.substr(0, user.size()) == user; }

// The list and each value are asked for twice, first with no buffer for the size, then for the
// bytes. A failure returns -1, which the clamp to 0 turns into nothing read, so a file system
// without such attributes gives an empty map.
std::map<std::string, std::string> xattrs_of(const fs::path& p) {
  std::map<std::string, std::string> v;
  std::string list(static_cast<std::size_t>(std::max<ssize_t>(::llistxattr(p.c_str(), nullptr, 0), 0)), '\0');
  const ssize_t n = list.empty() ? 0 : ::llistxattr(p.c_str(), list.data(), list.size());
  list.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  // Names lie end to end, each closed by a zero byte: for user.a and user.bc, at goes from 0 to 7
  // to 15. It moves on before the check below, so a skipped name does not stall the loop.
  for (std::size_t at = 0; at < list.size();) {
    const std::string name = list.c_str() + at;
    at += name.size() + 1;
    if (!user_xattr(name)) continue;
    std::string value(
        static_cast<std::size_t>(std::max<ssize_t>(::lgetxattr(p.c_str(), name.c_str(), nullptr, 0), 0)),
        '\0');
    const ssize_t got = ::lgetxattr(p.c_str(), name.c_str(), value.data(), value.size());
    value.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    v[name] = value;
  }
  return v;
}

// The inode stays the same through renames, further links and removal of the name while the
// descriptor is open, so it identifies the file where a path could not.
std::uint64_t inode_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error("fstat of a recorded descriptor failed");
  return st.st_ino;
}

bool is_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path path_of(int fd) {
  if (fd == AT_FDCWD) return fs::current_path();
  std::error_code e;
  // A failed read gives an empty path instead of throwing, and that equals no recorded folder.
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), e);
}

fs::path resolve(int dir, const char* name) {
  const fs::path n(name);
  return n.is_absolute() ? n : path_of(dir) / n;
}

}  // namespace

image snapshot(const fs::path& folder) {
  image im;
  for (const auto& e : fs::directory_iterator(folder)) {
    struct stat st {};
    // lstat does not follow a symbolic link, so links are passed over along with subfolders.
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    im.names[e.path().filename()] = st.st_ino;
    if (im.files.count(st.st_ino) != 0) continue;
    im.files[st.st_ino] = {read_file(e.path()), xattrs_of(e.path())};
  }
  return im;
}

void set_xattrs(const fs::path& p, const file& f) {
  for (const auto& [x, v] : f.xattrs) {
    if (::lsetxattr(p.c_str(), x.c_str(), v.data(), v.size(), 0) != 0)
      throw std::runtime_error("cannot set " + x + " on " + p.string());
  }
}

// canonical resolves links, as /proc/self/fd does, so that later paths can be compared with
// folder_ directly; it throws if the folder does not exist.
recorder::recorder(const fs::path& folder) : folder_(fs::canonical(folder)) {
  // The destructor does not run after a throw here, so the recorder already at work stays
  // registered.
  if (uhigh::sys::record != nullptr) throw std::logic_error("one recorder at a time");
  r_.start = snapshot(folder_);
  names_ = r_.start.names;
  for (const auto& f : r_.start.files) known_[f.first] = true;
  // Registered last: after() may be called from now on and reads names_ and known_, which must
  // match the start by then.
  uhigh::sys::record = this;
}

recorder::~recorder() {
  // After take() another recorder may have registered, and clearing the pointer would cut it off.
  if (on_) uhigh::sys::record = nullptr;
}

recording recorder::take() {
  if (on_) uhigh::sys::record = nullptr;
  on_ = false;
  return std::move(r_);
}

void recorder::after(const op& o) {
  const std::string_view fn = o.fn;
  // The index that this call's text gets at the end. Each early return comes before the first add,
  // or the steps would carry the index of the next call's text.
  const std::size_t call = r_.calls.size();
  std::string what(fn);
  const auto add = [&](step s) {
    s.call = call;
    r_.steps.push_back(std::move(s));
  };
  const auto ours = [&](int fd) { return known_.count(inode_of(fd)) != 0; };
  const auto here = [&](const fs::path& p) { return p.parent_path() == folder_; };

  if (fn == "openat" || fn == "open" || fn == "openat2") {
    const fs::path p = resolve(o.dir, o.name);
    const std::uint64_t id = inode_of(o.fd);
    // O_TMPFILE contains the bit of O_DIRECTORY, so the whole mask is compared, not tested for any
    // one bit. Such a file becomes known without a name; linkat may give it one.
    if ((o.flags & O_TMPFILE) == O_TMPFILE) {
      if (path_of(o.dir) != folder_ || o.name != std::string_view(".")) return;
      known_[id] = true;
    } else if ((o.flags & O_CREAT) != 0 && here(p) && names_.count(p.filename()) == 0) {
      // O_CREAT does not tell whether the file was there before; its absence from names_ does.
      known_[id] = true;
      names_[p.filename()] = id;
      add({.what = step::name, .file = id, .key = p.filename()});
      what += " " + p.filename().string();
    } else if ((o.flags & O_TRUNC) == 0 || !ours(o.fd)) {
      // An open of what is there changes nothing.
      return;
    }
    if ((o.flags & O_TRUNC) != 0) add({.what = step::cut, .file = id, .at = 0});
  } else if (fn == "write" || fn == "pwrite" || fn == "copy_file_range") {
    if (!ours(o.fd) || o.len == 0) return;
    std::string bytes;
    std::int64_t at = o.at;
    // A negative at means the file's own offset was used, which has moved past the bytes by now:
    // at 5000 after a write of 1000, they began at 4000.
    if (at < 0) at = ::lseek(o.fd, 0, SEEK_CUR) - static_cast<std::int64_t>(o.len);
    if (fn == "copy_file_range") {
      // What the kernel copied, read back where it landed.
      bytes.resize(o.len);
      if (::pread(o.fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(o.len))
        throw std::runtime_error("cannot read back a copy");
    } else {
      bytes.assign(static_cast<const char*>(o.data), o.len);
    }
    const std::uint64_t id = inode_of(o.fd);
    // Splits the write at page borders of the file, not of the buffer. 5000 bytes at 4000 become
    // 96 bytes at 4000, 4096 at 4096 and 808 at 8192; from and to count from the start of the
    // buffer, hence the - at.
    for (std::uint64_t from = 0; from < bytes.size();) {
      const std::uint64_t pos = static_cast<std::uint64_t>(at) + from;
      const std::uint64_t to = std::min<std::uint64_t>(bytes.size(), (pos / page + 1) * page - at);
      add({.what = step::write, .file = id, .at = pos, .bytes = bytes.substr(from, to - from)});
      from = to;
    }
    what += " " + std::to_string(o.len) + " at " + std::to_string(at);
  } else if (fn == "ftruncate") {
    if (!ours(o.fd)) return;
    add({.what = step::cut, .file = inode_of(o.fd), .at = static_cast<std::uint64_t>(o.at)});
    what += " to " + std::to_string(o.at);
  } else if (fn == "fallocate") {
    // Room reserved within the size changes nothing that a reader sees.
    if (!ours(o.fd) || (o.flags & FALLOC_FL_KEEP_SIZE) != 0) return;
    // The end of the range, as a least size: a range of 4096 bytes at 4096 takes a smaller file to
    // 8192 and leaves one of 10000 as it is.
    add({.what = step::grow, .file = inode_of(o.fd), .at = static_cast<std::uint64_t>(o.at) + o.len});
  } else if (fn == "fsetxattr" || fn == "fremovexattr") {
    if (!ours(o.fd) || !user_xattr(o.name)) return;
    if (fn == "fsetxattr") {
      add({.what = step::set_xattr,
           .file = inode_of(o.fd),
           .bytes = std::string(static_cast<const char*>(o.data), o.len),
           .key = o.name});
    } else {
      add({.what = step::remove_xattr, .file = inode_of(o.fd), .key = o.name});
    }
    what += std::string(" ") + o.name;
  } else if (fn == "fdatasync") {
    if (!ours(o.fd) || is_folder(o.fd)) return;
    add({.what = step::sync_data, .file = inode_of(o.fd)});
  } else if (fn == "fsync") {
    // Asked before ours(), since known_ holds files only and would drop the folder.
    if (is_folder(o.fd)) {
      if (path_of(o.fd) != folder_) return;
      add({.what = step::sync_folder});
      what += " of the folder";
    } else {
      if (!ours(o.fd)) return;
      add({.what = step::sync_file, .file = inode_of(o.fd)});
    }
  } else if (fn == "renameat" || fn == "renameat2" || fn == "linkat") {
    const fs::path from = resolve(o.dir, o.name), to = resolve(o.to_dir, o.to);
    if (!here(to)) return;
    struct stat st {};
    // The call is already done, so the old name may be gone; the inode is read at the new one.
    if (::lstat(to.c_str(), &st) != 0) throw std::runtime_error("a new name is gone: " + to.string());
    const std::string key = to.filename();
    if (fn == "linkat") {
      add({.what = step::name, .file = st.st_ino, .key = key});
    } else {
      // An empty string marks a file that came from another folder.
      const std::string old = here(from) ? from.filename().string() : std::string();
      add({.what = step::rename, .file = st.st_ino, .key = key, .from = old});
      names_.erase(old);
      what += " " + old + " to";
    }
    names_[key] = st.st_ino;
    what += " " + key;
  } else if (fn == "unlinkat") {
    const fs::path p = resolve(o.dir, o.name);
    const auto n = names_.find(p.filename());
    // The name can no longer be looked up on the disk, so names_ supplies the file's number.
    if (!here(p) || n == names_.end()) return;
    add({.what = step::unname, .file = n->second, .key = n->first});
    what += " " + n->first;
    names_.erase(n);
  } else {
    // Reads and looks, locks, closes and a descriptor's own flags change
    // nothing on the disk. Owners, modes and the file flags (chattr) change
    // nothing that a load reads back; the flags that a save copies are
    // none that a power cut would respect less (a file's sync flag only
    // makes more durable than assumed here). A write-out that a save starts
    // (sync_file_range) waits for nothing and makes neither the size nor
    // the names durable. Any other call, of whatever kind, would go
    // unreplayed: the recording says so.
    constexpr std::string_view unchanging[] = {"read",
                                               "pread",
                                               "poll",
                                               "stat",
                                               "fstat",
                                               "fstatat",
                                               "faccessat",
                                               "statx",
                                               "fcntl",
                                               "close",
                                               "flock",
                                               "fchown",
                                               "fchmod",
                                               "fgetxattr",
                                               "getxattr",
                                               "flistxattr",
                                               "FS_IOC_GETFLAGS",
                                               "FS_IOC_SETFLAGS",
                                               "sync_file_range",
                                               "readlinkat",
                                               "fstatvfs"};
    // This branch added no step, so it can leave calls as it is; the next call takes the same
    // index.
    if (std::find(std::begin(unchanging), std::end(unchanging), fn) == std::end(unchanging))
      r_.unknown.push_back(what);
    return;
  }
  // Comes after all the steps, at the index they carry. An open that only makes a nameless file
  // gets an entry here without any step.
  r_.calls.push_back(what);
}

}  // namespace test::crash
