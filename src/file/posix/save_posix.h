// SPDX-License-Identifier: MIT
// A save on POSIX systems as a plan (the rule it follows: save_rule.h):
//
//   1. gather(): the folder and the target are opened once, the target held
//      and what an interrupted save of it left finished or undone, and the
//      facts read from the handles opened (save_facts_posix.cpp);
//   2. save::decide() runs once on those facts;
//   3. the way's steps: prepare, write, commit, or abort (one type per way,
//      each in a file of its own: save_replace_posix.cpp,
//      save_in_place_posix.cpp, save_stream_posix.cpp). Each step type has
//      one stage, which every step checks: a step out of its turn (a write
//      after the commit, say) is a logic error (std::logic_error), the
//      program's fault, not a failed save.
//
// A prepare that finds, before a byte of content is written, that its way
// cannot keep what the facts promised hands over to the decision's fallback;
// no way changes after that.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/journal.h"
#include "file/posix/journal_posix.h"
#include "file/posix/posix_io.h"
#include "file/save_rule.h"

namespace uhigh::posix {

// What a save found, opened once.
struct save_target {
  std::filesystem::path path;  // as the caller named it
  std::string name;            // the target's name in its folder
  std::uint64_t size = 0;      // the bytes the save announced
  uid_t euid = 0;              // ours, asked once for the save
  file_handle folder;          // every name is taken relative to it
  struct stat folder_st {};
  // The existing file, held, opened for reading too where we may; none for
  // a new file or a link to nothing.
  file_handle file;
  bool readable = false;
  bool read_refused = false;  // we may write it but not read it
  struct stat st {};          // of file, once an interrupted save of it was finished
  int flags = 0;              // its flags (chattr), read once for the facts and the copy
  // Its file capabilities (security.capability), which any write takes away.
  std::optional<std::string> capability;
  // The symbolic link that the path names, where it names one.
  std::optional<struct stat> link;
  save::facts facts;

  // The existing file's size and mode bits before the save (none for a new
  // file).
  std::uint64_t old_size() const { return static_cast<std::uint64_t>(st.st_size); }
  unsigned old_mode() const { return st.st_mode & 07777; }
  bool new_file() const { return facts.target == save::kind::missing && !link; }
};

// Opens path's folder and what its name gives, and gathers the facts.
// Throws file_create_error.
save_target gather(const std::filesystem::path& path, std::uint64_t size);

// Fails with ELOOP unless the path still names the link that was opened
// through.
void check_link_unchanged(const save_target& t);
// Fails as an open of the target that failed with err fails.
[[noreturn]] void open_failed(const save_target& t, int err);

// A step called out of its turn: throws std::logic_error.
[[noreturn]] void out_of_turn(const save_target& t);

// How a prepare went.
enum class prepared : std::uint8_t {
  as_decided,
  use_fallback,  // the way cannot keep what the facts promised; nothing was written
};

// Replaced: a temporary file in the same folder, renamed over the target
// (or linked as a new one).
class replace_step {
 public:
  enum class stage : std::uint8_t { opened, temp_ready, written, committed, dropped };

  explicit replace_step(save_target& t) : t_(t) {}
  prepared prepare();
  void write(std::span<const char> buf);
  void commit();
  void abort() noexcept;

 private:
  void reserve();
  void place_new_file();
  void place_over_old_file();
  [[noreturn]] void fail(std::error_code e);

  save_target& t_;
  stage stage_ = stage::opened;
  file_handle temp_;
  std::filesystem::path temp_name_;  // its name, when it has one
  std::uint64_t offset_ = 0;
};

// In place with a journal (journal.h).
class journal_step {
 public:
  using stage = journal::step_stage;

  explicit journal_step(save_target& t) : t_(t) {}
  prepared prepare();
  void write(std::span<const char> buf);
  void commit();
  void abort() noexcept;

 private:
  [[noreturn]] void undo_and_fail(std::error_code e);
  void prove();
  bool no_room_beside_attributes(std::error_code e) const;

  save_target& t_;
  stage stage_ = stage::opened;
  std::optional<journal_file> file_;
  std::optional<xattr_marks> marks_;
  std::optional<journal::writer> writer_;
};

// In place without a journal: written from the start, then cut.
class overwrite_step {
 public:
  enum class stage : std::uint8_t { opened, prepared, overwriting, committed, given_back };

  explicit overwrite_step(save_target& t) : t_(t) {}
  prepared prepare();
  void write(std::span<const char> buf);
  void commit();
  void abort() noexcept;

 private:
  [[noreturn]] void fail(std::error_code e);

  save_target& t_;
  stage stage_ = stage::opened;
  std::uint64_t offset_ = 0;
};

// A FIFO or a device: only written.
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

// Makes the file that a link to nothing points to, for an in-place way.
void create_through_link(save_target& t);

// ---------------------------------------------------------------------------
// What the ways share: temporary files (temp_file_posix.cpp) and the
// metadata that a replacing file copies (file_metadata_posix.cpp).

// Removes the temporary file of an earlier save of the file named name in
// dir, under its first temporary name, where it is provably ours and no
// process holds it any more. me is our effective user id.
void remove_leftover(int dir, const std::filesystem::path& name, uid_t me);
// The name of a temporary file of name at this attempt: the first name at
// the first, a random one after it.
std::filesystem::path temp_name(const std::filesystem::path& name, int attempt);
// A held temporary file in dir for name; temp_name stays empty for an
// O_TMPFILE. A new file gets the mode that creating it with 0666 gives.
std::error_code make_temp(int dir, const std::filesystem::path& name, bool new_file, file_handle& temp,
                          std::filesystem::path& temp_name);
void drop_temp(int dir, file_handle& temp, std::filesystem::path& temp_name);
// Gives an O_TMPFILE the name name in dir.
std::error_code link_temp(int fd, int dir, const std::filesystem::path& name);
// Renames without replacing; where the file system cannot tell, a link.
std::error_code rename_new(int dir, const std::filesystem::path& from, const std::filesystem::path& to);

// Makes temp the equal of the old file (t.file, t.st, t.flags): owner,
// group, mode, extended attributes, flags. Where one of them cannot be
// copied (a fact about the file, not a fault), equal is false; an error is
// a fault.
std::error_code copy_to_temp(const save_target& t, int temp, bool& equal);
// The file's capabilities (security.capability), if it has any.
std::optional<std::string> capability_of(int fd);
// Gives the file open as fd the capabilities cap again, which a write took
// away; EPERM where we may not set them.
std::error_code give_back_capability(int fd, const std::optional<std::string>& cap);
// Fails with EPERM, before anything is written, where an in-place save
// would lose the file's set-group-ID bit for good: its owner saves it, who
// is not in its group, and the kernel then lets no one but root set it back.
void refuse_losing_set_group_id(const save_target& t);
// The flags (chattr) of the file open as fd; none where it has none or they
// cannot be read.
int flags_of(int fd);
// They make a file immutable or append-only.
bool fixed_flags(int flags);
// The held file open as fd, as fstat gives it (st), and whether it is
// mounted on its own: one look for both.
std::error_code look_at_held(int fd, const struct stat& folder, struct stat& st, bool& own_mount);
// gid is our group or one of our supplementary groups.
bool group_ours(gid_t gid);
// Others than us (me, our effective user id) may create names in the folder.
bool shared(const struct stat& folder, uid_t me);

// One save: its target, the decision, the steps of its way.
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

  // SIGXFSZ and SIGPIPE are held from the plan's making to its end, once for
  // the whole save rather than around each step: first, so that they are
  // held before anything is opened and given back after all is closed.
  signals_held quiet_;
  save_target target_;
  std::variant<std::monostate, replace_step, journal_step, overwrite_step, stream_step> step_;
};

}  // namespace uhigh::posix
