// SPDX-License-Identifier: MIT
// File streams on POSIX systems: what reading and saving share. Reading is in
// file_input_posix.cpp, saving in file_output_posix.cpp, the lock in
// file_lock_posix.cpp.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/posix_io.h"

namespace uhigh {

std::string system_reason(int err) { return detail::trim_reason(std::strerror(err)); }

int file_handle::reset() {
  if (!valid()) return 0;
  // Not retried on EINTR: the descriptor is released either way.
  const int fd = static_cast<int>(h_);
  h_ = -1;
  return posix::close_descriptor(fd);
}

namespace posix {

namespace {

bool pending(int sig) {
  sigset_t s;
  sigemptyset(&s);
  ::sigpending(&s);
  return sigismember(&s, sig) == 1;
}

// Takes a pending signal back without running its action.
void take_back(int sig) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  const timespec now{0, 0};
  again_on_eintr([&] { return ::sigtimedwait(&s, nullptr, &now); });
}

}  // namespace

signals_held::signals_held() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGXFSZ);
  sigaddset(&held, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &held, &old_mask_);
  xfsz_pending_ = pending(SIGXFSZ);
  pipe_pending_ = pending(SIGPIPE);
}

signals_held::~signals_held() {
  if (!xfsz_pending_ && pending(SIGXFSZ)) take_back(SIGXFSZ);
  if (!pipe_pending_ && pending(SIGPIPE)) take_back(SIGPIPE);
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace posix

}  // namespace uhigh
