// SPDX-License-Identifier: MIT
// The in-place way of a save on Windows (save_win.h), with the journal
// (win_io.h), which lies in the file itself: prepare, write, commit. Until
// the mark says "ready" a failure undoes the save; from then on it is
// finished, now or by the next load or save.
#include <windows.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <string>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/file_temp.h"
#include "file/save_rule.h"
#include "file/save_win.h"
#include "file/win_io.h"

namespace uhigh {

namespace win {

namespace {

std::error_code size_of(HANDLE h, std::uint64_t& size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(h, &n)) return last_error_code();
  size = static_cast<std::uint64_t>(n.QuadPart);
  return {};
}

}  // namespace

// Finishes what an earlier save left, then begins the journal of size bytes.
// offset becomes where the new content goes.
journal::mark prepare_in_place(const std::filesystem::path& path, HANDLE h, std::uint64_t size,
                               std::uint64_t& offset) {
  std::uint64_t old_size = 0;
  std::error_code e = size_of(h, old_size);
  if (!e) e = journal::finish_journal(h, old_size);
  if (e) fail_create(path, system_failure(e.value()));
  const journal::mark m{journal::state::preparing, old_size, size, journal::nonce(), 0};
  if ((e = journal::prepare(h, m))) {
    journal::undo(h, m);
    fail_create(path, system_failure(e.value()));
  }
  offset = m.content_at();
  return m;
}

void write_in_place(const std::filesystem::path& path, HANDLE h, journal::mark& m, std::uint64_t& sum,
                    std::span<const char> buf, std::uint64_t offset) {
  // Never past the room that the journal names.
  std::error_code e;
  if (offset + buf.size() > m.content_at() + m.new_size) e = error_code_of(ERROR_INVALID_DATA);
  if (!e) e = write_fully(h, buf, &offset);
  if (e) {
    journal::undo(h, m);
    fail_create(path, system_failure(e.value()));
  }
  sum = journal::check_sum(buf, sum);
}

// Makes the new content, written up to offset, the file's: ready, then
// copied to the start. A failure before the mark says ready leaves the old
// content; after, the new one, for the next load or save to finish.
void commit_in_place(const std::filesystem::path& path, HANDLE h, journal::mark& m, std::uint64_t sum,
                     std::uint64_t offset) {
  // Content of another size than announced is not ours to copy.
  std::error_code e =
      offset == m.content_at() + m.new_size ? std::error_code{} : error_code_of(ERROR_INVALID_DATA);
  m.content_sum = sum;
  if (!e) e = journal::mark_ready(h, m);
  if (e) {
    journal::undo(h, m);
    fail_create(path, system_failure(e.value()));
  }
  if ((e = journal::finish(h, m))) fail_create(path, system_failure(e.value()));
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
  plan_->mark = prepare_in_place(path_, handle(old_), size, offset_);
  plan_->now = stage::prepared;
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
  for (std::uint64_t done = 0; done < size;) {
    const read_result r = read_some(handle(temp_), block);
    if (r.error || r.size == 0) {
      journal::undo(handle(old_), plan_->mark);
      plan_->now = stage::failed;
      fail_create(path_, system_failure(r.error ? r.error.value() : ERROR_HANDLE_EOF));
    }
    write({block.data(), r.size});
    done += r.size;
  }
  drop_temp(temp_, temp_name_);
  plan_->now = stage::committing;
  commit_in_place(path_, handle(old_), plan_->mark, plan_->sum, offset_);
  old_.reset();
}

}  // namespace uhigh
