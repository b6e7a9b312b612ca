// SPDX-License-Identifier: MIT
// The journal on POSIX systems (journal_posix.h).
#include "file/posix/journal_posix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/falloc.h>
#include <sys/random.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "file/posix/posix_io.h"
#include "file/posix/sys_seam.h"

namespace uhigh::posix {

namespace {

[[maybe_unused]] constexpr const char* mark_name = "user.hofsave.journal";

// How many bytes are written before the kernel is asked to start writing
// them back, so that the sync that follows finds less to wait for.
constexpr std::uint64_t writeback_step = std::uint64_t{8} << 20;

void start_writeback([[maybe_unused]] int fd, [[maybe_unused]] std::uint64_t from,
                     [[maybe_unused]] std::uint64_t to) {
#ifdef __linux__
  sys::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
#endif
}

// Copies n bytes within the file, in the kernel where it can.
std::error_code copy_in_kernel([[maybe_unused]] int fd, [[maybe_unused]] std::uint64_t from,
                               [[maybe_unused]] std::uint64_t to, [[maybe_unused]] std::uint64_t n,
                               bool& unavailable) {
  unavailable = true;
#ifdef __linux__
  for (std::uint64_t done = 0, hinted = 0; done < n;) {
    auto src = static_cast<off_t>(from + done), dst = static_cast<off_t>(to + done);
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{1} << 24, n - done));
    const ssize_t got = again_on_eintr([&] { return sys::copy_file_range(fd, &src, fd, &dst, k); });
    if (got < 0 && done == 0 && (unsupported(last_error()) || errno == EXDEV)) return {};
    unavailable = false;
    if (got < 0) return last_error();
    if (got == 0) return error(EIO);
    done += static_cast<std::uint64_t>(got);
    if (done - hinted >= writeback_step || done == n) {
      start_writeback(fd, to + hinted, to + done);
      hinted = done;
    }
  }
  unavailable = false;
#endif
  return {};
}

}  // namespace

}  // namespace uhigh::posix

// ---------------------------------------------------------------------------
// The file: the members of journal.h's system_file, in its namespace, over
// this system's calls.

namespace uhigh::journal {

using namespace posix;

template <>
std::error_code journal_file::size(std::uint64_t& bytes) {
  struct stat st;
  if (sys::fstat(h_, &st) != 0) return last_error();
  bytes = static_cast<std::uint64_t>(st.st_size);
  return {};
}

template <>
std::error_code journal_file::read(std::uint64_t at, std::span<char> buf) {
  return pread_fully(h_, buf, static_cast<off_t>(at));
}

template <>
std::error_code journal_file::write(std::uint64_t at, std::span<const char> buf) {
  if (auto e = write_fully(h_, buf, static_cast<off_t>(at))) return e;
  if (!unhinted_from_ || *unhinted_from_ > at) unhinted_from_ = at;
  if (const std::uint64_t end = at + buf.size(); end - *unhinted_from_ >= writeback_step) {
    start_writeback(h_, *unhinted_from_, end);
    unhinted_from_ = end;
  }
  return {};
}

template <>
std::error_code journal_file::copy_down(std::uint64_t from, std::uint64_t to, std::uint64_t n) {
  if (n == 0) return {};
  bool unavailable = false;
  if (auto e = copy_in_kernel(h_, from, to, n, unavailable); e || !unavailable) return e;
  return journal::copy_down_in_blocks(*this, from, to, n);
}

template <>
std::error_code journal_file::reserve(std::uint64_t old_size, std::uint64_t end) {
  return reserve_room(h_, old_size, end);
}

template <>
std::error_code journal_file::set_size(std::uint64_t bytes) {
  return posix::set_size(h_, bytes);
}

template <>
std::error_code journal_file::sync() {
  return posix::sync(h_);
}

template <>
std::error_code journal_file::sync_data() {
  return posix::sync_data(h_);
}

}  // namespace uhigh::journal

namespace uhigh::posix {

// ---------------------------------------------------------------------------
// The mark.

#ifdef __linux__
namespace {

// Whether a look at the mark (n, its result; errno where it failed) shows a
// file that can carry one: a mark was there, or none was and the file
// system keeps such attributes.
bool shows_a_carrier(ssize_t n) { return n >= 0 || errno == ENODATA || errno == ERANGE; }

}  // namespace

std::error_code xattr_marks::load(std::optional<std::string>& bytes, bool& too_long) {
  bytes.reset();
  too_long = false;
  // Room for the longest mark of ours, the one that carries the content,
  // and a byte more, which tells a longer value.
  std::array<char, journal::max_carrying_mark_bytes + 1> b{};
  const ssize_t n = sys::fgetxattr(fd_, mark_name, b.data(), b.size());
  can_carry_ = shows_a_carrier(n);
  if (n < 0 && errno == ERANGE) {
    bytes.emplace();
    too_long = true;
    return {};
  }
  if (n < 0) {
    // No mark, a file system without them, or a file that we may not read
    // (the mark then cannot be looked at, and a save without a journal
    // writes over whatever it said).
    const bool none = errno == ENODATA || errno == EPERM || errno == EACCES || unsupported(last_error());
    return none ? std::error_code() : last_error();
  }
  too_long = static_cast<std::size_t>(n) > journal::max_carrying_mark_bytes;
  bytes.emplace(b.data(), static_cast<std::size_t>(n));
  return {};
}

std::error_code xattr_marks::store(std::span<const char> bytes) {
  return result_of(sys::fsetxattr(fd_, mark_name, bytes.data(), bytes.size(), 0));
}

std::error_code xattr_marks::remove() {
  if (sys::fremovexattr(fd_, mark_name) == 0 || errno == ENODATA) return {};
  return last_error();
}

bool can_carry_mark(int fd) { return shows_a_carrier(sys::fgetxattr(fd, mark_name, nullptr, 0)); }
#else
std::error_code xattr_marks::load(std::optional<std::string>& bytes, bool& too_long) {
  bytes.reset();
  too_long = false;
  return {};
}
std::error_code xattr_marks::store(std::span<const char>) { return error(ENOTSUP); }
std::error_code xattr_marks::remove() { return {}; }
bool can_carry_mark(int) { return false; }
#endif

std::array<std::uint8_t, 16> new_nonce() {
  std::array<std::uint8_t, 16> n{};
#ifdef __linux__
  if (::getrandom(n.data(), n.size(), GRND_NONBLOCK) == static_cast<ssize_t>(n.size())) return n;
#endif
  // Without the kernel's random bytes, bytes that no other save makes: the
  // time, the process and a count, mixed (splitmix64).
  static std::atomic<std::uint64_t> count{0};
  std::uint64_t x = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                    (static_cast<std::uint64_t>(this_process()) << 32) ^ (++count * 0x9E3779B97F4A7C15u);
  for (std::size_t i = 0; i < n.size(); i += 8) {
    x += 0x9E3779B97F4A7C15u;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    for (std::size_t k = 0; k < 8; ++k) n[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
  }
  return n;
}

// ---------------------------------------------------------------------------
// Room, limits, modes.

std::error_code reserve_room(int fd, std::uint64_t old_size, std::uint64_t end) {
  if (end <= old_size) return {};
#ifdef __linux__
  const int r =
      again_on_eintr([&] { return sys::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(end)); });
  if (r == 0) return {};
  if (!unsupported(last_error())) return last_error();
#endif
  const std::vector<char> zeros(std::size_t{1} << 16);
  for (std::uint64_t at = old_size; at < end;) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), end - at));
    if (auto e = write_fully(fd, {zeros.data(), k}, static_cast<off_t>(at))) return e;
    at += k;
  }
  return {};
}

std::error_code within_size_limit(std::uint64_t end) {
  rlimit l{};
  if (::getrlimit(RLIMIT_FSIZE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return {};
  return end > l.rlim_cur ? error(EFBIG) : std::error_code();
}

std::error_code restore_set_id_bits(int fd, unsigned mode) {
  mode &= 07777;
  if ((mode & 06000) == 0) return {};
  // As it was, or changed in more than the set-ID bits (by someone else). A
  // mode that cannot be looked at is set all the same.
  if (struct stat st; sys::fstat(fd, &st) == 0) {
    const unsigned now = st.st_mode & 07777;
    if (now == mode || (now & ~06000u) != (mode & ~06000u)) return {};
  }
  return result_of(sys::fchmod(fd, mode));
}

// ---------------------------------------------------------------------------
// The first thing a load or a save does.

std::error_code complete_interrupted_save(int fd, bool may_write, mark_seen* seen) {
  journal_file file(fd);
  xattr_marks marks(fd);
  journal::examined found;
  if (auto e = journal::examine(file, marks, found)) return e;
  if (seen) *seen = {found.what != journal::finding::none, marks.can_carry()};
  if (found.what == journal::finding::none) return {};
  if (!may_write) {
    const bool unfinished = found.what == journal::finding::undo || found.what == journal::finding::finish;
    return unfinished ? error(EACCES) : std::error_code();
  }
  // No mode bit is set here: whoever may write the file may write its mark
  // too, so nothing the mark says may add a permission. Set-ID bits that
  // the interrupted save's writes took away stay lost. The signals are held
  // here, where a journal is finished, and only here: its writes may meet
  // the file-size limit, and a load that finds none writes nothing.
  const signals_held quiet;
  return journal::act_on(file, marks, found);
}

}  // namespace uhigh::posix
