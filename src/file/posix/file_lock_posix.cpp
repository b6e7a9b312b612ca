// SPDX-License-Identifier: MIT
// The lock of a file that a load or a save holds (posix_io.h: hold).
//
// The lock is an open file description's lock (fcntl F_OFD_SETLK) over the
// whole file: another process sees it, and so does another open of the file
// in this process, and no close of another descriptor of the file gives it
// up, whoever in the process makes it. A child made by fork shares the
// description until it runs its program (the descriptor is closed on exec),
// and would hold the lock with it; so the holder gives the lock up itself
// (F_UNLCK, which acts on the description, the child's copy too) before it
// closes its descriptor, and a save never fails because another thread of
// the caller started a program.
//
// Where the system has no such locks, it is a record lock (F_SETLK), which
// belongs to the process: a child made by fork does not hold it, and closing
// any descriptor of the file gives it up. For that, and to refuse a second
// holder here whatever the lock, this process keeps a table of the files it
// holds, and a descriptor of a held file that this layer closes while the
// file is held waits in the table until its holder gives the file up.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "file/posix/posix_io.h"
#include "file/posix/sys_seam.h"

namespace uhigh::posix {

namespace {

struct held_file {
  dev_t dev;
  ino_t ino;
  pid_t by;                  // the process that holds it (a child made by fork does not)
  int fd;                    // the holder's descriptor
  bool of_process;           // a record lock of the process (F_SETLK), which any close gives up
  std::vector<int> waiting;  // other descriptors of the file, closed with the holder's
};

std::mutex table_mutex;
std::vector<held_file>& table() {
  static std::vector<held_file> t;
  return t;
}

// This process's id, asked once at its start and again in a child made by
// fork (the handler below), not at every look into the table. A child made
// otherwise (vfork, posix_spawn) runs a program at once and never looks.
pid_t self = ::getpid();

// A child made by fork holds none of its parent's locks, and no thread of
// the parent holds the table's mutex in it.
void before_fork() { table_mutex.lock(); }
void after_fork_in_parent() { table_mutex.unlock(); }
void after_fork_in_child() {
  table().clear();
  self = ::getpid();
  table_mutex.unlock();
}

// The fork handlers, set once: by a static's initialisation, which costs no
// call once it is done (a once_flag wakes its waiters through the system at
// every first call).
void set_fork_handlers() {
  static const bool set = [] {
    // A hold made by another file's static initialiser before this file's
    // own ran.
    if (self == 0) self = ::getpid();
    ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return true;
  }();
  (void)set;
}

// Set as the program starts, before it has a second thread: a static set
// at a first hold would be half made in a child that another thread forked
// meanwhile, whose first hold would then wait for it forever.
const bool fork_handlers_set = (set_fork_handlers(), true);

std::vector<held_file>::iterator find_held(const struct stat& st) {
  std::vector<held_file>& t = table();
  return std::find_if(t.begin(), t.end(), [&](const held_file& h) {
    return h.dev == st.st_dev && h.ino == st.st_ino && h.by == self;
  });
}

int close_now(int fd) { return sys::close(fd) == 0 ? 0 : errno; }

}  // namespace

std::error_code hold(int fd, bool writable, const struct stat& st) {
  set_fork_handlers();
  const std::lock_guard guard(table_mutex);
  if (find_held(st) != table().end()) return error(EWOULDBLOCK);
  const short type = writable ? F_WRLCK : F_RDLCK;
  bool of_process = false;
  if (again_on_eintr([&] { return sys::lock_record(fd, type, &of_process); }) != 0) {
    // Another process holds it.
    return errno == EACCES || errno == EAGAIN ? error(EWOULDBLOCK) : last_error();
  }
  table().push_back({st.st_dev, st.st_ino, self, fd, of_process, {}});
  return {};
}

pid_t this_process() {
  set_fork_handlers();
  return self;
}

int close_descriptor(int fd) {
  // Under the table's mutex, so that no file is held between the look into
  // the table and the close.
  const std::lock_guard guard(table_mutex);
  if (table().empty()) return close_now(fd);
  // The holder is found by its descriptor, so that it gives the file up
  // even where its file cannot be looked at; another descriptor by its
  // file, and one whose file cannot be looked at is closed at once.
  auto held = std::find_if(table().begin(), table().end(),
                           [&](const held_file& h) { return h.fd == fd && h.by == self; });
  if (held == table().end()) {
    // Only a record lock of the process goes with the close of another
    // descriptor of its file: where every file held here has an open file
    // description's lock, no close gives one up, and the descriptor is
    // closed without a look at its file.
    const bool any_of_process = std::any_of(table().begin(), table().end(),
                                            [](const held_file& h) { return h.of_process && h.by == self; });
    if (!any_of_process) return close_now(fd);
    struct stat st;
    if (sys::fstat(fd, &st) != 0) return close_now(fd);
    held = find_held(st);
    if (held == table().end()) return close_now(fd);
    held->waiting.push_back(fd);
    return 0;
  }
  // The holder gives the file up: its lock first, so that a child made by
  // fork meanwhile, which shares the descriptor until it runs its program,
  // does not keep it; a record lock would go with the first of these closes
  // anyway.
  (void)sys::unlock_record(fd);
  const int r = close_now(fd);
  for (const int other : held->waiting) close_now(other);
  table().erase(held);
  return r;
}

}  // namespace uhigh::posix
