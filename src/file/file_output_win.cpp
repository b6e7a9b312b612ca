// SPDX-License-Identifier: MIT
// Saving on Windows, as a plan: the facts about the target are gathered once,
// from the handle that stays open for the save; the save rule
// (file/save_rule.h) picks the way once; then the way's steps run, each in
// its named stage. The file is replaced through a temporary file and
// ReplaceFileW where that loses nothing, and overwritten in place with the
// journal (win_io.h) everywhere else.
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
#include "file/win_io.h"

namespace uhigh {

using namespace win;

namespace win {

save::decision decide(const target_facts& f) {
  save::facts s;
  switch (f.kind) {
    case target_kind::missing:
      s.target = save::kind::missing;
      break;
    case target_kind::file:
      s.target = save::kind::regular;
      break;
    case target_kind::folder:
      s.target = save::kind::folder;
      break;
    case target_kind::stream:
      s.target = save::kind::device;
      break;
  }
  s.link = f.link;
  s.links = f.links;
  s.folder_writable = f.folder_writable;
  s.rename_allowed = f.replace_allowed;
  s.folder_shared = true;
  save::decision d = save::decide(s);
  // The journal always fits: it lies in the file itself.
  if (d.how == save::way::in_place) d.how = save::way::in_place_journal;
  return d;
}

}  // namespace win

// ---------------------------------------------------------------------------
// The facts.

namespace {

using temp::folder_of;

// Opens a file that is there, for writing and, where allowed, reading; flags
// as CreateFileW takes them.
file_handle open_existing(const std::filesystem::path& path, DWORD flags) {
  file_handle h = open_exclusive(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, flags);
  // A pipe that only we write, or a file that we may write but not read.
  if (!h.valid() && GetLastError() == ERROR_ACCESS_DENIED)
    h = open_exclusive(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
  return h;
}

// What the opened file is; link becomes true for a reparse point.
target_kind kind_of(HANDLE h, std::uint32_t& links, bool& link) {
  if (GetFileType(h) != FILE_TYPE_DISK) return target_kind::stream;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return target_kind::file;
  links = info.nNumberOfLinks;
  DWORD attributes = info.dwFileAttributes;
  // The tag query reports a reparse point even where the plain one leaves it out.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    attributes |= tag.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) link = true;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? target_kind::folder : target_kind::file;
}

bool named_a_link(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The target, held from the start, so that a file in use elsewhere fails
// before anything is written and nobody opens it meanwhile, and what it is.
struct opened {
  file_handle file;  // none for a target that is missing
  target_facts facts;
};

// Opens the target as the path names it (a link, a folder too), so that what
// it is comes from the handle, not from an earlier look that a change could
// make stale; a link is then opened through, as what it names is written.
opened open_target(const std::filesystem::path& path) {
  opened t;
  t.file = open_existing(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!t.file.valid()) {
    const int err = last_error();
    if (err != ERROR_FILE_NOT_FOUND) fail_create(path, open_failure(path, err));
    // A name that is there although the open found nothing is a link that
    // points to nothing, or one the system would not open as such.
    t.facts.link = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return t;
  }
  t.facts.kind = kind_of(handle(t.file), t.facts.links, t.facts.link);
  // Where the system opens what a link names even so, the name itself,
  // looked at while the file is held, tells a link.
  if (t.facts.kind == target_kind::file && named_a_link(path)) t.facts.link = true;
  if (!t.facts.link) return t;
  t.file.reset();
  t.file = open_existing(path, FILE_ATTRIBUTE_NORMAL);
  if (!t.file.valid()) {
    const int err = last_error();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      fail_create(path, open_failure(path, err));
    t.facts.kind = target_kind::missing;
    return t;
  }
  std::uint32_t links = 1;
  bool ignored = false;
  t.facts.kind = kind_of(handle(t.file), links, ignored);
  return t;
}

// ---------------------------------------------------------------------------
// Temporary files.
//
// The temporary file is held without sharing while it is written, so a later
// save can remove those of killed saves: they are the ones that it can
// delete, and only names with our marker and a random part are tried.

void remove_leftovers(const std::filesystem::path& target) {
  const std::wstring prefix = temp::prefix(target);
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((folder_of(target) / (prefix + L"*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  constexpr DWORD not_a_file =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    // A temporary file that a save in progress holds cannot be deleted.
    if (temp::is_name(found.cFileName, prefix) && (found.dwFileAttributes & not_a_file) == 0) {
      sys::remove((folder_of(target) / found.cFileName).c_str());
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

// A new temporary file beside target; CREATE_NEW never takes over a file
// that is already there.
std::error_code make_temp(const std::filesystem::path& target, file_handle& temp,
                          std::filesystem::path& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temp_name::make(target);
    temp = open_exclusive(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (temp.valid()) return {};
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  const std::error_code err = last_error_code();
  name.clear();
  return err;
}

void drop_temp(file_handle& temp, std::filesystem::path& name) {
  temp.reset();
  if (!name.empty()) sys::remove(name.c_str());
  name.clear();
}

// Reserves room for size bytes, so that a full disk fails before the file
// takes the path; where the file system cannot, writing goes ahead.
std::error_code reserve(HANDLE h, std::uint64_t size) {
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (size == 0 || sys::set_info(h, FileAllocationInfo, &info, sizeof info)) return {};
  const DWORD err = GetLastError();
  return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? error_code_of(err) : std::error_code{};
}

std::error_code size_of(HANDLE h, std::uint64_t& size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(h, &n)) return last_error_code();
  size = static_cast<std::uint64_t>(n.QuadPart);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// The plan.

namespace {

enum class stage : std::uint8_t {
  prepared,    // the way's room is won; no old byte has changed
  refused,     // ReplaceFileW refused the temporary file: its content goes in place
  committing,  // the content is complete; a failure from here on was undone, or left ready
  committed,   // the new content is the file's
  failed,      // a write failed and was undone
};

}  // namespace

struct output_file::plan {
  save::way way = save::way::replace;
  stage now = stage::prepared;
  journal::mark mark{};                    // the in-place way's journal
  std::uint64_t sum = journal::sum_basis;  // of the content written in place so far
};

namespace {

// The in-place way, with the journal: prepare, write, commit, abort.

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

// The replacing way: a temporary file, then ReplaceFileW, or a move for a
// new file.

// Makes the temporary file; false where the folder may not be written, a
// fact of the target that sends the save in place. Any other failure is an
// error, never a reason to write in place.
bool prepare_replace(const std::filesystem::path& path, file_handle& temp, std::filesystem::path& name,
                     std::uint64_t size) {
  if (const auto e = make_temp(path, temp, name)) {
    if (e.value() == ERROR_ACCESS_DENIED) return false;
    fail_create(path, system_failure(e.value()));
  }
  if (const auto e = reserve(handle(temp), size)) {
    drop_temp(temp, name);
    fail_create(path, system_failure(e.value()));
  }
  return true;
}

// Puts the complete temporary file in the path's place; false where
// ReplaceFileW refuses it for good (the old file may not be deleted, or is
// open elsewhere for deleting), both files as they were.
bool commit_replace(const std::filesystem::path& path, file_handle& old, file_handle& temp,
                    std::filesystem::path& name) {
  std::error_code e = sys::flush(handle(temp)) ? std::error_code{} : last_error_code();
  if (!e) e = std::error_code(temp.reset(), std::system_category());
  if (e) fail_create(path, system_failure(e.value()));
  if (!old.valid()) {
    // A new file; one that appeared meanwhile stays as it is.
    if (!sys::move(name.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH))
      fail_create(path, system_failure(last_error()));
    name.clear();
    return true;
  }
  // Neither file can be replaced while a handle without sharing holds it.
  // Between letting the old one go and the replacement, another holder may
  // open it: the replacement then fails, and so does the write in place.
  old.reset();
  if (sys::replace(path.c_str(), name.c_str())) {
    name.clear();
    return true;
  }
  const int err = last_error();
  if (err != ERROR_ACCESS_DENIED && err != ERROR_UNABLE_TO_REMOVE_REPLACED)
    fail_create(path, system_failure(err));
  return false;
}

}  // namespace

output_file::output_file(const std::filesystem::path& path, std::uint64_t size)
    : path_(path), plan_(std::make_unique<plan>()) {
  if (has_nul(path)) fail_create(path, own::nul_in_path());
  if (path.empty()) fail_create(path, system_failure(ERROR_FILE_NOT_FOUND));
  remove_leftovers(path);

  opened target = open_target(path);
  old_ = std::move(target.file);
  save::decision d = decide(target.facts);
  // The temporary file is the one fact that only making it tells.
  if (d.how == save::way::replace && !prepare_replace(path, temp_, temp_name_, size)) {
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
      plan_->mark = prepare_in_place(path, handle(old_), size, offset_);
      return;
    case save::way::replace:
    case save::way::stream:
      return;
  }
}

output_file::~output_file() {
  if (plan_->now == stage::committed) return;
  if (temp_.valid() || !temp_name_.empty()) drop_temp(temp_, temp_name_);
  // A journal that is still preparing is undone; one that failed is as it
  // was left: undone, or ready for the next load or save to finish.
  const bool in_place_prepared = plan_->now == stage::prepared && (plan_->way == save::way::in_place_journal);
  if (in_place_prepared && old_.valid()) journal::undo(handle(old_), plan_->mark);
}

void output_file::write(std::span<const char> buf) {
  assert(plan_->now == stage::prepared);
  switch (plan_->way) {
    case save::way::in_place_journal:
    case save::way::in_place:
      try {
        write_in_place(path_, handle(old_), plan_->mark, plan_->sum, buf, offset_);
      } catch (...) {
        plan_->now = stage::failed;
        throw;
      }
      break;
    case save::way::replace:
    case save::way::stream:
      if (const auto e = write_fully(handle(temp_.valid() ? temp_ : old_), buf))
        fail_create(path_, system_failure(e.value()));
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
      old_.reset();
      break;
    case save::way::in_place_journal:
    case save::way::in_place:
      plan_->now = stage::committing;
      commit_in_place(path_, handle(old_), plan_->mark, plan_->sum, offset_);
      old_.reset();
      break;
    case save::way::replace:
      if (!commit_replace(path_, old_, temp_, temp_name_)) {
        plan_->now = stage::refused;
        commit_refused();
      }
      break;
    case save::way::refuse:
      break;
  }
  plan_->now = stage::committed;
}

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
