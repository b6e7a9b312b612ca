// SPDX-License-Identifier: MIT
// The replacing way of a save on POSIX systems (save_posix.h; the rule that
// chooses it: save_rule.h).
//
// The new content goes to an O_TMPFILE, which has no name until it is
// complete, or, where the file system has none, to a hidden file beside the
// target (file_temp.h), created 0600. It is given the old file's owner,
// group, mode, extended attributes and flags; where one of them cannot be
// copied, the rule's fallback (in place) is taken before anything is
// written. Room for a large content is reserved (reserve below); the new
// content is written, the mode set again (the writes take the set-user-ID
// and set-group-ID bits away from a user without the privilege to keep
// them), the file synced and renamed over the target, or linked as a new
// file that never replaces one made meanwhile; then the folder is synced. A
// temporary file that cannot be made is an error with the old file
// untouched, never a reason to write in place.
#include <fcntl.h>
#ifdef __linux__
#include <linux/falloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file/posix/journal_posix.h"
#include "file/posix/posix_io.h"
#include "file/posix/save_posix.h"
#include "file/posix/sys_seam.h"

namespace uhigh::posix {

prepared replace_step::prepare() {
  if (stage_ != stage::opened) out_of_turn(t_);
  if (const auto e = within_size_limit(t_.size)) fail_create(t_.path, system_failure(e.value()));
  if (const auto e = make_temp(fd(t_.folder), t_.name, t_.new_file(), temp_, temp_name_)) fail(e);
  stage_ = stage::temp_ready;
  if (!t_.new_file()) {
    bool equal = true;
    if (const auto e = copy_to_temp(t_, fd(temp_), equal)) fail(e);
    if (!equal) {
      drop_temp(fd(t_.folder), temp_, temp_name_);
      stage_ = stage::dropped;
      return prepared::use_fallback;
    }
  }
  reserve();
  return prepared::as_decided;
}

// The new content's room, won at once where it is large: the file system
// places it in one go instead of block by block as the writes come (8 % of
// the time of a save of 1 M records), and a disk too full for it fails the
// save here, before a byte is written. The size grows with the writes
// alone, so a save that ends short leaves no tail of zeros. A file
// system that cannot reserve room gets the writes as they come.
void replace_step::reserve() {
#ifdef __linux__
  constexpr std::uint64_t reserved_from = 64 * 1024;
  if (t_.size < reserved_from) return;
  const int r = again_on_eintr(
      [&] { return sys::fallocate(fd(temp_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(t_.size)); });
  if (r != 0 && !unsupported(last_error())) fail(last_error());
#endif
}

void replace_step::write(std::span<const char> buf) {
  if (stage_ != stage::temp_ready && stage_ != stage::written) out_of_turn(t_);
  // No more than announced, as on the ways in place: the size limit and the
  // room were reckoned from it.
  if (buf.size() > t_.size - offset_) fail(error(EINVAL));
  stage_ = stage::written;
  if (const auto e = write_fully(fd(temp_), buf, static_cast<off_t>(offset_))) fail(e);
  offset_ += buf.size();
}

void replace_step::commit() {
  if (stage_ != stage::temp_ready && stage_ != stage::written) out_of_turn(t_);
  std::error_code e = restore_set_id_bits(fd(temp_), t_.old_mode());
  // The writes took the capabilities that the copy gave.
  if (!e) e = give_back_capability(fd(temp_), t_.capability);
  if (!e) e = sync(fd(temp_));
  if (e) fail(e);
  if (t_.new_file()) {
    place_new_file();
  } else {
    place_over_old_file();
  }
  stage_ = stage::committed;
  const std::error_code closed = close_written(temp_);
  // Nothing was written through the old file, which the name no longer
  // holds: its close can tell nothing of the save.
  t_.file.reset();
  // The new name itself made durable; then the temporary file's close has
  // its say. Either error leaves the new content in the file's place,
  // whole, and the save reports it rather than vouch for what the system
  // did not confirm.
  std::error_code err = sync(fd(t_.folder));
  if (!err) err = closed;
  if (err) fail_create(t_.path, system_failure(err.value()));
}

// A new file comes into being complete, and never over one that another
// process created meanwhile.
void replace_step::place_new_file() {
  const int dir = fd(t_.folder);
  const std::error_code e =
      temp_name_.empty() ? link_temp(fd(temp_), dir, t_.name) : rename_new(dir, temp_name_, t_.name);
  if (e) fail(e);
  temp_name_.clear();
}

// The name must still be the file that the rule looked at; an O_TMPFILE
// gets a temporary name first, which is then renamed over it.
void replace_step::place_over_old_file() {
  const int dir = fd(t_.folder);
  struct stat named;
  if (sys::fstatat(dir, t_.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) fail(last_error());
  if (named.st_ino != t_.st.st_ino || named.st_dev != t_.st.st_dev) fail(error(EAGAIN));
  for (int attempt = 0; temp_name_.empty() && attempt < 100; ++attempt) {
    const std::filesystem::path name = temp_name(t_.name, attempt);
    if (const auto e = link_temp(fd(temp_), dir, name); !e) {
      temp_name_ = name;
    } else if (!has_errno(e, EEXIST)) {
      fail(e);
    }
  }
  if (sys::renameat(dir, temp_name_.c_str(), dir, t_.name.c_str()) != 0) fail(last_error());
  temp_name_.clear();
}

void replace_step::abort() noexcept {
  if (stage_ != stage::temp_ready && stage_ != stage::written) return;
  drop_temp(fd(t_.folder), temp_, temp_name_);
  stage_ = stage::dropped;
}

// Drops the temporary file: the old file is untouched.
void replace_step::fail(std::error_code e) {
  drop_temp(fd(t_.folder), temp_, temp_name_);
  stage_ = stage::dropped;
  fail_create(t_.path, system_failure(e.value()));
}

}  // namespace uhigh::posix
