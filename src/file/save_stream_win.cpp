// SPDX-License-Identifier: MIT
// The stream way of a save on Windows (save_win.h): a pipe or a device,
// only written, in the order of the writes.
#include <windows.h>

#include "file/file_error.h"
#include "file/save_win.h"
#include "file/win_io.h"

namespace uhigh::win {

void write_stream(const std::filesystem::path& path, HANDLE h, std::span<const char> buf) {
  if (const auto e = write_fully(h, buf)) fail_create(path, system_failure(e.value()));
}

}  // namespace uhigh::win
