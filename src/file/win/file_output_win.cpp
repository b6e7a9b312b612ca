// SPDX-License-Identifier: MIT
// Saving on Windows: output_file over the save's plan (save_win.h), whose
// rule is save_rule.h. The facts are gathered once (save_facts_win.cpp),
// the rule decides once, and the way's steps run: the file is replaced
// through a temporary file and ReplaceFileW where that loses nothing
// (save_replace_win.cpp), and overwritten in place with the journal
// everywhere else (save_in_place_win.cpp); a pipe or a device is only
// written (save_stream_win.cpp).
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/save_rule.h"
#include "file/win/save_win.h"
#include "file/win/win_io.h"

namespace uhigh {

namespace win {

void out_of_turn(const char* step) {
  throw std::logic_error(std::string("save step out of its turn: ") + step);
}

namespace {

// Calls f with the way's step, if the plan has one.
template <class Variant, class F>
void with_step(Variant& step, F&& f) {
  std::visit(
      [&](auto& s) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(s)>, std::monostate>) f(s);
      },
      step);
}

}  // namespace

save_plan::save_plan(const std::filesystem::path& path, std::uint64_t size)
    : target_(gather(path, size)), decision_(decide(target_.facts)) {
  if (decision_.how == save::way::refuse) fail_create(path, refusal_reason(decision_.why));
  take(decision_.how);
  // The temporary file is the one fact that only making it tells.
  if (prepare() == prepared::use_fallback) take_fallback();
}

void save_plan::take(save::way w) {
  switch (w) {
    case save::way::replace:
      step_.emplace<replace_step>(target_);
      return;
    case save::way::in_place_journal:
      step_.emplace<journal_step>(target_);
      return;
    case save::way::stream:
      step_.emplace<stream_step>(target_);
      return;
    case save::way::in_place:
    case save::way::refuse:
      break;
  }
  // Without a journal is no way here: the journal always fits.
  out_of_turn("take");
}

prepared save_plan::prepare() {
  prepared p = prepared::as_decided;
  with_step(step_, [&](auto& s) { p = s.prepare(); });
  return p;
}

// The way found, before a byte of the file changed, that it cannot go as the
// facts said: the rule's fallback, decided with it. A new file has none.
void save_plan::take_fallback() {
  if (decision_.fallback == save::way::refuse) fail_create(target_.path, system_failure(ERROR_ACCESS_DENIED));
  take(decision_.fallback);
  if (prepare() != prepared::as_decided) out_of_turn("prepare");
}

void save_plan::write(std::span<const char> buf) {
  with_step(step_, [&](auto& s) { s.write(buf); });
}

void save_plan::commit() {
  with_step(step_, [](auto& s) { s.commit(); });
  if (target_.facts.replace_allowed) return;
  // ReplaceFileW refused the complete file: its content goes in place, by
  // the fallback, which takes it from the temporary file.
  take_fallback();
  with_step(step_, [](auto& s) { s.commit(); });
}

void save_plan::abort() noexcept {
  with_step(step_, [](auto& s) { s.abort(); });
  // What a refused replacement left, where no step took it.
  if (!target_.refused_temp.empty()) {
    file_handle none;
    drop_temp(none, target_.refused_temp);
  }
}

}  // namespace win

output_file::output_file(const std::filesystem::path& path, std::uint64_t size) : path_(path) {
  plan_ = std::make_unique<win::save_plan>(path, size);
}

output_file::~output_file() {
  plan_->abort();
  plan_.reset();
}

void output_file::write(std::span<const char> buf) { plan_->write(buf); }

void output_file::commit() { plan_->commit(); }

bool output_file::in_place() const { return plan_->in_place(); }

}  // namespace uhigh
