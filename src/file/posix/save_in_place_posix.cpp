// SPDX-License-Identifier: MIT
// The in-place ways of a save on POSIX systems (save_posix.h; the rule that
// chooses them: save_rule.h): the file is held and overwritten from its
// start, keeping what it is, once every limit is checked and all the room
// is won, so that a failure until then gives back what was added and
// changes nothing.
//
// With a journal: the protocol of journal.h, over the file's descriptor and
// its extended attribute. Until the mark says "ready" a failure undoes the
// save; from then on it is finished, now or by the next load or save.
//
// Without one: the new content is written from the start, the file cut to
// it and synced. A failure once an old byte was written over leaves the file
// part new and part old.
//
// Either way the writes take the set-user-ID and set-group-ID bits away
// from a user without the privilege to keep them; they are set again after
// the save, and after one that was undone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "file/posix/journal_posix.h"
#include "file/posix/posix_io.h"
#include "file/posix/save_posix.h"
#include "file/posix/sys_seam.h"

namespace uhigh::posix {

// What a link to nothing points to, made in the folder that holds the link,
// with the mode that creating it with 0666 gives, and held.
void create_through_link(save_target& t) {
  t.file = file_handle(open_following_safe_links(fd(t.folder), t.name.c_str(),
                                                 O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!t.file.valid()) open_failed(t, errno);
  check_link_unchanged(t);
  if (sys::fstat(fd(t.file), &t.st) != 0) fail_create(t.path, system_failure(errno));
  // Something else that appeared there meanwhile is left alone.
  if (!S_ISREG(t.st.st_mode)) fail_create(t.path, system_failure(EEXIST));
  if (const auto err = hold(fd(t.file), true, t.st)) fail_create(t.path, reason_for(err));
  t.readable = true;
}

// ---------------------------------------------------------------------------
// With a journal.

prepared journal_step::prepare() {
  if (stage_ != stage::opened) out_of_turn(t_);
  if (t_.facts.target == save::kind::missing) {
    create_through_link(t_);
    if (!can_carry_mark(fd(t_.file))) return prepared::use_fallback;
  }
  refuse_losing_set_group_id(t_);
  const std::uint64_t old_size = t_.old_size();
  if (const auto e = within_size_limit(journal::furthest_byte(old_size, t_.size)))
    fail_create(t_.path, system_failure(e.value()));
  file_.emplace(fd(t_.file));
  marks_.emplace(fd(t_.file));
  writer_.emplace(*file_, *marks_, old_size, t_.size, new_nonce(), t_.old_mode());
  stage_ = stage::prepared;
  if (const auto e = writer_->prepare()) {
    if (writer_->taken().last() == journal::step::mark_preparing && no_room_beside_attributes(e)) {
      abort();
      fail_create(t_.path, own::no_room_for_mark());
    }
    undo_and_fail(e);
  }
  return prepared::as_decided;
}

// Whether the mark failed for want of room beside the file's own extended
// attributes (ext4 keeps them all in one block), not of room on the disk:
// where the disk has blocks free, an ENOSPC is the attributes'.
bool journal_step::no_room_beside_attributes(std::error_code e) const {
  if (e.value() == E2BIG) return true;
  struct statvfs v;
  return e.value() == ENOSPC && sys::fstatvfs(fd(t_.file), &v) == 0 && v.f_bavail >= 2;
}

void journal_step::write(std::span<const char> buf) {
  if (stage_ != stage::prepared && stage_ != stage::writing) out_of_turn(t_);
  stage_ = stage::writing;
  if (const auto e = writer_->write(buf)) undo_and_fail(e);
}

void journal_step::commit() {
  if (stage_ != stage::prepared && stage_ != stage::writing) out_of_turn(t_);
  prove();
  if (const auto e = writer_->make_ready()) {
    // A small save whose mark with the content was refused takes the
    // journal here, and its plain mark may find no room either.
    if (writer_->taken().last() == journal::step::mark_preparing && no_room_beside_attributes(e)) {
      abort();
      fail_create(t_.path, own::no_room_for_mark());
    }
    undo_and_fail(e);
  }
  // From here on the save is finished, now or by the next load or save.
  stage_ = stage::left_for_recovery;
  prove();
  if (const auto e = writer_->finish_copy()) fail_create(t_.path, system_failure(e.value()));
  stage_ = stage::finished;
  std::error_code e = restore_set_id_bits(fd(t_.file), t_.old_mode());
  if (!e) e = give_back_capability(fd(t_.file), t_.capability);
  if (e) fail_create(t_.path, system_failure(e.value()));
  prove();
  // The content is the file's: a close that fails leaves it so, and says so.
  if (const auto err = close_written(t_.file)) fail_create(t_.path, system_failure(err.value()));
}

// The lock keeps every other load and save out; this proves, a second time,
// that nothing else changed the journal meanwhile. Where something did, the
// file is left as it is: undoing or finishing would act on another's
// content.
// A look that fails is a fault as any other: before "ready" the save is
// undone, from then on left for the next load or save; once the save is
// finished, it is taken for what it would have told.
void journal_step::prove() {
  bool proven = false;
  if (const auto e = writer_->prove(proven)) {
    if (stage_ == stage::finished) return;
    if (stage_ == stage::left_for_recovery) fail_create(t_.path, system_failure(e.value()));
    undo_and_fail(e);
  }
  if (proven) return;
  stage_ = stage::lost;
  fail_create(t_.path, own::in_use());
}

void journal_step::abort() noexcept {
  if (stage_ != stage::prepared && stage_ != stage::writing) return;
  if (!writer_->ready()) (void)writer_->undo();
  (void)restore_set_id_bits(fd(t_.file), t_.old_mode());
  (void)give_back_capability(fd(t_.file), t_.capability);
  stage_ = stage::undone;
}

// A failure before "ready": the old content is whole, and what was added is
// given back.
void journal_step::undo_and_fail(std::error_code e) {
  abort();
  fail_create(t_.path, system_failure(e.value()));
}

// ---------------------------------------------------------------------------
// Without a journal.

prepared overwrite_step::prepare() {
  if (stage_ != stage::opened) out_of_turn(t_);
  // Made already where the way with a journal handed over to this one.
  if (t_.facts.target == save::kind::missing && !t_.file.valid()) create_through_link(t_);
  refuse_losing_set_group_id(t_);
  const std::uint64_t old_size = t_.old_size();
  if (const auto e = within_size_limit(std::max(t_.size, old_size)))
    fail_create(t_.path, system_failure(e.value()));
  stage_ = stage::prepared;
  if (const auto e = reserve_room(fd(t_.file), old_size, t_.size)) fail(e);
  return prepared::as_decided;
}

void overwrite_step::write(std::span<const char> buf) {
  if (stage_ != stage::prepared && stage_ != stage::overwriting) out_of_turn(t_);
  // No more than announced: the room for it has been won.
  if (buf.size() > t_.size - offset_) fail(error(EINVAL));
  // Past this, a failure cannot give the old content back.
  if (offset_ < t_.old_size()) stage_ = stage::overwriting;
  if (const auto e = write_fully(fd(t_.file), buf, static_cast<off_t>(offset_))) fail(e);
  offset_ += buf.size();
}

void overwrite_step::commit() {
  if (stage_ != stage::prepared && stage_ != stage::overwriting) out_of_turn(t_);
  stage_ = stage::overwriting;  // the cut, too, changes old bytes
  std::error_code e = set_size(fd(t_.file), offset_);
  if (!e) e = sync(fd(t_.file));
  if (!e) e = restore_set_id_bits(fd(t_.file), t_.old_mode());
  if (!e) e = give_back_capability(fd(t_.file), t_.capability);
  if (e) fail(e);
  stage_ = stage::committed;
  // The content is the file's: a close that fails leaves it so, and says so.
  if (const auto err = close_written(t_.file)) fail_create(t_.path, system_failure(err.value()));
}

// Before an old byte was written over: cut back to the old size, which also
// gives back the room that was reserved.
void overwrite_step::abort() noexcept {
  if (stage_ != stage::prepared) return;
  (void)set_size(fd(t_.file), t_.old_size());
  (void)restore_set_id_bits(fd(t_.file), t_.old_mode());
  (void)give_back_capability(fd(t_.file), t_.capability);
  stage_ = stage::given_back;
}

void overwrite_step::fail(std::error_code e) {
  abort();
  fail_create(t_.path, system_failure(e.value()));
}

}  // namespace uhigh::posix
