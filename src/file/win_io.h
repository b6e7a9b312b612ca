// SPDX-License-Identifier: MIT
// The Windows file streams' small helpers over the system's calls, shared by
// reading and saving: the calls themselves behind a seam that tests can make
// fail, positional reads and writes, the in-place journal, and the rule that
// picks the way a save goes.
//
// Helpers return a std::error_code (the system's code, in the system
// category) or a result holding one; only the streams' public operations
// throw.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <system_error>

#include "file/file_error.h"
#include "file/file_stream.h"

namespace uhigh::win {

// ---------------------------------------------------------------------------
// The seam. Every call below that reads, writes or changes a file goes
// through it, so that a test can have the n-th one fail with an error of its
// choice, move fewer bytes than asked, or end the save there as a kill would.
namespace seam {

enum class call : std::uint8_t {
  create_file,
  read_file,
  write_file,
  flush,
  set_end,
  set_info,
  replace,
  move,
  remove,
  any_change,  // every call above that changes a file or a name: all but opens and reads
};

enum class effect : std::uint8_t {
  fail,      // the call fails with error and does nothing
  short_io,  // a read finds the end; a write moves half of its bytes
  kill,      // a write moves half of its bytes, any other call nothing; then killed is thrown
};

struct fault {
  call which;
  unsigned nth;  // 1 for the first such call after inject()
  effect what = effect::fail;
  DWORD error = 0;
};

// What a kill throws. Nothing in the library catches it; after it every call
// through the seam fails, as nothing runs in a process that was killed,
// until clear().
struct killed {};

// Arms the faults, each counting its own kind of call from now on; the
// first that matches a call strikes. Faults and counts are the calling
// thread's own: they strike the calls that this thread makes.
void inject(std::initializer_list<fault> faults);
void clear();

// The calls of a kind made since the last inject() or clear().
unsigned count(call c);

}  // namespace seam

namespace sys {
HANDLE create_file(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL read_file(HANDLE h, void* buf, DWORD size, DWORD* done, OVERLAPPED* at);
BOOL write_file(HANDLE h, const void* buf, DWORD size, DWORD* done, OVERLAPPED* at);
BOOL flush(HANDLE h);
// Sets the end of the file to size.
BOOL set_end(HANDLE h, std::uint64_t size);
BOOL set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size);
BOOL replace(const wchar_t* replaced, const wchar_t* replacement);
BOOL move(const wchar_t* from, const wchar_t* to, DWORD flags);
BOOL remove(const wchar_t* path);
}  // namespace sys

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
// The journal of an in-place save.
//
// An in-place save never overwrites an old byte before the new content is
// complete on the disk. It first writes a mark at the end of the file that
// names the old and the new size ("pending"), then the new content past the
// old end (at max(old, new) from the start, so that copying it to the start
// never overwrites what is still to be copied; the mark goes after it, in a
// slot that no page boundary cuts), flushes it, marks it
// "ready", copies it to the start, and cuts the file to the new size, which
// also removes the mark. Whatever point a kill stops this at, the file holds
// the old content (no mark, or "pending") or the new one ("ready"), and
// loading or saving finds it from the mark alone: saving first undoes a
// pending save or finishes a ready one; loading reads the content that the
// mark names.
namespace journal {

enum class state : std::uint64_t { pending = 1, ready = 2 };

struct mark {
  state how;
  std::uint64_t old_size;
  std::uint64_t new_size;

  // Where the new content lies while the mark is there.
  std::uint64_t at() const { return std::max(old_size, new_size); }
  // Where the mark lies, and the size of the file with it.
  std::uint64_t offset() const;
  std::uint64_t file_size() const;
};

// The mark's size at the end of a file.
inline constexpr std::size_t size = 48;

// The mark that ends a file of this size, if one does. A mark is ours only
// when its marker, its check sum and every size in it agree with the file.
struct found {
  bool present = false;
  mark m{};
  std::error_code error;
};
found find(HANDLE h, std::uint64_t file_size);

// Where the content of a file of this size lies, as loading sees it.
struct span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::error_code error;
};
span content(HANDLE h, std::uint64_t file_size);

// Writes m at the end of the file and flushes it.
std::error_code write_mark(HANDLE h, const mark& m);

// Finishes a ready save or undoes a pending one, leaving the file without a
// mark; size is the file's size, and becomes its size afterwards.
std::error_code recover(HANDLE h, std::uint64_t& size);

// Copies the ready content to the start, cuts the file to it and flushes.
std::error_code finish(HANDLE h, const mark& m);

}  // namespace journal

// ---------------------------------------------------------------------------
// The temporary file of a replacing save, named as on every system
// (file/file_temp.h): the program's marker and a random part tell our
// leftovers from any file a user keeps there.
namespace temp_name {
std::filesystem::path make(const std::filesystem::path& target);
}  // namespace temp_name

// ---------------------------------------------------------------------------
// The way a save goes, from what the opened target is.

enum class target_kind : std::uint8_t {
  missing,  // the path names nothing yet
  file,     // a file on a disk
  folder,
  link,    // a reparse point: a symbolic link or a junction
  stream,  // not a disk file: a device, a pipe
};

struct target_facts {
  target_kind kind = target_kind::missing;
  std::uint32_t links = 1;      // names of the file
  bool folder_writable = true;  // a temporary file can be made beside it
  bool replace_allowed = true;  // ReplaceFileW has not refused it
};

enum class save_way : std::uint8_t {
  create,            // a new file: a temporary one, moved into place, never over one made meanwhile
  replace,           // a temporary file, then ReplaceFileW
  in_place_journal,  // overwritten from the start after the journal
  stream,            // only written
  refuse_folder,
};

// The way a save goes: the save rule's (file/save_rule.h), from what
// Windows knows of the target. A new file is made whole and moved into
// place. A disk file of one name, not a link, beside which a temporary file
// can be made, is replaced by ReplaceFileW, which keeps its attributes, ACL
// and streams: then the path names the old or the new file, complete, at
// every moment. Every other disk file (a link, whose target is written, a
// file of several names, which all keep sharing it, a file in a folder that
// we may not write, a file that ReplaceFileW refuses) is overwritten in place
// with the journal. What is not a disk file is only written. A folder is
// refused.
save_way decide(const target_facts& f);

}  // namespace uhigh::win
