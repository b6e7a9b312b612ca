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

}  // namespace

int open_following_safe_links(int dir, const char* path, int flags, mode_t mode) {
  const std::string_view p(path);
  if (p.empty()) return fail_with(ENOENT);
#ifdef __linux__
  // A path without links, as most are, in one call; the walk below only
  // where it has one, or where the kernel has no openat2 (or a filter
  // forbids it).
  const int r = sys::openat2(dir, path, flags, mode, RESOLVE_NO_SYMLINKS);
  if (r >= 0 || (errno != ELOOP && errno != ENOSYS && errno != EPERM)) return r;
#endif
  // The folder reached so far, always open, so that its owner and mode can
  // be looked at.
  file_handle here(
      sys::openat(p.front() == '/' ? AT_FDCWD : dir, p.front() == '/' ? "/" : ".", O_DIRECTORY | look));
  if (!here.valid()) return -1;
  std::deque<std::string> rest;
  push_front(rest, p);
  int links = 0;
  for (;;) {
    if (rest.empty()) return sys::openat(fd(here), ".", flags, mode);  // "/", or a link to it
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (rest.empty()) {
      // The last: opened as asked, unless it is a link.
      const int r = sys::openat(fd(here), name.c_str(), flags | O_NOFOLLOW, mode);
      if (r >= 0 || (errno != ELOOP && errno != ENOTDIR)) return r;
    } else {
      file_handle folder(sys::openat(fd(here), name.c_str(), O_DIRECTORY | look));
      if (folder.valid()) {
        here = std::move(folder);
        continue;
      }
      if (errno != ENOTDIR) return -1;
    }
    // A link, or no folder where one is needed.
    const int why = errno;
    file_handle link(sys::openat(fd(here), name.c_str(), look));
    struct stat st, folder;
    if (!link.valid() || sys::fstat(fd(link), &st) != 0) return -1;
    if (!S_ISLNK(st.st_mode)) return fail_with(why);
    if (sys::fstat(fd(here), &folder) != 0) return -1;
    if (!follows_link(folder, st.st_uid)) return fail_with(EACCES);
    if (++links > max_links) return fail_with(ELOOP);
    std::string target(PATH_MAX, '\0');
#ifdef O_PATH
    const ssize_t n = sys::readlinkat(fd(link), "", target.data(), target.size());
#else
    const ssize_t n = sys::readlinkat(fd(here), name.c_str(), target.data(), target.size());
#endif
    if (n < 0) return -1;
    if (static_cast<std::size_t>(n) >= target.size()) return fail_with(ENAMETOOLONG);
    if (n == 0) return fail_with(ENOENT);
    target.resize(static_cast<std::size_t>(n));
    if (target.front() == '/') {
      here = file_handle(sys::openat(AT_FDCWD, "/", O_DIRECTORY | look));
      if (!here.valid()) return -1;
    }
    push_front(rest, target);
  }
}

}  // namespace posix

}  // namespace uhigh
