// SPDX-License-Identifier: MIT
// The journal (journal.h) on POSIX systems: the file through its
// descriptor, the mark in the user extended attribute user.hofsave.journal
// (Linux; elsewhere no file carries it), and what a load or a save does
// first with a mark that an interrupted save left.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "file/journal.h"

namespace uhigh::posix {

// The file open as fd, for the journal.
using journal_file = journal::system_file<int>;

// The mark of the file open as fd, in its extended attribute.
class xattr_marks final : public journal::mark_store {
 public:
  explicit xattr_marks(int fd) : fd_(fd) {}

  std::error_code load(std::optional<std::string>& bytes, bool& too_long) override;
  std::error_code store(std::span<const char> bytes) override;
  std::error_code remove() override;
  // An attribute holds the small way's mark, content and all.
  bool carries_content() const override { return true; }
  // Whether the last load found that the file can carry a mark
  // (can_carry_mark, without a call of its own).
  bool can_carry() const { return can_carry_; }

 private:
  int fd_;
  bool can_carry_ = false;
};

// Whether the file open as fd can carry the mark.
bool can_carry_mark(int fd);

// Sixteen random bytes for a new save's mark.
std::array<std::uint8_t, 16> new_nonce();

// Wins the room for the bytes from old_size to end of the file open as fd:
// reserved where the file system can (its holes before old_size too), else
// the part past the old end written with zeros now. A failure leaves what
// the caller cuts back.
std::error_code reserve_room(int fd, std::uint64_t old_size, std::uint64_t end);

// The file-size limit (RLIMIT_FSIZE) allows bytes up to end; EFBIG if not.
std::error_code within_size_limit(std::uint64_t end);

// Puts back the set-user-ID and set-group-ID bits of mode, which writing
// took from the file open as fd, where nothing else of its mode changed.
std::error_code restore_set_id_bits(int fd, unsigned mode);

// What a load or a save does first, with the file open as fd and held: an
// interrupted save that provably belongs to the file as it is now is
// finished or undone, any other mark is dropped and the content left as it
// is. It never changes the file's mode: set-ID bits that the interrupted
// save's writes took away stay lost. A reader who may not write the file
// (may_write false) changes nothing: it fails with EACCES where a save must
// still be finished or undone, and otherwise reads the content as it is.
// What it saw of the mark: whether there was one at all (only then may the
// file have changed), and whether the file can carry one (can_carry_mark
// for the file, found without a call of its own).
struct mark_seen {
  bool marked = false;
  bool can_carry = false;
};
std::error_code complete_interrupted_save(int fd, bool may_write, mark_seen* seen = nullptr);

}  // namespace uhigh::posix
