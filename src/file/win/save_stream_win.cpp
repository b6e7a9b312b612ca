// SPDX-License-Identifier: MIT
// The stream way of a save on Windows (save_win.h): a pipe or a device,
// only written, in the order of the writes.
#include <windows.h>

#include "file/file_error.h"
#include "file/win/save_win.h"
#include "file/win/win_io.h"

namespace uhigh::win {

prepared stream_step::prepare() {
  if (stage_ != stage::opened) out_of_turn("stream: prepare");
  return prepared::as_decided;
}

void stream_step::write(std::span<const char> buf) {
  if (stage_ != stage::opened && stage_ != stage::writing) out_of_turn("stream: write");
  stage_ = stage::writing;
  if (const auto e = write_fully(handle(t_.old), buf)) fail_create(t_.path, system_failure(e.value()));
}

void stream_step::commit() {
  if (stage_ != stage::opened && stage_ != stage::writing) out_of_turn("stream: commit");
  t_.old.reset();
  stage_ = stage::committed;
}

}  // namespace uhigh::win
