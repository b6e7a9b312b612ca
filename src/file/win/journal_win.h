// SPDX-License-Identifier: MIT
// The journal (journal.h) on Windows: the file through its handle, by the
// seam's calls (win_seam.h, through win_io.h's helpers), the mark in the
// file's own trailer (journal::trailer_marks) or in a named stream of it,
// and what a load or a save does first with a mark that an interrupted save
// left.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "file/journal.h"

namespace uhigh::win {

// The file open as h, for the journal.
using journal_file = journal::system_file<HANDLE>;

// The mark in a named stream of the file ("<file>:hofsave.journal"), where
// its file system has them (NTFS): beside the content, so that storing it
// grows nothing, and a grown size whose bytes never reached the disk leaves
// the mark whole. It lies in a slot of trailer_bytes at the stream's start,
// written in place and flushed by each store; removing it empties the
// stream.
class stream_marks final : public journal::mark_store {
 public:
  explicit stream_marks(std::wstring path) : path_(std::move(path)) {}

  std::error_code load(std::optional<std::string>& bytes, bool& too_long) override;
  std::error_code store(std::span<const char> bytes) override;
  std::error_code remove() override;
  bool zeros_prove() const override { return true; }

 private:
  std::wstring path_;
};

// The path of the stream that keeps the mark of the file open as h, which
// path names; "" where its file system has no named streams.
std::wstring mark_stream(HANDLE h, const std::filesystem::path& path);

// Where the file open as h, which path names, keeps its journal's mark: its
// named stream, or else its trailer.
class mark_place {
 public:
  mark_place(journal_file& f, HANDLE h, const std::filesystem::path& path);
  mark_place(const mark_place&) = delete;
  mark_place& operator=(const mark_place&) = delete;

  journal::mark_store& store() {
    if (stream_) return *stream_;
    return trailer_;
  }

 private:
  journal::trailer_marks trailer_;
  std::optional<stream_marks> stream_;
};

// Sixteen random bytes for a new save's mark, from the system's random
// source.
std::array<std::uint8_t, 16> new_nonce();

// What a save does first, with the file open as h, which path names, and
// held: an interrupted
// save that provably belongs to the file as it is now is finished or
// undone; any other mark is left, as the content's own bytes.
std::error_code complete_interrupted_save(HANDLE h, const std::filesystem::path& path);

// Where the content of the file open as h (path names it) lies, as a load sees it, which
// changes nothing: the new content of a save that is ready, the old one of
// a save that is not, and otherwise the whole file of size bytes.
struct content_span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::error_code error;
};
content_span content_of(HANDLE h, const std::filesystem::path& path, std::uint64_t size);

}  // namespace uhigh::win
