// SPDX-License-Identifier: MIT
// A save on Windows as a plan (the rule it follows: save_rule.h), in the
// shape of POSIX's (posix/save_posix.h):
//
//   1. gather(): the target is opened once, held for the whole save, and the
//      facts about it read from that handle (save_facts_win.cpp);
//   2. decide() runs once on those facts;
//   3. the way's steps: prepare, write, commit, or abort (one type per way,
//      each in a file of its own: replace_step in save_replace_win.cpp,
//      journal_step in save_in_place_win.cpp with the journal of journal.h,
//      stream_step in save_stream_win.cpp). Each step type has one stage,
//      which every step checks: a step out of its turn (a write after the
//      commit, say) is a logic error.
//
// Two facts of a replacing save show only when it is carried out, and each
// sends the save to the decision's fallback, in place with the journal: no
// temporary file can be made beside the target (the folder may not be
// written), found by prepare before a byte is written; and ReplaceFileW
// refuses the complete temporary file, found by commit, whose content the
// journal step then takes from that file. No way changes after that.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>

#include "file/file_stream.h"
#include "file/journal.h"
#include "file/save_rule.h"
#include "file/win/journal_win.h"
#include "file/win/win_io.h"

namespace uhigh::win {

// ---------------------------------------------------------------------------
// The rule's adapter: the way a save goes, from what the opened target is.

enum class target_kind : std::uint8_t {
  missing,  // the path names nothing yet, or a link that points to nothing
  file,     // a file on a disk
  folder,
  stream,  // not a disk file: a device, a pipe
};

struct target_facts {
  target_kind kind = target_kind::missing;  // what the path leads to
  bool link = false;                        // the path is a reparse point: a symbolic link or a junction
  std::uint32_t links = 1;                  // names of the file
  // The two facts that only carrying out a replacement tells: where either
  // is false, the save takes the decision's fallback.
  bool folder_writable = true;  // a temporary file can be made beside it
  bool replace_allowed = true;  // ReplaceFileW has not refused it
};

// The way a save goes: the save rule's (file/save_rule.h), from what
// Windows knows of the target. Who else may write a folder is not looked up
// here: it counts as one that others may write, so a link to nothing is
// never followed to create a file. The journal always fits: it lies in the
// file itself or in a named stream of it. ReplaceFileW, which keeps the
// file's attributes, ACL and streams, puts a replacing save's file in place.
save::decision decide(const target_facts& f);

// ---------------------------------------------------------------------------
// The facts (save_facts_win.cpp).

// What a save found, opened once.
struct save_target {
  std::filesystem::path path;  // as the caller named it
  std::uint64_t size = 0;      // the bytes the save announced
  file_handle old;             // the existing file, held; none for a new one
  target_facts facts;
  // Where ReplaceFileW refused it: the temporary file, complete, flushed and
  // closed, whose content the journal step writes in place, and its size.
  std::filesystem::path refused_temp;
  std::uint64_t refused_size = 0;
};

// Opens the target (refusing a path that the rule would not walk, after
// removing what killed saves of it left) and gathers the facts. Throws
// file_create_error.
save_target gather(const std::filesystem::path& path, std::uint64_t size);

// Opens a file that is there, for writing and, where allowed, reading; flags
// as CreateFileW takes them.
file_handle open_existing(const std::filesystem::path& path, DWORD flags);

// A step called out of its turn: a logic error, thrown as std::logic_error.
[[noreturn]] void out_of_turn(const char* step);

// How a prepare went.
enum class prepared : std::uint8_t {
  as_decided,
  use_fallback,  // the way cannot go as the facts said; nothing was made
};

// ---------------------------------------------------------------------------
// The replacing way (save_replace_win.cpp): a temporary file, then
// ReplaceFileW, or a move for a new file.

// Removes the temporary files that killed saves of target left.
void remove_leftovers(const std::filesystem::path& target);
void drop_temp(file_handle& temp, std::filesystem::path& name);

class replace_step {
 public:
  enum class stage : std::uint8_t { opened, temp_ready, committed, refused, dropped };

  explicit replace_step(save_target& t) : t_(t) {}
  replace_step(const replace_step&) = delete;
  replace_step& operator=(const replace_step&) = delete;

  // Makes the temporary file and reserves its room; use_fallback where the
  // folder may not be written (folder_writable becomes false). Any other
  // failure is an error, never a reason to write in place.
  prepared prepare();
  void write(std::span<const char> buf);
  // Puts the complete temporary file in the path's place. Where ReplaceFileW
  // refuses it for good (the old file may not be deleted, or is open
  // elsewhere for deleting), or where the old file's attributes or ACL
  // cannot be given to it, both files are as they were, replace_allowed
  // becomes false and the temporary file, closed, is the target's
  // refused_temp.
  void commit();
  // Drops the temporary file, unless it was put in place or refused.
  void abort() noexcept;

 private:
  [[noreturn]] void fail(int err);
  void refuse();
  bool place_new_file();
  bool place_over_old_file();

  save_target& t_;
  stage stage_ = stage::opened;
  file_handle temp_;
  std::filesystem::path temp_name_;  // its name, when it has one yet
  std::uint64_t offset_ = 0;         // where the next write goes
};

// ---------------------------------------------------------------------------
// The in-place way, with the journal (save_in_place_win.cpp): journal.h's
// protocol over the held file, its mark in a named stream of the file, or
// where its file system has none, in its trailer (mark_place).

class journal_step {
 public:
  using stage = journal::step_stage;

  explicit journal_step(save_target& t) : t_(t) {}
  journal_step(const journal_step&) = delete;
  journal_step& operator=(const journal_step&) = delete;

  // Finishes or undoes what an earlier save left, then begins the journal;
  // for a replacement that ReplaceFileW refused, also writes the content of
  // its complete temporary file, which then goes.
  prepared prepare();
  // Writes the next bytes of the new content; never more than announced.
  void write(std::span<const char> buf);
  // Makes the new content, all of it written, the file's: ready, then
  // copied to the start. A failure before the mark says "ready" leaves the
  // old content; after, the new one, for the next load or save to finish.
  void commit();
  // Before "ready": the file cut back to its old content, and a refused
  // temporary file dropped.
  void abort() noexcept;

 private:
  void write_refused_temp();
  [[noreturn]] void fail(std::error_code e);
  [[noreturn]] void undo_and_fail(std::error_code e);

  save_target& t_;
  stage stage_ = stage::opened;
  std::optional<journal_file> file_;
  std::optional<mark_place> marks_;
  std::optional<journal::writer> writer_;
  std::uint64_t size_ = 0;     // announced
  std::uint64_t written_ = 0;  // of the new content so far
};

// ---------------------------------------------------------------------------
// The stream way (save_stream_win.cpp): a pipe or a device, only written.

class stream_step {
 public:
  enum class stage : std::uint8_t { opened, writing, committed };

  explicit stream_step(save_target& t) : t_(t) {}
  prepared prepare();
  void write(std::span<const char> buf);
  void commit();
  void abort() noexcept {}

 private:
  save_target& t_;
  stage stage_ = stage::opened;
};

// ---------------------------------------------------------------------------
// One save: its target, the decision, the steps of its way
// (file_output_win.cpp).

class save_plan {
 public:
  save_plan(const std::filesystem::path& path, std::uint64_t size);
  save_plan(const save_plan&) = delete;
  save_plan& operator=(const save_plan&) = delete;

  void write(std::span<const char> buf);
  void commit();
  void abort() noexcept;
  bool in_place() const { return !std::holds_alternative<replace_step>(step_); }

 private:
  void take(save::way w);
  prepared prepare();
  void take_fallback();

  save_target target_;
  save::decision decision_;
  std::variant<std::monostate, replace_step, journal_step, stream_step> step_;
};

}  // namespace uhigh::win
