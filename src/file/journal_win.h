// SPDX-License-Identifier: MIT
// The journal (journal.h) on Windows: the file through its handle, by the
// seam's calls (win_io.h), the mark in the file's own trailer
// (journal::trailer_marks), and what a load or a save does first with a
// mark that an interrupted save left.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <span>
#include <system_error>

#include "file/journal.h"

namespace uhigh::win {

// The file open as h, for the journal.
class journal_file final : public journal::file {
 public:
  explicit journal_file(HANDLE h) : h_(h) {}

  std::error_code size(std::uint64_t& bytes) override;
  std::error_code read(std::uint64_t at, std::span<char> buf) override;
  std::error_code write(std::uint64_t at, std::span<const char> buf) override;
  std::error_code copy_down(std::uint64_t from, std::uint64_t to, std::uint64_t n) override;
  // Writes the zeros: the file already reaches past them, as storing the
  // mark in its trailer gave it its full size.
  std::error_code reserve(std::uint64_t old_size, std::uint64_t end) override;
  std::error_code set_size(std::uint64_t bytes) override;
  std::error_code sync() override;

 private:
  HANDLE h_;
};

// Sixteen random bytes for a new save's mark, from the system's random
// source.
std::array<std::uint8_t, 16> new_nonce();

// What a save does first, with the file open as h and held: an interrupted
// save that provably belongs to the file as it is now is finished or
// undone; any other mark is left, as the content's own bytes.
std::error_code complete_interrupted_save(HANDLE h);

// Where the content of the file open as h lies, as a load sees it, which
// changes nothing: the new content of a save that is ready, the old one of
// a save that is not, and otherwise the whole file of size bytes.
struct content_span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::error_code error;
};
content_span content_of(HANDLE h, std::uint64_t size);

}  // namespace uhigh::win
