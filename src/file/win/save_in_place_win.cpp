// SPDX-License-Identifier: MIT
// The in-place way of a save on Windows (save_win.h): the protocol of
// journal.h over the held file (journal_win.h), its mark in the file's
// trailer. Until the mark says "ready" a failure undoes the save; from then
// on it is finished, now or by the next load or save.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/journal.h"
#include "file/save_rule.h"
#include "file/win/journal_win.h"
#include "file/win/save_win.h"
#include "file/win/win_io.h"

namespace uhigh {

namespace win {

void journal_step::prepare(std::uint64_t size) {
  if (stage_ != stage::opened) fail(error_code_of(ERROR_INVALID_FUNCTION));
  // A file that we may write but not read (its open fell back to writing)
  // could never be copied back from the journal: it fails here, before
  // anything changes.
  std::array<char, 1> probe{};
  const std::uint64_t start = 0;
  std::error_code e = read_some(h_, probe, &start).error;
  std::uint64_t old_size = 0;
  if (!e) e = complete_interrupted_save(h_, path_);
  if (!e) e = file_.size(old_size);
  if (e) fail(e);
  size_ = size;
  writer_.emplace(file_, marks_.store(), old_size, size, new_nonce(), 0);
  stage_ = stage::prepared;
  if ((e = writer_->prepare())) undo_and_fail(e);
}

void journal_step::write(std::span<const char> buf) {
  if (stage_ != stage::prepared && stage_ != stage::writing) fail(error_code_of(ERROR_INVALID_FUNCTION));
  // Never past the room that the journal names: a kill there could leave
  // content over the mark.
  if (buf.size() > size_ - written_) undo_and_fail(error_code_of(ERROR_INVALID_DATA));
  stage_ = stage::writing;
  if (const auto e = writer_->write(buf)) undo_and_fail(e);
  written_ += buf.size();
}

void journal_step::commit() {
  if (stage_ != stage::prepared && stage_ != stage::writing) fail(error_code_of(ERROR_INVALID_FUNCTION));
  // Fewer bytes than announced would copy what was never written.
  if (written_ != size_) undo_and_fail(error_code_of(ERROR_INVALID_DATA));
  if (const auto e = writer_->make_ready()) undo_and_fail(e);
  // From here on the save is finished, now or by the next load or save.
  stage_ = stage::left_for_recovery;
  if (const auto e = writer_->finish_copy()) fail(e);
  stage_ = stage::finished;
}

void journal_step::abort() noexcept {
  if (stage_ != stage::prepared && stage_ != stage::writing) return;
  if (!writer_->ready()) (void)writer_->undo();
  stage_ = stage::undone;
}

void journal_step::fail(std::error_code e) { fail_create(path_, system_failure(e.value())); }

// A failure before "ready": the old content is whole, and what was added is
// cut off again.
void journal_step::undo_and_fail(std::error_code e) {
  abort();
  fail(e);
}

}  // namespace win

using namespace win;

// ReplaceFileW refused the temporary file, complete and closed: its content
// is written in place with the journal instead, as the rule has it for a
// file that may not be replaced.
void output_file::commit_refused() {
  assert(plan_->now == stage::refused);
  target_facts facts{target_kind::file, false, 1, true, false};
  if (decide(facts).how != save::way::in_place_journal)
    fail_create(path_, system_failure(ERROR_ACCESS_DENIED));
  old_ = open_existing(path_, FILE_ATTRIBUTE_NORMAL);
  if (!old_.valid()) fail_create(path_, open_failure(path_, last_error()));
  temp_ = open_exclusive(temp_name_, GENERIC_READ, OPEN_EXISTING);
  if (!temp_.valid()) fail_create(path_, system_failure(last_error()));
  const std::uint64_t size = offset_;
  plan_->way = save::way::in_place_journal;
  plan_->journal.emplace(path_, handle(old_));
  plan_->journal->prepare(size);
  plan_->now = stage::prepared;
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
  for (std::uint64_t done = 0; done < size;) {
    const read_result r = read_some(handle(temp_), block);
    if (r.error || r.size == 0) {
      plan_->journal->abort();
      plan_->now = stage::failed;
      fail_create(path_, system_failure(r.error ? r.error.value() : ERROR_HANDLE_EOF));
    }
    write({block.data(), r.size});
    done += r.size;
  }
  drop_temp(temp_, temp_name_);
  plan_->now = stage::committing;
  plan_->journal->commit();
  old_.reset();
}

}  // namespace uhigh
