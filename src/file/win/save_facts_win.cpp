// SPDX-License-Identifier: MIT
// The facts of a save on Windows (save_win.h): the target opened once, as
// the path names it, what it is read from that handle, and the save rule's
// adapter, which gives the decision from them.
#include <windows.h>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/save_rule.h"
#include "file/win/save_win.h"
#include "file/win/win_io.h"

namespace uhigh::win {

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
  return save::decide(s);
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

namespace {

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

// Opens the target as the path names it (a link, a folder too), so that what
// it is comes from the handle, not from an earlier look that a change could
// make stale; a link is then opened through, as what it names is written.
// The target is held from the start, so that a file in use elsewhere fails
// before anything is written and nobody opens it meanwhile.
void open_target(save_target& t) {
  const std::filesystem::path& path = t.path;
  t.old = open_existing(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!t.old.valid()) {
    const int err = last_error();
    if (err != ERROR_FILE_NOT_FOUND) fail_create(path, open_failure(path, err));
    // A name that is there although the open found nothing is a link that
    // points to nothing, or one the system would not open as such.
    t.facts.link = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return;
  }
  t.facts.kind = kind_of(handle(t.old), t.facts.links, t.facts.link);
  // Where the system opens what a link names even so, the name itself,
  // looked at while the file is held, tells a link.
  if (t.facts.kind == target_kind::file && named_a_link(path)) t.facts.link = true;
  if (!t.facts.link) return;
  t.old.reset();
  t.old = open_existing(path, FILE_ATTRIBUTE_NORMAL);
  if (!t.old.valid()) {
    const int err = last_error();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      fail_create(path, open_failure(path, err));
    t.facts.kind = target_kind::missing;
    return;
  }
  std::uint32_t links = 1;
  bool ignored = false;
  t.facts.kind = kind_of(handle(t.old), links, ignored);
}

}  // namespace

save_target gather(const std::filesystem::path& path, std::uint64_t size) {
  if (has_nul(path)) fail_create(path, own::nul_in_path());
  if (path.empty()) fail_create(path, system_failure(ERROR_FILE_NOT_FOUND));
  // No link on the way that the rule would not follow, before anything in
  // the folder is touched.
  if (const DWORD e = walk_links(path)) fail_create(path, system_failure(static_cast<int>(e)));
  remove_leftovers(path);
  save_target t;
  t.path = path;
  t.size = size;
  open_target(t);
  return t;
}

}  // namespace uhigh::win
