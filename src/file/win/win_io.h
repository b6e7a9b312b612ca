// SPDX-License-Identifier: MIT
// The Windows file streams' small helpers over the seam's calls
// (win_seam.h), shared by reading and saving: exclusive opens, positional
// reads and writes, the walk that judges each link on a path, and the names
// of temporary files. The rule's adapter is in save_win.h, the in-place
// journal is journal.h's, over a handle (journal_win.h).
//
// Helpers return a std::error_code (the system's code, in the system
// category) or a result holding one; only the streams' public operations
// throw.
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/win/win_seam.h"

namespace uhigh::win {

inline HANDLE handle(const file_handle& f) { return reinterpret_cast<HANDLE>(f.get()); }

inline int last_error() { return static_cast<int>(GetLastError()); }
inline std::error_code last_error_code() { return {last_error(), std::system_category()}; }
inline std::error_code error_code_of(DWORD e) { return {static_cast<int>(e), std::system_category()}; }

// Opens without sharing: while the handle is open nobody else can open the
// file, and a file open elsewhere fails here with ERROR_SHARING_VIOLATION,
// whose system text says what happened.
inline file_handle open_exclusive(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                  DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return file_handle(
      reinterpret_cast<std::intptr_t>(sys::create_file(path.c_str(), access, 0, disposition, flags)));
}

inline bool is_folder(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Why an open failed: a folder fails as access denied, which we say better.
inline reason open_failure(const std::filesystem::path& path, int err) {
  return err == ERROR_ACCESS_DENIED && is_folder(path) ? own::folder() : system_failure(err);
}

// Reads and writes move at most this much per call: their counts are DWORDs.
inline constexpr std::size_t max_chunk = 1u << 30;

// What a read got: the bytes read and the error that ended it, if any.
struct read_result {
  std::size_t size = 0;
  std::error_code error;
};

// Reads until buf is full or the file ends, from the file's position or,
// given one, from offset at.
read_result read_some(HANDLE h, std::span<char> buf, const std::uint64_t* at = nullptr);

// As read_some from the file's position, for the readers, which raise what
// fails.
inline std::size_t read_fully(HANDLE h, std::span<char> buf, const std::filesystem::path& path) {
  const read_result r = read_some(h, buf);
  if (r.error) fail_open(path, system_failure(r.error.value()));
  return r.size;
}

// Writes all of buf at the file's position or, given one, at offset at.
std::error_code write_fully(HANDLE h, std::span<const char> buf, const std::uint64_t* at = nullptr);

// ---------------------------------------------------------------------------
// Links. A reparse point that leads elsewhere (a symbolic link, a junction),
// at any component of a path, is followed only where Linux's
// protected_symlinks rule would follow it: in a folder that others may
// write (C:\ProgramData, C:\Users\Public), only one whose owner is the one
// who follows it or the folder's owner. The walk looks at each component
// itself (FILE_FLAG_OPEN_REPARSE_POINT), and at a link goes on along its
// target, so that a chain of links, a link used as a folder and a link to a
// link to a folder are each judged link by link.

// What the walk asks of the system: system_looker() asks it through the
// seam; a test's looker may answer for links that the system cannot make.
class path_looker {
 public:
  struct seen {
    DWORD error = 0;      // why it could not be looked at: ERROR_FILE_NOT_FOUND where it is not there
    bool link = false;    // a symbolic link or a junction
    std::wstring owner;   // a link's owner, as a SID string
    std::wstring target;  // where a link leads: absolute, or from its folder
  };
  // The component p itself, not what it names.
  virtual seen look(const std::filesystem::path& p) = 0;
  // Whether anyone but its owner, the one who follows and the system's own
  // accounts may add to or change the folder.
  virtual bool others_may_write(const std::filesystem::path& folder) = 0;
  virtual std::wstring owner_of(const std::filesystem::path& folder) = 0;
  // The one who follows: the process's user, as a SID string.
  virtual std::wstring follower() = 0;

 protected:
  ~path_looker() = default;
};

path_looker& system_looker();

// Whether a component that the walk looks at, by its attributes and reparse
// tag (FileAttributeTagInfo), leads elsewhere: a symbolic link or a
// junction, to a file or to a folder alike. Any other reparse point (a
// deduplicated file, a placeholder of a cloud's) holds its own content.
bool leads_elsewhere(const FILE_ATTRIBUTE_TAG_INFO& tag);

// 0 where every link on the way to path may be followed; else
// ERROR_ACCESS_DENIED for the first that may not, ERROR_CANT_RESOLVE_FILENAME
// for a chain of more than 31 links, or why a component could not be looked
// at. A component that is not there ends the walk: nothing past it is
// followed.
DWORD walk_links(const std::filesystem::path& path, path_looker& looker = system_looker());

// ---------------------------------------------------------------------------
// The temporary file of a replacing save, named as on every system
// (file/file_temp.h): the program's marker and a random part tell our
// leftovers from any file a user keeps there.
namespace temp_name {
std::filesystem::path make(const std::filesystem::path& target);
}  // namespace temp_name

}  // namespace uhigh::win
