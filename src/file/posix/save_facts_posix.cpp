// SPDX-License-Identifier: MIT
// The first step of a save on POSIX systems (save_posix.h): its folder and
// its target opened once, and the facts that the rule (save_rule.h) decides
// from read from them.
//
// Every name is taken relative to the target's folder, opened first, so that
// a path as long as the system allows still has room for a temporary name.
// The target is opened with O_NOFOLLOW; a link is opened through only where
// the rule follows it, and is checked to be the same link once the save
// ends, so nothing can be swapped in between. The facts come from the
// descriptor that the save then writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "file/file_temp.h"
#include "file/posix/journal_posix.h"
#include "file/posix/posix_io.h"
#include "file/posix/save_posix.h"
#include "file/posix/sys_seam.h"

namespace uhigh::posix {

namespace {

// The flags of the target's open: never truncating, and a FIFO without a
// reader fails at once instead of waiting for one.
constexpr int target_flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

void check_name(const std::filesystem::path& path) {
  if (has_nul(path)) fail_create(path, own::nul_in_path());
  if (path.empty()) fail_create(path, system_failure(ENOENT));
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    struct stat st;
    if (sys::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail_create(path, own::folder());
    fail_create(path, system_failure(EISDIR));
  }
}

}  // namespace

[[noreturn]] void open_failed(const save_target& t, int err) {
  struct stat named;
  if (err == EISDIR) fail_create(t.path, own::folder());
  if (err == ENXIO && sys::fstatat(fd(t.folder), t.name.c_str(), &named, 0) == 0) {
    if (S_ISSOCK(named.st_mode)) fail_create(t.path, own::socket());
    if (S_ISFIFO(named.st_mode)) fail_create(t.path, own::no_reader());
  }
  fail_create(t.path, system_failure(err));
}

namespace {

void open_folder(save_target& t) {
  t.folder = file_handle(open_following_safe_links(AT_FDCWD, temp::folder_of(t.path).c_str(),
                                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!t.folder.valid() || sys::fstat(fd(t.folder), &t.folder_st) != 0)
    fail_create(t.path, system_failure(errno));
  t.facts.folder_shared = shared(t.folder_st, t.euid);
  t.facts.folder_sticky_shared = (t.folder_st.st_mode & S_ISVTX) != 0 && (t.folder_st.st_mode & S_IWOTH) != 0;
}

// A link where the target was (link_st, as looked at, if it was): its
// facts, and what it points to opened where the rule follows it.
void open_through_link(save_target& t, std::optional<struct stat> link_st) {
  if (!link_st) {
    link_st.emplace();
    if (sys::fstatat(fd(t.folder), t.name.c_str(), &*link_st, AT_SYMLINK_NOFOLLOW) != 0)
      open_failed(t, ELOOP);
  }
  if (!S_ISLNK(link_st->st_mode)) open_failed(t, ELOOP);
  t.link = *link_st;
  t.facts.link = true;
  t.facts.link_trusted = link_st->st_uid == t.euid || link_st->st_uid == t.folder_st.st_uid;
  t.facts.target = save::kind::regular;  // until it is opened
  if (!save::follows_link(t.facts)) return;
  t.file = file_handle(open_following_safe_links(fd(t.folder), t.name.c_str(), target_flags));
  if (t.file.valid()) {
    check_link_unchanged(t);
    return;
  }
  if (errno != ENOENT) open_failed(t, errno);
  // A link to nothing: what it points to is made by the way's first step,
  // which writes into the folder that holds the link.
  t.facts.target = save::kind::missing;
  t.facts.journal_possible = can_carry_mark(fd(t.folder));
}

// After an open of the name: a link that came there meanwhile is taken as
// one, a name gone meanwhile goes the new file's way, and any other failure
// is the save's.
void opened(save_target& t) {
  if (t.file.valid()) return;
  if (errno == ELOOP) return open_through_link(t, std::nullopt);
  if (errno != ENOENT) open_failed(t, errno);
}

// What the name gives, as it is: never through a link that we have not
// looked at. The name is looked at first, without following it. A regular
// file is opened for reading and writing at once, so that the journal can
// read its content back (an open for reading too does nothing more to a
// regular file than one for writing); where we may not read it, for
// writing only. Anything else is opened for writing only, as the stream way
// writes it, so that a FIFO without a reader fails at once and nothing
// else is opened in a way that it is never written. The descriptor's own
// look (opened_file_facts) proves the kind: a name that changed kind in
// between is looked at again.
void open_target(save_target& t) {
  struct stat named;
  if (sys::fstatat(fd(t.folder), t.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing there, the new file's way; one that another process creates
    // meanwhile is never replaced by it.
    if (errno != ENOENT) open_failed(t, errno);
    return;
  }
  if (S_ISLNK(named.st_mode)) return open_through_link(t, named);
  if (S_ISREG(named.st_mode)) {
    t.file = file_handle(
        sys::openat(fd(t.folder), t.name.c_str(), O_RDWR | (target_flags & ~O_WRONLY) | O_NOFOLLOW));
    t.readable = t.file.valid();
    t.read_refused = !t.file.valid() && (errno == EACCES || errno == EPERM);
    if (t.readable || !t.read_refused) return opened(t);
  }
  t.file = file_handle(sys::openat(fd(t.folder), t.name.c_str(), target_flags | O_NOFOLLOW));
  opened(t);
}

// The file open for reading and writing, the same file opened again through
// its descriptor: the journal reads its content back. Where we may not read
// it, it stays open for writing only.
void open_for_reading_too(save_target& t) {
#ifdef __linux__
  const std::string self = "/proc/self/fd/" + std::to_string(fd(t.file));
  file_handle rw(sys::openat(AT_FDCWD, self.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!rw.valid()) {
    // Not a fact about the file: a fault.
    if (errno != EACCES && errno != EPERM && errno != ENOENT) fail_create(t.path, system_failure(errno));
    return;
  }
  struct stat again;
  if (sys::fstat(fd(rw), &again) != 0) fail_create(t.path, system_failure(errno));
  if (again.st_ino != t.st.st_ino || again.st_dev != t.st.st_dev) return;
  t.file = std::move(rw);
  t.readable = true;
#else
  (void)t;
#endif
}

// Whether the held file (t.st) is still the one that the path names, and
// has a name at all: another save may have replaced it between our open and
// our lock, and the facts of a file that no name reaches are no one's. A
// file of one link goes the replacing way, which proves the name again
// right before its rename and fails there; the look is for a file that the
// rule would send in place for its link count.
bool still_named(const save_target& t) {
  if (t.st.st_nlink == 0) return false;
  if (t.st.st_nlink == 1) return true;
  struct stat named;
  if (sys::fstatat(fd(t.folder), t.name.c_str(), &named, t.link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  return named.st_dev == t.st.st_dev && named.st_ino == t.st.st_ino;
}

// The facts of a regular file, held, as an interrupted save left it
// finished or undone; false where the file held is no longer the one that
// the path names.
bool regular_file_facts(save_target& t) {
  if (!t.readable && !t.read_refused) open_for_reading_too(t);
  if (const auto err = hold(fd(t.file), true, t.st)) fail_create(t.path, reason_for(err));
  mark_seen seen;
  if (const auto e = complete_interrupted_save(fd(t.file), true, &seen))
    fail_create(t.path, system_failure(e.value()));
  // The file as the lock and the finished save left it, and whether it is
  // mounted on its own, in one look.
  bool own_mount = false;
  if (const auto e = look_at_held(fd(t.file), t.folder_st, t.st, own_mount))
    fail_create(t.path, system_failure(e.value()));
  if (!still_named(t)) return false;
  // Capabilities act only when a file is run: only an executable's are
  // looked for.
  if ((t.st.st_mode & 0111) != 0) t.capability = capability_of(fd(t.file));
  const uid_t me = t.euid;
  const bool root = me == 0;
  save::facts& f = t.facts;
  f.links = t.st.st_nlink;
  f.owner_kept = root || (t.st.st_uid == me && group_ours(t.st.st_gid));
  f.mode_kept = root || t.st.st_uid == me;
  t.flags = flags_of(fd(t.file));
  f.flags_fixed = fixed_flags(t.flags);
  f.own_mount = own_mount;
  f.folder_writable = sys::faccessat(fd(t.folder), ".", W_OK | X_OK, AT_EACCESS) == 0;
  f.rename_allowed =
      root || (t.folder_st.st_mode & S_ISVTX) == 0 || t.st.st_uid == me || t.folder_st.st_uid == me;
  f.journal_possible = t.readable && seen.can_carry;
  return true;
}

// What the opened target is; a pipe or a device is held as it is. False as
// regular_file_facts.
bool opened_file_facts(save_target& t) {
  if (sys::fstat(fd(t.file), &t.st) != 0) fail_create(t.path, system_failure(errno));
  if (S_ISREG(t.st.st_mode)) {
    t.facts.target = save::kind::regular;
    return regular_file_facts(t);
  }
  // Opened as a regular file, which it no longer was.
  if (t.readable) return false;
  t.facts.target = S_ISFIFO(t.st.st_mode) ? save::kind::fifo : save::kind::device;
  if (const auto err = hold(fd(t.file), true, t.st); err && !no_locks(err))
    fail_create(t.path, reason_for(err));
  return true;
}

// How often the facts are gathered again where the file was replaced
// between our open and our lock, before the save gives up as "in use".
constexpr int gather_attempts = 8;

}  // namespace

void check_link_unchanged(const save_target& t) {
  struct stat again;
  if (sys::fstatat(fd(t.folder), t.name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      again.st_ino != t.link->st_ino || again.st_dev != t.link->st_dev) {
    fail_create(t.path, system_failure(ELOOP));
  }
}

save_target gather(const std::filesystem::path& path, std::uint64_t size) {
  check_name(path);
  for (int attempt = 1;; ++attempt) {
    save_target t;
    t.path = path;
    t.name = path.filename();
    t.size = size;
    t.euid = ::geteuid();
    open_folder(t);
    remove_leftover(fd(t.folder), t.name, t.euid);
    open_target(t);
    if (!t.file.valid() || opened_file_facts(t)) return t;
    if (attempt == gather_attempts) fail_create(t.path, own::in_use());
  }
}

}  // namespace uhigh::posix
