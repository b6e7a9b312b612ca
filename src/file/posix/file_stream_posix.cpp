// SPDX-License-Identifier: MIT
// File streams on POSIX systems: what reading and saving share. Reading is in
// file_input_posix.cpp, saving in file_output_posix.cpp, the lock in
// file_lock_posix.cpp.
#include <fcntl.h>
#include <limits.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/posix/posix_io.h"

namespace uhigh {

std::string system_reason(int err) { return detail::trim_reason(std::strerror(err)); }

int file_handle::reset() {
  if (!valid()) return 0;
  // Not retried on EINTR: the descriptor is released either way.
  const int fd = static_cast<int>(h_);
  h_ = -1;
  return posix::close_descriptor(fd);
}

namespace posix {

namespace {

sigset_t pending() {
  sigset_t s;
  sigemptyset(&s);
  ::sigpending(&s);
  return s;
}

// Takes a pending signal back without running its action.
void take_back(int sig) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  const timespec now{0, 0};
  again_on_eintr([&] { return ::sigtimedwait(&s, nullptr, &now); });
}

}  // namespace

signals_held::signals_held() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGXFSZ);
  sigaddset(&held, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &held, &old_mask_);
  // Only a signal that the caller held back can be pending here: one that
  // was not would have run its action before the block took effect (one
  // sent at this very moment is as one sent during the save). So the look
  // is made only where the caller holds one of them.
  if (sigismember(&old_mask_, SIGXFSZ) == 1 || sigismember(&old_mask_, SIGPIPE) == 1) {
    const sigset_t before = pending();
    xfsz_pending_ = sigismember(&before, SIGXFSZ) == 1;
    pipe_pending_ = sigismember(&before, SIGPIPE) == 1;
  }
}

signals_held::~signals_held() {
  // One look at both.
  const sigset_t now = pending();
  if (!xfsz_pending_ && sigismember(&now, SIGXFSZ) == 1) take_back(SIGXFSZ);
  if (!pipe_pending_ && sigismember(&now, SIGPIPE) == 1) take_back(SIGPIPE);
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

// ---------------------------------------------------------------------------
// Paths: a walk of our own, one component at a time, so that every link on
// the way is judged before it is followed.

bool follows_link(const struct stat& folder, uid_t link_owner) {
  const bool sticky_shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !sticky_shared || link_owner == ::geteuid() || link_owner == folder.st_uid;
}

namespace {

// As the kernel counts them.
constexpr int max_links = 40;

#ifdef O_PATH
// A component looked at, not opened: a folder, or a link itself.
constexpr int look = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int look = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Puts the components of path in front of rest; a path that ends with a
// slash names a folder, which its last component "." keeps.
void push_front(std::deque<std::string>& rest, std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (const std::string_view part = path.substr(at, end - at); !part.empty() && part != ".")
      parts.emplace_back(part);
    at = end + 1;
  }
  if (!path.empty() && path.back() == '/') parts.emplace_back(".");
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

int fail_with(int err) {
  errno = err;
  return -1;
}

// Where a walk stands: the folder reached so far, always open, so that its
// owner and mode can be looked at; the components still to go; the links
// followed on the way.
struct walk {
  file_handle here;
  std::deque<std::string> rest;
  int links = 0;
};

#ifdef __linux__
// Whether the walk of our own is needed after openat2 failed with err: the
// path has a link (ELOOP), or the kernel has no openat2 or a filter forbids
// it.
bool walk_needed(int err) { return err == ELOOP || err == ENOSYS || err == EPERM; }
#endif

// Starts the walk at "/" for an absolute path, else at dir; false, with
// errno, where that folder cannot be opened.
bool start(walk& w, int dir, std::string_view path) {
  const bool absolute = path.front() == '/';
  w.here = file_handle(sys::openat(absolute ? AT_FDCWD : dir, absolute ? "/" : ".", O_DIRECTORY | look));
  push_front(w.rest, path);
  return w.here.valid();
}

std::string take_next(walk& w) {
  std::string name = std::move(w.rest.front());
  w.rest.pop_front();
  return name;
}

// Steps into the folder name; false, with errno, where it is none (ENOTDIR
// for a link, too, which is not followed here).
bool enter(walk& w, const std::string& name) {
  file_handle folder(sys::openat(fd(w.here), name.c_str(), O_DIRECTORY | look));
  if (!folder.valid()) return false;
  w.here = std::move(folder);
  return true;
}

// Whether a failed open of a component, with err, may have met a link: the
// last one refused to follow it (ELOOP), or a folder was needed (ENOTDIR).
bool may_be_link(int err) { return err == ELOOP || err == ENOTDIR; }

// 0, or the error with which the walk may not follow a link of this owner
// in the folder it stands in: EACCES where protected_symlinks would refuse
// it, ELOOP past the kernel's count.
int judge(walk& w, uid_t link_owner) {
  struct stat folder;
  if (sys::fstat(fd(w.here), &folder) != 0) return errno;
  if (!follows_link(folder, link_owner)) return EACCES;
  if (++w.links > max_links) return ELOOP;
  return 0;
}

// Reads the target of the link name, open as link, into target; -1, with
// errno, where it cannot be read or is empty or too long.
int read_target(const walk& w, const file_handle& link, const std::string& name, std::string& target) {
  target.assign(PATH_MAX, '\0');
#ifdef O_PATH
  (void)w;
  (void)name;
  const ssize_t n = sys::readlinkat(fd(link), "", target.data(), target.size());
#else
  (void)link;
  const ssize_t n = sys::readlinkat(fd(w.here), name.c_str(), target.data(), target.size());
#endif
  if (n < 0) return -1;
  if (static_cast<std::size_t>(n) >= target.size()) return fail_with(ENAMETOOLONG);
  if (n == 0) return fail_with(ENOENT);
  target.resize(static_cast<std::size_t>(n));
  return 0;
}

// Puts the link's target in front of what is left; an absolute one starts
// again at "/".
int go_to(walk& w, const std::string& target) {
  if (target.front() == '/') {
    w.here = file_handle(sys::openat(AT_FDCWD, "/", O_DIRECTORY | look));
    if (!w.here.valid()) return -1;
  }
  push_front(w.rest, target);
  return 0;
}

// Follows name, whose open failed with why, where it is a link that the
// rule lets us follow; -1, with errno, where it is none (why) or may not be
// followed.
int follow(walk& w, const std::string& name, int why) {
  file_handle link(sys::openat(fd(w.here), name.c_str(), look));
  struct stat st;
  if (!link.valid() || sys::fstat(fd(link), &st) != 0) return -1;
  if (!S_ISLNK(st.st_mode)) return fail_with(why);
  if (const int refused = judge(w, st.st_uid)) return fail_with(refused);
  std::string target;
  if (read_target(w, link, name, target) != 0) return -1;
  return go_to(w, target);
}

// Opens the last component as asked, never following it; -1, with errno,
// where it cannot be opened so (perhaps a link).
int open_last(const walk& w, const std::string& name, int flags, mode_t mode) {
  return sys::openat(fd(w.here), name.c_str(), flags | O_NOFOLLOW, mode);
}

// Walks the path one component at a time, every link judged before it is
// followed.
int walk_to(int dir, std::string_view path, int flags, mode_t mode) {
  walk w;
  if (!start(w, dir, path)) return -1;
  for (;;) {
    if (w.rest.empty()) return sys::openat(fd(w.here), ".", flags, mode);  // "/", or a link to it
    const std::string name = take_next(w);
    if (w.rest.empty()) {
      const int r = open_last(w, name, flags, mode);
      if (r >= 0 || !may_be_link(errno)) return r;
    } else if (enter(w, name)) {
      continue;
    } else if (errno != ENOTDIR) {
      return -1;
    }
    if (follow(w, name, errno) != 0) return -1;
  }
}

}  // namespace

int open_following_safe_links(int dir, const char* path, int flags, mode_t mode) {
  const std::string_view p(path);
  if (p.empty()) return fail_with(ENOENT);
#ifdef __linux__
  // A path without links, as most are, in one call; the walk of our own
  // only where it has one, or where openat2 cannot be used.
  const int r = sys::openat2(dir, path, flags, mode, RESOLVE_NO_SYMLINKS);
  if (r >= 0 || !walk_needed(errno)) return r;
#endif
  return walk_to(dir, p, flags, mode);
}

}  // namespace posix

}  // namespace uhigh
