// SPDX-License-Identifier: MIT
// Reading on POSIX systems: a regular file whole, a pipe to its end, under
// the lock and within the memory this process can get.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/memory.h"
#include "file/posix/journal_posix.h"
#include "file/posix/posix_io.h"

namespace uhigh {

using namespace posix;

namespace {

// The regular file open as f, opened again for reading and writing where we
// may write it: the lock that keeps other holders out is then a write lock,
// and an interrupted save can be finished. Where we may not, f stays.
bool reopen_for_writing(file_handle& f, const struct stat& st) {
#ifdef __linux__
  const std::string self = "/proc/self/fd/" + std::to_string(fd(f));
  file_handle rw(sys::openat(AT_FDCWD, self.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  struct stat again;
  if (!rw.valid() || sys::fstat(fd(rw), &again) != 0 || again.st_ino != st.st_ino ||
      again.st_dev != st.st_dev) {
    return false;
  }
  f = std::move(rw);
  return true;
#else
  (void)f, (void)st;
  return false;
#endif
}

}  // namespace

input_file::input_file(const std::filesystem::path& path, std::size_t record_size, std::size_t memory_each)
    : path_(path), record_size_(record_size), memory_each_(memory_each), bound_(~std::uint64_t{0}) {
  if (has_nul(path)) fail_open(path, own::nul_in_path());
  // What the path names is looked at before it is opened: opening a device
  // can do something of its own, such as rewinding a tape.
  struct stat st;
  if (sys::stat(path.c_str(), &st) == 0) {
    if (const auto refused = refusal(st.st_mode)) fail_open(path, *refused);
  }
  // Not blocking: a FIFO opens at once, with or without a writer.
  file_ = file_handle(
      open_following_safe_links(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file_.valid()) fail_open(path, system_failure(errno));
  if (sys::fstat(fd(file_), &st) != 0) fail_open(path, system_failure(errno));
  if (const auto refused = refusal(st.st_mode)) fail_open(path, *refused);
  stream_ = !S_ISREG(st.st_mode);
  if (stream_) bound_ = available_memory();
  const bool writable = !stream_ && reopen_for_writing(file_, st);
  if (const auto err = hold(fd(file_), writable, st); err && !(stream_ && no_locks(err)))
    fail_open(path, reason_for(err));
  if (!stream_) {
    // What a save that was cut short left is finished or undone first.
    if (const auto e = complete_interrupted_save(fd(file_), writable))
      fail_open(path, system_failure(e.value()));
    if (sys::fstat(fd(file_), &st) != 0) fail_open(path, system_failure(errno));
    records_ = static_cast<std::uint64_t>(st.st_size) / record_size_;
    bound_ = bound_for_file_of(static_cast<std::uint64_t>(st.st_size));
    if (records_ > bound_ / memory_each_) fail_open(path, own::too_big());
    if (st.st_size == 0 && !empty_indeed()) {
      // A file that reports no size and has content all the same (such as
      // /proc/self/status): read as a pipe is, to its end.
      stream_ = true;
      writer_seen_ = true;
      bound_ = available_memory();
    }
  }
}

// Whether a regular file that reports a size of 0 holds nothing indeed.
bool input_file::empty_indeed() {
  char probe = 0;
  const ssize_t n = again_on_eintr([&] { return sys::pread(fd(file_), &probe, 1, 0); });
  if (n < 0) fail_open(path_, system_failure(errno));
  return n == 0;
}

std::size_t input_file::read_bytes(std::span<char> buf) {
  const auto [n, err] = read_fully(fd(file_), buf);
  if (err) fail_open(path_, system_failure(err.value()));
  return n;
}

std::size_t input_file::read_stream(std::span<char> buf) {
  const std::size_t room = buf.size() / record_size_ * record_size_;
  std::size_t have = 0;
  while (have < room && !end_) {
    const ssize_t n = again_on_eintr([&] { return sys::read(fd(file_), buf.data() + have, room - have); });
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      writer_seen_ = true;
    } else if (n == 0) {
      if (writer_seen_) {
        end_ = true;
        break;
      }
      await_writer();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A writer has the pipe open and has written nothing yet: wait for it
      // in the read itself, not in a loop.
      writer_seen_ = true;
      if (const auto err = set_blocking(fd(file_))) fail_open(path_, system_failure(err.value()));
    } else {
      fail_open(path_, system_failure(errno));
    }
  }
  return take(have, buf.size());
}

void input_file::await_writer() {
  // How long a writer that is just opening the other end may take to show,
  // counted from the first look, whatever signals interrupt the wait.
  constexpr std::chrono::milliseconds writer_grace{250};
  // A FIFO's reader learns of a writer that opens without writing only by
  // reading again (EAGAIN instead of the end), so the grace is spent in
  // slices of this length.
  constexpr std::chrono::milliseconds look_again{10};

  // A pipe without a writer reads as its end, which must not pass for an
  // empty file: a writer that waits in its open for a reader is let in by
  // ours but may not have arrived yet, so it gets the grace to show, and
  // then the FIFO is refused. A writer that comes and goes before the next
  // look leaves the pipe hung up, which poll reports.
  const auto now = std::chrono::steady_clock::now();
  if (!grace_end_) grace_end_ = now + writer_grace;
  if (now >= *grace_end_) fail_open(path_, own::no_writer());
  const auto wait = std::min<std::chrono::milliseconds>(
      look_again, std::chrono::ceil<std::chrono::milliseconds>(*grace_end_ - now));
  pollfd p{fd(file_), POLLIN, 0};
  const int r = sys::poll(&p, 1, static_cast<int>(wait.count()));
  if (r < 0 && errno != EINTR) fail_open(path_, system_failure(errno));
  if (r > 0) writer_seen_ = true;
}
}  // namespace uhigh
