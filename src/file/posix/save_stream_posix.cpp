// SPDX-License-Identifier: MIT
// The way of a save to a FIFO or a device on POSIX systems (save_posix.h;
// the rule that chooses it: save_rule.h): the file, opened and held as it
// is, is only written, blocking, never truncated, created or renamed. A
// FIFO without a reader has failed at its open; one whose reader leaves
// gives EPIPE, SIGPIPE being held back (signals_held).
#include <cerrno>

#include "file/posix/posix_io.h"
#include "file/posix/save_posix.h"

namespace uhigh::posix {

prepared stream_step::prepare() {
  if (stage_ != stage::opened) out_of_turn(t_);
  if (const auto e = set_blocking(fd(t_.file))) fail_create(t_.path, system_failure(e.value()));
  stage_ = stage::writing;
  return prepared::as_decided;
}

void stream_step::write(std::span<const char> buf) {
  if (stage_ != stage::writing) out_of_turn(t_);
  if (const auto e = write_fully(fd(t_.file), buf, -1)) fail_create(t_.path, system_failure(e.value()));
}

void stream_step::commit() {
  if (stage_ != stage::writing) out_of_turn(t_);
  stage_ = stage::committed;
  // Nothing synced a FIFO or a device: its close is the last word on what
  // the writes became (a device may flush at its close).
  if (const auto e = close_written(t_.file)) fail_create(t_.path, system_failure(e.value()));
}

}  // namespace uhigh::posix
