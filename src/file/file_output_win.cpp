// SPDX-License-Identifier: MIT
// Saving on Windows: the way a save goes is the save rule's
// (file/save_rule.h), from what the opened target is. The file is
// replaced through a temporary one and ReplaceFileW where that loses
// nothing, and overwritten in place with the journal everywhere else.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/file_temp.h"
#include "file/save_rule.h"
#include "file/win_io.h"

namespace uhigh {

using namespace win;

namespace win {

save_way decide(const target_facts& f) {
  save::facts s;
  switch (f.kind) {
    case target_kind::missing:
      s.target = save::kind::missing;
      break;
    case target_kind::file:
      s.target = save::kind::regular;
      break;
    case target_kind::link:
      s.target = save::kind::regular;
      s.link = true;
      break;
    case target_kind::folder:
      s.target = save::kind::folder;
      break;
    case target_kind::stream:
      s.target = save::kind::device;
      break;
  }
  s.links = f.links;
  s.folder_writable = f.folder_writable;
  s.rename_allowed = f.replace_allowed;
  // Who else may write a folder is not looked up here: it counts as one
  // that others may write.
  s.folder_shared = true;
  switch (save::decide(s).how) {
    case save::way::replace:
      return f.kind == target_kind::missing ? save_way::create : save_way::replace;
    case save::way::in_place_journal:
    case save::way::in_place:
      // The journal always fits: it lies in the file itself.
      return save_way::in_place_journal;
    case save::way::stream:
      return save_way::stream;
    case save::way::refuse:
      break;
  }
  return save_way::refuse_folder;
}

}  // namespace win

// ---------------------------------------------------------------------------
// Saving.
//
// The temporary file is held without sharing while it is written, so a later
// save can remove those of killed saves: they are the ones that it can
// delete, and only names with our marker and a random part are tried.

namespace {

using temp::folder_of;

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

// Leaves an in-place save's file as the journal says: the old content while
// the new is pending, the new once it is ready.
std::error_code settle(HANDLE h) {
  std::uint64_t size = 0;
  if (const auto e = size_of(h, size)) return e;
  return journal::recover(h, size);
}

// Opens a file that is there, for writing and, where allowed, reading; flags
// as CreateFileW takes them.
file_handle open_existing(const std::filesystem::path& path, DWORD flags) {
  file_handle h = open_exclusive(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, flags);
  // A pipe that only we write, or a file that we may write but not read.
  if (!h.valid() && GetLastError() == ERROR_ACCESS_DENIED)
    h = open_exclusive(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
  return h;
}

// What the opened file is.
target_kind kind_of(HANDLE h, std::uint32_t& links) {
  if (GetFileType(h) != FILE_TYPE_DISK) return target_kind::stream;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return target_kind::file;
  links = info.nNumberOfLinks;
  DWORD attributes = info.dwFileAttributes;
  // The tag query reports a reparse point even where the plain one leaves it out.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    attributes |= tag.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return target_kind::folder;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return target_kind::link;
  return target_kind::file;
}

// Finishes what an earlier save left, then marks the new content of size
// bytes pending and wins the room for it past the old end, before any old
// byte changes. offset becomes where the new content goes.
void begin_in_place(const std::filesystem::path& path, HANDLE h, std::uint64_t size, std::uint64_t& offset) {
  std::uint64_t old_size = 0;
  std::error_code e = size_of(h, old_size);
  if (!e) e = journal::recover(h, old_size);
  if (e) fail_create(path, system_failure(e.value()));
  const journal::mark m{journal::state::pending, old_size, size};
  e = journal::write_mark(h, m);
  const std::vector<char> zeros(
      static_cast<std::size_t>(std::min<std::uint64_t>(m.at() - old_size, 1u << 20)));
  for (std::uint64_t at = old_size; !e && at < m.at(); at += zeros.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m.at() - at, zeros.size()));
    e = write_fully(h, {zeros.data(), n}, &at);
  }
  if (e) {
    settle(h);
    fail_create(path, system_failure(e.value()));
  }
  offset = m.at();
}

// Makes the new content, written past the old end up to offset, the file's.
void commit_in_place(const std::filesystem::path& path, HANDLE h, std::uint64_t offset) {
  std::uint64_t size = 0;
  std::error_code e = size_of(h, size);
  journal::found f;
  if (!e) f = journal::find(h, size);
  if (!e) e = f.error;
  // A mark that is gone, or content of another size than announced, is not
  // ours to copy.
  if (!e && (!f.present || f.m.at() + f.m.new_size != offset)) e = error_code_of(ERROR_INVALID_DATA);
  if (!e && !sys::flush(h)) e = last_error_code();
  if (e) {
    settle(h);
    fail_create(path, system_failure(e.value()));
  }
  f.m.how = journal::state::ready;
  e = journal::write_mark(h, f.m);
  // Once the mark says ready, a failure leaves the new content to the next
  // load or save; before, the old one.
  if (!e) e = journal::finish(h, f.m);
  if (e) fail_create(path, system_failure(e.value()));
}

}  // namespace

output_file::output_file(const std::filesystem::path& path, std::uint64_t size) : path_(path) {
  if (has_nul(path)) fail_create(path, own::nul_in_path());
  if (path.empty()) fail_create(path, system_failure(ERROR_FILE_NOT_FOUND));
  remove_leftovers(path);

  // Held from the start, so that a file in use elsewhere fails before
  // anything is written, and nobody opens it meanwhile. Opened as the path
  // names it (a link, a folder too), so that what it is comes from the
  // handle, not from an earlier look that a change could make stale.
  target_facts facts;
  old_ = open_existing(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!old_.valid()) {
    const int err = last_error();
    if (err != ERROR_FILE_NOT_FOUND) fail_create(path, open_failure(path, err));
    // A name that is there although the open found nothing is a link that
    // points to nothing, or one the system would not open as such: a link
    // is never followed to create a file, one to a file is written through.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) facts.kind = target_kind::link;
  } else {
    facts.kind = kind_of(handle(old_), facts.links);
  }
  if (old_.valid() || facts.kind == target_kind::link) {
    // Where the system opens what a link names even so, the name itself,
    // looked at while the file is held, tells a link.
    const DWORD named = GetFileAttributesW(path.c_str());
    if (facts.kind == target_kind::file && named != INVALID_FILE_ATTRIBUTES &&
        (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      facts.kind = target_kind::link;
    if (facts.kind == target_kind::link) {
      // What the link names is written, never the link.
      old_.reset();
      old_ = open_existing(path, FILE_ATTRIBUTE_NORMAL);
      if (!old_.valid()) fail_create(path, open_failure(path, last_error()));
      std::uint32_t links = 1;
      const target_kind target = kind_of(handle(old_), links);
      if (target != target_kind::file) facts.kind = target;
    }
    // What a killed in-place save left is finished or undone first.
    if (facts.kind == target_kind::file || facts.kind == target_kind::link) {
      if (const auto e = settle(handle(old_))) fail_create(path, system_failure(e.value()));
    }
  }

  save_way way = decide(facts);
  if (way == save_way::replace) {
    if (const auto e = make_temp(path, temp_, temp_name_)) {
      // A folder that we may not write is a fact of the target; any other
      // failure is an error, never a reason to write in place.
      if (e.value() != ERROR_ACCESS_DENIED) fail_create(path, system_failure(e.value()));
      facts.folder_writable = false;
      way = decide(facts);
    }
  }
  switch (way) {
    case save_way::refuse_folder:
      fail_create(path, own::folder());
    case save_way::stream:
      stream_ = true;
      return;
    case save_way::create:
      if (const auto e = make_temp(path, temp_, temp_name_)) fail_create(path, system_failure(e.value()));
      [[fallthrough]];
    case save_way::replace:
      if (const auto e = reserve(handle(temp_), size)) {
        drop_temp(temp_, temp_name_);
        fail_create(path, system_failure(e.value()));
      }
      return;
    case save_way::in_place_journal:
      begin_in_place(path, handle(old_), size, offset_);
      return;
  }
}

output_file::~output_file() {
  if (committed_) return;
  if (temp_.valid() || !temp_name_.empty()) drop_temp(temp_, temp_name_);
  if (old_.valid() && !stream_) settle(handle(old_));
}

void output_file::write(std::span<const char> buf) {
  std::error_code e;
  if (temp_.valid() || stream_)
    e = write_fully(handle(temp_.valid() ? temp_ : old_), buf);
  else
    e = write_fully(handle(old_), buf, &offset_);
  if (e) {
    if (in_place() && !stream_) settle(handle(old_));
    fail_create(path_, system_failure(e.value()));
  }
  offset_ += buf.size();
}

void output_file::commit() {
  if (stream_) {
    committed_ = true;
    old_.reset();
    return;
  }
  if (!temp_.valid()) {
    commit_in_place(path_, handle(old_), offset_);
    committed_ = true;
    old_.reset();
    return;
  }

  std::error_code e = sys::flush(handle(temp_)) ? std::error_code{} : last_error_code();
  if (!e) e = std::error_code(temp_.reset(), std::system_category());
  if (e) fail_create(path_, system_failure(e.value()));
  if (!old_.valid()) {
    // A new file; one that appeared meanwhile stays as it is.
    if (!sys::move(temp_name_.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH))
      fail_create(path_, system_failure(last_error()));
    temp_name_.clear();
    committed_ = true;
    return;
  }
  // Neither file can be replaced while a handle without sharing holds it.
  // Between letting the old one go and the replacement, another holder may
  // open it: the replacement then fails, and so does the write in place.
  old_.reset();
  if (sys::replace(path_.c_str(), temp_name_.c_str())) {
    temp_name_.clear();
    committed_ = true;
    return;
  }
  // Refused for good (the file may not be deleted, or is open elsewhere for
  // deleting), with both files as they were: the content is written in place
  // instead. Any other failure is an error.
  const int err = last_error();
  if (err != ERROR_ACCESS_DENIED && err != ERROR_UNABLE_TO_REMOVE_REPLACED)
    fail_create(path_, system_failure(err));
  target_facts facts{target_kind::file, 1, true, false};
  if (decide(facts) != save_way::in_place_journal) fail_create(path_, system_failure(err));
  old_ = open_existing(path_, FILE_ATTRIBUTE_NORMAL);
  if (!old_.valid()) fail_create(path_, open_failure(path_, last_error()));
  temp_ = open_exclusive(temp_name_, GENERIC_READ, OPEN_EXISTING);
  if (!temp_.valid()) fail_create(path_, system_failure(last_error()));
  const std::uint64_t size = offset_;
  begin_in_place(path_, handle(old_), size, offset_);
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
  for (std::uint64_t done = 0; done < size;) {
    const read_result r = read_some(handle(temp_), block);
    e = r.error ? r.error : r.size == 0 ? error_code_of(ERROR_HANDLE_EOF) : std::error_code{};
    if (!e) e = write_fully(handle(old_), {block.data(), r.size}, &offset_);
    if (e) {
      settle(handle(old_));
      fail_create(path_, system_failure(e.value()));
    }
    offset_ += r.size;
    done += r.size;
  }
  drop_temp(temp_, temp_name_);
  commit_in_place(path_, handle(old_), offset_);
  committed_ = true;
  old_.reset();
}

}  // namespace uhigh
