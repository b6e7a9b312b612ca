// SPDX-License-Identifier: MIT
// The facts of a save on Windows (save_win.h): the target opened once, as
// the path names it, what it is read from that handle, and the save rule's
// decision from them.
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
  save::decision d = save::decide(s);
  // The journal always fits: it lies in the file itself.
  if (d.how == save::way::in_place) d.how = save::way::in_place_journal;
  return d;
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

}  // namespace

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

}  // namespace uhigh::win
