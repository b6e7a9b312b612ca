// SPDX-License-Identifier: MIT
// File streams on POSIX systems: what reading and saving share. Reading is in
// file_input_posix.cpp, saving in file_output_posix.cpp.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/sys_seam.h"

namespace uhigh {

std::string system_reason(int err) { return detail::trim_reason(std::strerror(err)); }

int file_handle::reset() {
  if (!valid()) return 0;
  // Not retried on EINTR: the descriptor is released either way.
  const int r = sys::close(static_cast<int>(h_));
  h_ = -1;
  return r == 0 ? 0 : errno;
}

}  // namespace uhigh
