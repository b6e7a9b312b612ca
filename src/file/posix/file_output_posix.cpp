// SPDX-License-Identifier: MIT
// Saving on POSIX systems: output_file over the save's plan (save_posix.h),
// whose rule is save_rule.h. The facts are gathered once
// (save_facts_posix.cpp), the rule decides once, and the way's steps run
// (save_replace_posix.cpp, save_in_place_posix.cpp, save_stream_posix.cpp),
// SIGXFSZ and SIGPIPE held back from the caller while the plan lives, from
// the open to the end of the save.
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/posix/posix_io.h"
#include "file/posix/save_posix.h"
#include "file/save_rule.h"

namespace uhigh {

namespace posix {

// A step out of its turn is a fault of the program, never of the disk or of
// the file: no error of a call leads to one, as a failed step ends the save.
// It is thrown as such, not as a save that failed: nothing catches it as an
// I/O error and no message of a file error names it.
void out_of_turn(const save_target& t) {
  throw std::logic_error("a step of the save of " + t.path.string() + " called out of its turn");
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

save_plan::save_plan(const std::filesystem::path& path, std::uint64_t size) : target_(gather(path, size)) {
  const save::decision d = save::decide(target_.facts);
  if (d.how == save::way::refuse) fail_create(path, refusal_reason(d.why));
  take(d.how);
  prepared p = prepared::as_decided;
  with_step(step_, [&](auto& s) { p = s.prepare(); });
  if (p == prepared::as_decided) return;
  // The way found, before a byte was written, that it cannot keep what the
  // facts promised: the rule's fallback, decided with it.
  if (d.fallback == save::way::refuse) fail_create(path, refusal_reason(d.why));
  take(d.fallback);
  with_step(step_, [&](auto& s) { p = s.prepare(); });
  if (p != prepared::as_decided) out_of_turn(target_);
}

void save_plan::take(save::way w) {
  switch (w) {
    case save::way::replace:
      step_.emplace<replace_step>(target_);
      return;
    case save::way::in_place_journal:
      step_.emplace<journal_step>(target_);
      return;
    case save::way::in_place:
      step_.emplace<overwrite_step>(target_);
      return;
    case save::way::stream:
      step_.emplace<stream_step>(target_);
      return;
    case save::way::refuse:
      break;
  }
  out_of_turn(target_);
}

void save_plan::write(std::span<const char> buf) {
  with_step(step_, [&](auto& s) { s.write(buf); });
}

void save_plan::commit() {
  with_step(step_, [](auto& s) { s.commit(); });
}

void save_plan::abort() noexcept {
  with_step(step_, [](auto& s) { s.abort(); });
}

}  // namespace posix

output_file::output_file(const std::filesystem::path& path, std::uint64_t size) : path_(path) {
  plan_ = std::make_unique<posix::save_plan>(path, size);
}

output_file::~output_file() {
  plan_->abort();
  plan_.reset();
}

void output_file::write(std::span<const char> buf) { plan_->write(buf); }

void output_file::commit() { plan_->commit(); }

bool output_file::in_place() const { return plan_->in_place(); }

}  // namespace uhigh
