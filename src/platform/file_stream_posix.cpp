// File streams on POSIX systems: exclusive through flock, replaced through a
// temporary file and rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_stream.h"

namespace uhigh {

std::string system_reason(int err) { return detail::trim_reason(std::strerror(err)); }

int file_handle::reset() {
  if (!valid()) return 0;
  // Not retried on EINTR: the descriptor is released either way.
  const int r = ::close(static_cast<int>(h_));
  h_ = -1;
  return r == 0 ? 0 : errno;
}

namespace {

int fd(const file_handle& f) { return static_cast<int>(f.get()); }

// Takes the lock without waiting; returns 0 or the errno, EWOULDBLOCK when
// another holder has the file.
int lock(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

std::string reason_for(int err) {
  return err == EWOULDBLOCK ? std::string(reason_in_use) : system_reason(err);
}

mode_t default_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// ---------------------------------------------------------------------------

input_file::input_file(const std::filesystem::path& path)
    : path_(path), file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!file_.valid()) throw file_open_error(path, system_reason(errno));
  struct stat st;
  const int err = ::fstat(fd(file_), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : lock(fd(file_));
  if (err != 0) throw file_open_error(path, reason_for(err));
}

input_file::~input_file() = default;

std::uint64_t input_file::size() const {
  struct stat st;
  if (::fstat(fd(file_), &st) != 0) throw file_open_error(path_, system_reason(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t input_file::read(std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = ::read(fd(file_), buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw file_open_error(path_, system_reason(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// ---------------------------------------------------------------------------

output_file::output_file(const std::filesystem::path& path) : path_(path), target_(path) {
  // A symbolic link stays a link: what it points to is replaced.
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::canonical(path, ec);
    if (!ec) target_ = std::move(resolved);
  }

  // Hold the file that is to be replaced, so that a file in use elsewhere
  // fails before anything is written, and nobody opens it meanwhile.
  mode_t mode = default_mode();
  if (old_ = file_handle(::open(target_.c_str(), O_RDWR | O_CLOEXEC)); old_.valid()) {
    struct stat st;
    const int err = ::fstat(fd(old_), &st) != 0 ? errno : lock(fd(old_));
    if (err != 0) throw file_create_error(path, reason_for(err));
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw file_create_error(path, system_reason(errno));
  }

  const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
  // Hidden, beside the target so that rename never crosses file systems, and
  // short enough for any name that the target itself may have.
  std::string hidden = ".";
  hidden += target_.filename().string().substr(0, 32);
  hidden += ".XXXXXX";
  std::string name = (folder / hidden).string();
  temp_ = file_handle(::mkostemp(name.data(), O_CLOEXEC));
  if (!temp_.valid()) throw file_create_error(path, system_reason(errno));
  temp_path_ = name;
  // A new file gets the permissions that creating it under its own name would
  // give; a replaced one keeps its own.
  if (::fchmod(fd(temp_), mode) != 0) {
    const int err = errno;
    ::unlink(temp_path_.c_str());
    throw file_create_error(path, system_reason(err));
  }
}

output_file::~output_file() {
  if (!committed_ && !temp_path_.empty()) {
    temp_.reset();
    ::unlink(temp_path_.c_str());
  }
}

void output_file::write(std::span<const char> buf) {
  while (!buf.empty()) {
    const ssize_t n = ::write(fd(temp_), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw file_create_error(path_, system_reason(errno));
    }
    if (n == 0) throw file_create_error(path_, system_reason(ENOSPC));
    buf = buf.subspan(static_cast<std::size_t>(n));
  }
}

void output_file::commit() {
  int err = ::fsync(fd(temp_)) != 0 ? errno : 0;
  if (err == 0) err = temp_.reset();
  if (err == 0 && ::rename(temp_path_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) throw file_create_error(path_, system_reason(err));
  committed_ = true;
  // Make the new name itself durable; the content already is, so a failure
  // here loses nothing that a reader could see.
  const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
  if (const file_handle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) {
    ::fsync(fd(dir));
  }
  old_.reset();
}

}  // namespace uhigh
