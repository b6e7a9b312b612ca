// SPDX-License-Identifier: MIT
// A save on Windows as a plan (the rule it follows: save_rule.h):
//
//   1. the target is opened once, held for the whole save, and the facts
//      about it read from that handle (save_facts_win.cpp);
//   2. decide() runs once on those facts;
//   3. the way's steps: prepare, write, commit, abort (one type per way,
//      each in a file of its own: replace_step in save_replace_win.cpp,
//      journal_step in save_in_place_win.cpp with the journal of journal.h,
//      stream_step in save_stream_win.cpp). Each step type has one stage,
//      which every step checks; file_output_win.cpp runs them.
//
// A replacing prepare that finds the folder may not be written, before a
// byte of content is written, hands over to the way the rule gives without
// it; and where ReplaceFileW refuses the complete file, its content goes in
// place with the journal (output_file::commit_refused).
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "file/file_stream.h"
#include "file/journal.h"
#include "file/save_rule.h"
#include "file/win/journal_win.h"
#include "file/win/win_io.h"

namespace uhigh {

namespace win {

// ---------------------------------------------------------------------------
// The facts (save_facts_win.cpp).

// Opens a file that is there, for writing and, where allowed, reading; flags
// as CreateFileW takes them.
file_handle open_existing(const std::filesystem::path& path, DWORD flags);

// The target, held from the start, so that a file in use elsewhere fails
// before anything is written and nobody opens it meanwhile, and what it is.
struct opened {
  file_handle file;  // none for a target that is missing
  target_facts facts;
};

// Opens the target as the path names it (a link, a folder too), so that what
// it is comes from the handle, not from an earlier look that a change could
// make stale; a link is then opened through, as what it names is written.
opened open_target(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// What the ways share: the files of one save, which output_file holds.

struct save_files {
  const std::filesystem::path& path;  // as the caller named it
  file_handle& old;                   // the existing file, held; none for a new one
  file_handle& temp;                  // the new content, when the file is replaced
  std::filesystem::path& temp_name;   // its name, when it has one yet
};

// How a prepare went.
enum class prepared : std::uint8_t {
  as_decided,
  use_fallback,  // the way cannot go as the facts said; nothing was made
};

// ---------------------------------------------------------------------------
// The replacing way (save_replace_win.cpp): a temporary file, then
// ReplaceFileW, or a move for a new file. Each step checks its stage.

// Removes the temporary files that killed saves of target left.
void remove_leftovers(const std::filesystem::path& target);
void drop_temp(file_handle& temp, std::filesystem::path& name);

class replace_step {
 public:
  enum class stage : std::uint8_t { opened, temp_ready, committed, refused, dropped };

  explicit replace_step(const save_files& f) : f_(f) {}

  // Makes the temporary file and reserves its room; use_fallback where the
  // folder may not be written, a fact of the target that sends the save in
  // place. Any other failure is an error, never a reason to write in place.
  prepared prepare(std::uint64_t size);
  void write(std::span<const char> buf);
  // Puts the complete temporary file in the path's place; false where
  // ReplaceFileW refuses it for good (the old file may not be deleted, or
  // is open elsewhere for deleting), or where the old file's attributes or
  // ACL cannot be given to it, both files as they were and the temporary
  // one closed.
  bool commit();
  // Drops the temporary file, unless ReplaceFileW refused it.
  void abort() noexcept;

 private:
  [[noreturn]] void fail(int err);
  bool place_new_file();
  bool place_over_old_file();

  save_files f_;
  stage stage_ = stage::opened;
};

// ---------------------------------------------------------------------------
// The in-place way, with the journal (save_in_place_win.cpp): journal.h's
// protocol over the held file, its mark in a named stream of the file, or
// where its file system has none, in its trailer (mark_place). Each step
// checks its stage: a step out of its turn is refused.

class journal_step {
 public:
  enum class stage : std::uint8_t { opened, prepared, writing, finished, undone, left_for_recovery };

  journal_step(const std::filesystem::path& path, HANDLE h)
      : path_(path), h_(h), file_(h), marks_(file_, h, path) {}
  journal_step(const journal_step&) = delete;
  journal_step& operator=(const journal_step&) = delete;

  // Finishes or undoes what an earlier save left, then begins the journal
  // of a save of size bytes.
  void prepare(std::uint64_t size);
  // Writes the next bytes of the new content; never more than announced.
  void write(std::span<const char> buf);
  // Makes the new content, all of it written, the file's: ready, then
  // copied to the start. A failure before the mark says "ready" leaves the
  // old content; after, the new one, for the next load or save to finish.
  void commit();
  // Before "ready": the file cut back to its old content.
  void abort() noexcept;

 private:
  [[noreturn]] void fail(std::error_code e);
  [[noreturn]] void undo_and_fail(std::error_code e);

  const std::filesystem::path& path_;
  HANDLE h_;
  stage stage_ = stage::opened;
  journal_file file_;
  mark_place marks_;
  std::optional<journal::writer> writer_;
  std::uint64_t size_ = 0;     // announced
  std::uint64_t written_ = 0;  // of the new content so far
};

// ---------------------------------------------------------------------------
// The stream way (save_stream_win.cpp): a pipe or a device, only written.

class stream_step {
 public:
  enum class stage : std::uint8_t { opened, writing, committed };

  explicit stream_step(const save_files& f) : f_(f) {}
  void write(std::span<const char> buf);
  void commit();

 private:
  save_files f_;
  stage stage_ = stage::opened;
};

}  // namespace win

// ---------------------------------------------------------------------------
// The plan (file_output_win.cpp).

namespace win {

enum class stage : std::uint8_t {
  prepared,    // the way's room is won; no old byte has changed
  refused,     // ReplaceFileW refused the temporary file: its content goes in place
  committing,  // the content is complete; a failure from here on was undone, or left ready
  committed,   // the new content is the file's
  failed,      // a write failed and was undone
};

}  // namespace win

struct output_file::plan {
  save::way way = save::way::replace;
  win::stage now = win::stage::prepared;
  // The way's steps: one of them.
  std::optional<win::replace_step> replace;
  std::optional<win::journal_step> journal;
  std::optional<win::stream_step> stream;
};

}  // namespace uhigh
