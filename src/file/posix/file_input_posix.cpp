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

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// How often a load looks again where the name was given to another file
// between its look before the open and its look under the lock.
constexpr int looks = 3;

// Not blocking: a FIFO opens at once, with or without a writer.
constexpr int reading = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

input_file::input_file(const std::filesystem::path& path, std::size_t record_size, std::size_t memory_each)
    : path_(path), record_size_(record_size), memory_each_(memory_each), bound_(~std::uint64_t{0}) {
  if (has_nul(path)) fail_open(path, own::nul_in_path());
  struct stat st;
  bool writable = false;
  for (int look = 1; !open_and_hold(st, writable); ++look) {
    if (look == looks) fail_open(path, system_failure(EAGAIN));
  }
  if (stream_) return;
  // What a save that was cut short left is finished or undone first; the
  // file is looked at again only where there was one.
  mark_seen seen;
  if (const auto e = complete_interrupted_save(fd(file_), writable, &seen))
    fail_open(path, system_failure(e.value()));
  if (seen.marked && sys::fstat(fd(file_), &st) != 0) fail_open(path, system_failure(errno));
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

// Opens the file and holds it; st is a regular file's, as it is under the
// lock. False, with nothing held, where the file held is not the regular
// file that the path named before the open.
//
// A regular file is opened for reading and writing where we may write it:
// its lock is then a write lock, which keeps every other load and save out,
// and an interrupted save can be finished. Where we may not, it is opened
// for reading, with a read lock, which keeps saves out.
bool input_file::open_and_hold(struct stat& st, bool& writable) {
  // What the path names is looked at before it is opened: opening a device
  // can do something of its own, such as rewinding a tape.
  struct stat seen;
  const bool looked = sys::stat(path_.c_str(), &seen) == 0;
  if (looked) {
    if (const auto refused = refusal(seen.st_mode)) fail_open(path_, *refused);
  }
  writable = looked && S_ISREG(seen.st_mode);
  if (writable) {
    file_ = file_handle(open_following_safe_links(AT_FDCWD, path_.c_str(), (reading & ~O_ACCMODE) | O_RDWR));
    writable = file_.valid();
  }
  if (!writable) file_ = file_handle(open_following_safe_links(AT_FDCWD, path_.c_str(), reading));
  if (!file_.valid()) fail_open(path_, system_failure(errno));
  if (!looked || !S_ISREG(seen.st_mode)) {
    // Not known for a regular file: looked at as it is open. One that is
    // regular all the same is looked at again, from the path.
    if (sys::fstat(fd(file_), &seen) != 0) fail_open(path_, system_failure(errno));
    if (const auto refused = refusal(seen.st_mode)) fail_open(path_, *refused);
    if (S_ISREG(seen.st_mode)) {
      file_.reset();
      return false;
    }
  }
  stream_ = !S_ISREG(seen.st_mode);
  if (stream_) bound_ = available_memory();
  if (const auto err = hold(fd(file_), writable, seen); err && !(stream_ && no_locks(err)))
    fail_open(path_, reason_for(err));
  if (stream_) return true;
  // Looked at once more under the lock, where no save of ours changes it:
  // the file held is the one looked at, and its size is the one to read.
  if (sys::fstat(fd(file_), &st) != 0) fail_open(path_, system_failure(errno));
  if (same_file(st, seen)) return true;
  file_.reset();
  return false;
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
