// SPDX-License-Identifier: MIT
// A replacing save's temporary files (save_posix.h), named as file_temp.h
// says, and what killed saves left of them.
//
// A temporary file has a name only for a moment: where the file system has
// no O_TMPFILE, while it is written, and otherwise between its link and its
// rename over the target. It takes the target's first temporary name
// (file_temp.h) unless a file that is not provably a leftover of ours has
// that name, or another save in progress holds it; then a random one. So
// a save looks for what a killed one left under that one name, in one call
// whatever the folder holds. A random name is left only by a save killed in
// that moment while the first name was taken, and stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "file/file_temp.h"
#include "file/posix/posix_io.h"
#include "file/posix/save_posix.h"
#include "file/posix/sys_seam.h"

namespace uhigh::posix {

namespace {

// The umask, read without changing it.
mode_t current_umask() {
  const file_handle f(sys::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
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

}  // namespace

std::filesystem::path temp_name(const std::filesystem::path& target, int attempt) {
  if (attempt == 0) return temp::first_name(target.filename()).filename();
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return temp::name(target.filename(), now ^ (static_cast<std::uint64_t>(this_process()) << 40)).filename();
}

namespace {

// The name in dir, one of our temporary names, if it is the leftover of a
// killed save of ours: only a regular file of our owner is ever opened.
void remove_if_leftover(int dir, const char* name, uid_t me) {
  struct stat named, held;
  if (sys::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_uid != me) {
    return;
  }
  const file_handle f(sys::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f.valid() || sys::fstat(fd(f), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != me ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev || hold_temporary(fd(f))) {
    return;
  }
  // Still the file that we hold under that name.
  if (sys::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
      named.st_dev == held.st_dev) {
    sys::unlinkat(dir, name, 0);
  }
}

}  // namespace

// That of a save that was killed, under the first temporary name.
void remove_leftover(int dir, const std::filesystem::path& target, uid_t me) {
  remove_if_leftover(dir, temp_name(target, 0).c_str(), me);
}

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
    name = temp_name(target, attempt);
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
    if (!hold_temporary(fd(temp)) && sys::fstat(fd(temp), &st) == 0 && st.st_nlink > 0) {
      if (new_file && sys::fchmod(fd(temp), 0666 & ~current_umask()) != 0) return last_error();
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

std::error_code link_temp(int fd, int dir, const std::filesystem::path& name) {
  if (sys::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno == EEXIST) return last_error();
  // Without the privilege that AT_EMPTY_PATH needs, through its /proc name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return sys::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? std::error_code()
                                                                                        : last_error();
}

std::error_code rename_new(int dir, const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
  if (sys::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
#endif
  if (sys::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return last_error();
  sys::unlinkat(dir, from.c_str(), 0);
  return {};
}

}  // namespace uhigh::posix
