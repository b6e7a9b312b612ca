// SPDX-License-Identifier: MIT
// Saving on Windows, as a plan (save_win.h): the facts about the target are
// gathered once, from the handle that stays open for the save
// (save_facts_win.cpp); the save rule (file/save_rule.h) picks the way once;
// then the way's steps run, each in its named stage. The file is replaced
// through a temporary file and ReplaceFileW where that loses nothing
// (save_replace_win.cpp), and overwritten in place with the journal
// everywhere else (save_in_place_win.cpp); a pipe or a device is only
// written (save_stream_win.cpp).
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
#include "file/win/save_win.h"
#include "file/win/win_io.h"

namespace uhigh {

using namespace win;

output_file::output_file(const std::filesystem::path& path, std::uint64_t size)
    : path_(path), plan_(std::make_unique<plan>()) {
  if (has_nul(path)) fail_create(path, own::nul_in_path());
  if (path.empty()) fail_create(path, system_failure(ERROR_FILE_NOT_FOUND));
  // No link on the way that the rule would not follow, before anything in
  // the folder is touched.
  if (const DWORD e = walk_links(path)) fail_create(path, system_failure(static_cast<int>(e)));
  remove_leftovers(path);

  opened target = open_target(path);
  old_ = std::move(target.file);
  const save_files files{path_, old_, temp_, temp_name_};
  save::decision d = decide(target.facts);
  // The temporary file is the one fact that only making it tells.
  if (d.how == save::way::replace && plan_->replace.emplace(files).prepare(size) == prepared::use_fallback) {
    plan_->replace.reset();
    target.facts.folder_writable = false;
    d = decide(target.facts);
    // A new file has no other way.
    if (d.how == save::way::replace) fail_create(path, system_failure(ERROR_ACCESS_DENIED));
  }
  plan_->way = d.how;
  switch (d.how) {
    case save::way::refuse:
      fail_create(path, refusal_reason(d.why));
    case save::way::in_place_journal:
    case save::way::in_place:
      plan_->journal.emplace(path_, handle(old_));
      plan_->journal->prepare(size);
      return;
    case save::way::stream:
      plan_->stream.emplace(files);
      return;
    case save::way::replace:
      return;
  }
}

output_file::~output_file() {
  if (plan_->now == stage::committed) return;
  if (plan_->replace) plan_->replace->abort();
  // What a refused replacement left for the write in place.
  if (temp_.valid() || !temp_name_.empty()) drop_temp(temp_, temp_name_);
  // A journal that is still preparing is undone; one that failed is as it
  // was left: undone, or ready for the next load or save to finish.
  if (plan_->journal && old_.valid()) plan_->journal->abort();
}

void output_file::write(std::span<const char> buf) {
  assert(plan_->now == stage::prepared);
  switch (plan_->way) {
    case save::way::in_place_journal:
    case save::way::in_place:
      try {
        plan_->journal->write(buf);
      } catch (...) {
        plan_->now = stage::failed;
        throw;
      }
      break;
    case save::way::replace:
      plan_->replace->write(buf);
      break;
    case save::way::stream:
      plan_->stream->write(buf);
      break;
    case save::way::refuse:
      break;
  }
  offset_ += buf.size();
}

void output_file::commit() {
  assert(plan_->now == stage::prepared);
  switch (plan_->way) {
    case save::way::stream:
      plan_->stream->commit();
      break;
    case save::way::in_place_journal:
    case save::way::in_place:
      plan_->now = stage::committing;
      plan_->journal->commit();
      old_.reset();
      break;
    case save::way::replace:
      if (!plan_->replace->commit()) {
        plan_->now = stage::refused;
        commit_refused();
      }
      break;
    case save::way::refuse:
      break;
  }
  plan_->now = stage::committed;
}

}  // namespace uhigh
