// SPDX-License-Identifier: MIT
// The journal on Windows (journal_win.h).
#include "file/journal_win.h"

#include <algorithm>
#include <random>
#include <vector>

#include "file/win_io.h"

namespace uhigh::win {

std::error_code journal_file::size(std::uint64_t& bytes) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(h_, &n)) return last_error_code();
  bytes = static_cast<std::uint64_t>(n.QuadPart);
  return {};
}

std::error_code journal_file::read(std::uint64_t at, std::span<char> buf) {
  const read_result r = read_some(h_, buf, &at);
  if (r.error) return r.error;
  // A read that ends short is an error, so a caller never takes a partly filled buffer for the
  // bytes it asked for.
  return r.size == buf.size() ? std::error_code{} : error_code_of(ERROR_HANDLE_EOF);
}

std::error_code journal_file::write(std::uint64_t at, std::span<const char> buf) {
  return write_fully(h_, buf, &at);
}

std::error_code journal_file::copy_down(std::uint64_t from, std::uint64_t to, std::uint64_t n) {
  return journal::copy_down_in_blocks(*this, from, to, n);
}

std::error_code journal_file::reserve(std::uint64_t old_size, std::uint64_t end) {
  // The buffer is the gap or 1 MiB, whichever is less; a gap of 2.5 MiB is written as 1, 1 and 0.5
  // MiB. The inner min keeps the unsigned subtraction from wrapping when old_size is beyond end:
  // the buffer is then empty and the loop does not run.
  const std::vector<char> zeros(static_cast<std::size_t>(
      std::min<std::uint64_t>(end - std::min(old_size, end), std::uint64_t{1} << 20)));
  for (std::uint64_t at = old_size; at < end;) {
    const std::span<const char> part(
        zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(end - at, zeros.size())));
    if (auto e = write(at, part)) return e;
    at += part.size();
  }
  return {};
}

std::error_code journal_file::set_size(std::uint64_t bytes) {
  return sys::set_end(h_, bytes) ? std::error_code{} : last_error_code();
}

std::error_code journal_file::sync() { return sys::flush(h_) ? std::error_code{} : last_error_code(); }

std::array<std::uint8_t, 16> new_nonce() {
  // Per thread, as saves on several threads at once each draw from it.
  thread_local std::random_device device;
  std::array<std::uint8_t, 16> n{};
  // Each draw fills four bytes, lowest first: 0x04030201 gives 1, 2, 3, 4.
  for (std::size_t i = 0; i < n.size(); i += 4) {
    const auto r = static_cast<std::uint32_t>(device());
    for (std::size_t k = 0; k < 4; ++k) n[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  return n;
}

std::error_code complete_interrupted_save(HANDLE h) {
  journal_file file(h);
  journal::trailer_marks marks(file);
  journal::examined found;
  // Examining comes first and decides alone; if it fails, act_on is not reached.
  if (auto e = journal::examine(file, marks, found)) return e;
  return journal::act_on(file, marks, found);
}

content_span content_of(HANDLE h, std::uint64_t size) {
  journal_file file(h);
  journal::trailer_marks marks(file);
  journal::examined found;
  // The length is 0 here too, so error must be checked before an empty span is taken for an empty
  // file.
  if (auto e = journal::examine(file, marks, found)) return {0, 0, e};
  switch (found.what) {
    case journal::finding::undo:
      // The old content still starts at 0, so only the length changes: old_size 1000 in a file of
      // 5000 bytes gives 0 and 1000.
      return {0, found.m.old_size, {}};
    case journal::finding::finish:
      // The new content is read from where the save put it, without moving it to the start.
      return {found.m.content_at(), found.m.new_size, {}};
    case journal::finding::none:
    case journal::finding::not_ours:
    case journal::finding::stale:
      break;
  }
  return {0, size, {}};
}

}  // namespace uhigh::win
