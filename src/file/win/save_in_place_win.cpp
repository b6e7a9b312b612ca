// SPDX-License-Identifier: MIT
// The in-place way of a save on Windows (save_win.h): the protocol of
// journal.h over the held file (journal_win.h), its mark in the file's
// trailer. Until the mark says "ready" a failure undoes the save; from then
// on it is finished, now or by the next load or save.
#include <windows.h>

#include <algorithm>
#include <array>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/journal.h"
#include "file/win/journal_win.h"
#include "file/win/save_win.h"
#include "file/win/win_io.h"

namespace uhigh::win {

prepared journal_step::prepare() {
  if (stage_ != stage::opened) out_of_turn("journal: prepare");
  // A replacement that ReplaceFileW refused let the old file go.
  if (!t_.old.valid()) {
    t_.old = open_existing(t_.path, FILE_ATTRIBUTE_NORMAL);
    if (!t_.old.valid()) fail_create(t_.path, open_failure(t_.path, last_error()));
  }
  const HANDLE h = handle(t_.old);
  file_.emplace(h);
  marks_.emplace(*file_, h, t_.path);
  // A file that we may write but not read (its open fell back to writing)
  // could never be copied back from the journal: it fails here, before
  // anything changes.
  std::array<char, 1> probe{};
  const std::uint64_t start = 0;
  std::error_code e = read_some(h, probe, &start).error;
  std::uint64_t old_size = 0;
  if (!e) e = complete_interrupted_save(h, t_.path);
  if (!e) e = file_->size(old_size);
  if (e) fail(e);
  size_ = t_.refused_temp.empty() ? t_.size : t_.refused_size;
  writer_.emplace(*file_, marks_->store(), old_size, size_, new_nonce(), 0);
  stage_ = stage::prepared;
  if ((e = writer_->prepare())) undo_and_fail(e);
  if (!t_.refused_temp.empty()) write_refused_temp();
  return prepared::as_decided;
}

// The content of the complete temporary file that ReplaceFileW refused,
// written as a save's writes would be; the file then goes.
void journal_step::write_refused_temp() {
  file_handle temp = open_exclusive(t_.refused_temp, GENERIC_READ, OPEN_EXISTING);
  if (!temp.valid()) undo_and_fail(last_error_code());
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(size_, 1u << 20)));
  while (written_ < size_) {
    const read_result r = read_some(handle(temp), block);
    if (r.error) undo_and_fail(r.error);
    // A file that ends before its size is no content to write.
    if (r.size == 0) undo_and_fail(error_code_of(ERROR_HANDLE_EOF));
    write({block.data(), r.size});
  }
  drop_temp(temp, t_.refused_temp);
}

void journal_step::write(std::span<const char> buf) {
  if (stage_ != stage::prepared && stage_ != stage::writing) out_of_turn("journal: write");
  // Never past the room that the journal names: a kill there could leave
  // content over the mark.
  if (buf.size() > size_ - written_) undo_and_fail(error_code_of(ERROR_INVALID_DATA));
  stage_ = stage::writing;
  if (const auto e = writer_->write(buf)) undo_and_fail(e);
  written_ += buf.size();
}

void journal_step::commit() {
  if (stage_ != stage::prepared && stage_ != stage::writing) out_of_turn("journal: commit");
  // Fewer bytes than announced would copy what was never written.
  if (written_ != size_) undo_and_fail(error_code_of(ERROR_INVALID_DATA));
  if (const auto e = writer_->make_ready()) undo_and_fail(e);
  // From here on the save is finished, now or by the next load or save.
  stage_ = stage::left_for_recovery;
  if (const auto e = writer_->finish_copy()) fail(e);
  stage_ = stage::finished;
  t_.old.reset();
}

void journal_step::abort() noexcept {
  if (stage_ != stage::prepared && stage_ != stage::writing) return;
  if (!writer_->ready()) (void)writer_->undo();
  stage_ = stage::undone;
}

void journal_step::fail(std::error_code e) { fail_create(t_.path, system_failure(e.value())); }

// A failure before "ready": the old content is whole, and what was added is
// cut off again.
void journal_step::undo_and_fail(std::error_code e) {
  abort();
  fail(e);
}

}  // namespace uhigh::win
