// SPDX-License-Identifier: MIT
// The journal on Windows (journal_win.h).
#include "file/win/journal_win.h"

#include <algorithm>
#include <random>
#include <vector>

#include "file/win/win_io.h"

namespace uhigh::win {}  // namespace uhigh::win

// The file: the members of journal.h's system_file, in its namespace, over
// this system's calls.
namespace uhigh::journal {

using namespace win;

// Gives the journal its file and its mark on Windows. The journal_file members carry the common
// code's offsets to read_some, write_fully and the seam's calls, and hand failures back as error
// codes. mark_place picks the named stream or the trailer once, when it is built.
// complete_interrupted_save and content_of both examine the mark found there; the one then acts on
// the file, the other only reports where the content lies.
template <>
std::error_code journal_file::size(std::uint64_t& bytes) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(h_, &n)) return last_error_code();
  bytes = static_cast<std::uint64_t>(n.QuadPart);
  return {};
}

template <>
std::error_code journal_file::read(std::uint64_t at, std::span<char> buf) {
  const read_result r = read_some(h_, buf, &at);
  if (r.error) return r.error;
  // read_some stops at the end of the file without an error, so a short count becomes one here:
  // the caller gets the whole span filled or a failure.
  return r.size == buf.size() ? std::error_code{} : error_code_of(ERROR_HANDLE_EOF);
}

template <>
std::error_code journal_file::write(std::uint64_t at, std::span<const char> buf) {
  return write_fully(h_, buf, &at);
}

template <>
std::error_code journal_file::copy_down(std::uint64_t from, std::uint64_t to, std::uint64_t n) {
  return journal::copy_down_in_blocks(*this, from, to, n);
}

template <>
std::error_code journal_file::reserve(std::uint64_t old_size, std::uint64_t end) {
  // At most 1 MiB of zeros, used again for each block: growing from 3 MiB to 5.5 MiB writes 1, 1
  // and 0.5 MiB. Where old_size is already at or past end, the inner min makes the difference 0
  // instead of letting it wrap, and the loop does not run.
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

template <>
std::error_code journal_file::set_size(std::uint64_t bytes) {
  return sys::set_end(h_, bytes) ? std::error_code{} : last_error_code();
}

template <>
std::error_code journal_file::sync() {
  return sys::flush(h_) ? std::error_code{} : last_error_code();
}

// Windows has no sync of the data alone: FlushFileBuffers, as sync().
template <>
std::error_code journal_file::sync_data() {
  return sync();
}

}  // namespace uhigh::journal

namespace uhigh::win {

namespace {

// Opens the stream at path; none, with ERROR_FILE_NOT_FOUND, where the file
// has none yet and disposition does not make it.
file_handle open_stream(const std::wstring& path, DWORD access, DWORD disposition) {
  return open_exclusive(path, access, disposition);
}

// Either code means that there is no stream to open, which load and remove take as success, not as
// a failure.
bool missing(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

}  // namespace

// A stream that is not there and one that is empty both give no mark and no error, so a file whose
// mark was removed loads like one that never had any.
std::error_code stream_marks::load(std::optional<std::string>& bytes, bool& too_long) {
  bytes.reset();
  too_long = false;
  const file_handle s = open_stream(path_, GENERIC_READ, OPEN_EXISTING);
  if (!s.valid()) return missing(GetLastError()) ? std::error_code{} : last_error_code();
  // One byte more than a slot, so that a longer stream shows as too_long; the extra byte itself is
  // not passed on.
  std::array<char, journal::trailer_bytes + 1> slot{};
  const std::uint64_t start = 0;
  const read_result r = read_some(handle(s), slot, &start);
  if (r.error) return r.error;
  if (r.size == 0) return {};
  too_long = r.size > journal::trailer_bytes;
  bytes = journal::mark_in_slot(std::span(slot).first(std::min<std::size_t>(r.size, journal::trailer_bytes)));
  // Something else than a mark: no mark of ours, given back so that it is
  // dropped.
  if (!bytes) bytes.emplace(slot.data(), std::min<std::size_t>(r.size, journal::trailer_bytes));
  return {};
}

std::error_code stream_marks::store(std::span<const char> bytes) {
  if (bytes.size() > journal::trailer_bytes) return error_code_of(ERROR_INVALID_DATA);
  const file_handle s = open_stream(path_, GENERIC_WRITE, OPEN_ALWAYS);
  if (!s.valid()) return last_error_code();
  // Written at its full length, with zeros after the mark, so that a short mark leaves nothing of
  // a longer one behind it.
  std::array<char, journal::trailer_bytes> slot{};
  std::copy(bytes.begin(), bytes.end(), slot.begin());
  const std::uint64_t start = 0;
  if (auto e = write_fully(handle(s), slot, &start)) return e;
  return sys::flush(handle(s)) ? std::error_code{} : last_error_code();
}

std::error_code stream_marks::remove() {
  const file_handle s = open_stream(path_, GENERIC_WRITE, OPEN_EXISTING);
  if (!s.valid()) return missing(GetLastError()) ? std::error_code{} : last_error_code();
  if (!sys::set_end(handle(s), 0) || !sys::flush(handle(s))) return last_error_code();
  return {};
}

std::wstring mark_stream(HANDLE h, const std::filesystem::path& path) {
  if (const seam::stream_stand_in s = seam::streams_stood_in()) return s(path);
  DWORD flags = 0;
  // A volume that cannot be queried counts as one without named streams: the empty path makes
  // mark_place use the trailer.
  if (!sys::volume_flags(h, flags) || (flags & FILE_NAMED_STREAMS) == 0) return {};
  // The file that the handle holds, whatever name led to it.
  std::wstring p = sys::final_path(h);
  if (p.empty()) return {};
  return p + L":hofsave.journal";
}

// f and h must stand for the same file, as the trailer works through f while the stream's path
// comes from h.
mark_place::mark_place(journal_file& f, HANDLE h, const std::filesystem::path& path) : trailer_(f) {
  std::wstring s = mark_stream(h, path);
  if (!s.empty()) stream_.emplace(std::move(s));
}

std::array<std::uint8_t, 16> new_nonce() {
  // Per thread, as saves on several threads at once each draw from it.
  thread_local std::random_device device;
  std::array<std::uint8_t, 16> n{};
  for (std::size_t i = 0; i < n.size(); i += 4) {
    const auto r = static_cast<std::uint32_t>(device());
    // Lowest byte first: a draw of 0x11223344 gives 44, 33, 22, 11. Four draws fill the sixteen
    // bytes.
    for (std::size_t k = 0; k < 4; ++k) n[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  return n;
}

std::error_code complete_interrupted_save(HANDLE h, const std::filesystem::path& path) {
  journal_file file(h);
  mark_place place(file, h, path);
  journal::mark_store& marks = place.store();
  journal::examined found;
  if (auto e = journal::examine(file, marks, found)) return e;
  return journal::act_on(file, marks, found);
}

content_span content_of(HANDLE h, const std::filesystem::path& path, std::uint64_t size) {
  journal_file file(h);
  mark_place place(file, h, path);
  journal::mark_store& marks = place.store();
  journal::examined found;
  if (auto e = journal::examine(file, marks, found)) return {0, 0, e};
  switch (found.what) {
    case journal::finding::undo:
      // The length comes from the mark, not from size, as the interrupted save may have grown the
      // file: with an old size of 100 and a file now 250 bytes long, a load sees the first 100.
      return {0, found.m.old_size, {}};
    case journal::finding::finish:
      // The new content need not start at 0, so the reader has to seek to this offset first.
      return {found.m.content_at(), found.m.new_size, {}};
    case journal::finding::none:
    case journal::finding::not_ours:
    case journal::finding::stale:
      break;
  }
  // Without a mark to go by, size is returned as given, so the caller must have taken it from this
  // same file.
  return {0, size, {}};
}

}  // namespace uhigh::win
