// SPDX-License-Identifier: MIT
// Running a piece of a test in a child process, which may drop to another
// user, take limits or be killed without touching the test itself.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "file/file_stream.h"
#include "file_bytes.h"
#include "uHighError.h"

namespace test {

// A child process that runs f as soon as it is made, and reports f's own
// text, or the message of the file error it threw, when asked. Make it
// before the test starts a thread of its own: a child forked while another
// thread holds a lock of the allocator (the sanitizers' large blocks have
// one) would wait for it for good.
class started_child {
 public:
  explicit started_child(const std::function<std::string()>& f, const std::function<bool()>& setup = {}) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) {
      message_ = "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipefd[0]);
      std::string message;
      if (setup && !setup()) {
        message = "setup failed";
      } else {
        try {
          message = f();
        } catch (const uhigh::file_error& e) {
          message = e.what();
        } catch (const std::exception& e) {
          message = std::string("another error: ") + e.what();
        }
      }
      (void)!::write(pipefd[1], message.data(), message.size());
      ::_exit(0);
    }
    ::close(pipefd[1]);
    from_ = pipefd[0];
  }
  ~started_child() { (void)report(); }
  started_child(const started_child&) = delete;
  started_child& operator=(const started_child&) = delete;

  // Waits for the child to end.
  const std::string& report() {
    if (from_ < 0) return message_;
    char buf[512];
    for (ssize_t n; (n = ::read(from_, buf, sizeof buf)) > 0;)
      message_.append(buf, static_cast<std::size_t>(n));
    ::close(from_);
    from_ = -1;
    int status;
    ::waitpid(pid_, &status, 0);
    if (!WIFEXITED(status))
      message_ += " (the child died of signal " + std::to_string(WTERMSIG(status)) + ")";
    return message_;
  }

 private:
  pid_t pid_ = -1;
  int from_ = -1;
  std::string message_;
};

// Runs f in a child process and returns what it reports.
inline std::string in_child(const std::function<std::string()>& f, const std::function<bool()>& setup = {}) {
  return started_child(f, setup).report();
}

// Whether the test runs as root, which a child that drops to another user
// needs.
inline bool root() { return ::geteuid() == 0; }

// The user and group that an unprivileged child drops to.
inline constexpr uid_t nobody = 65534;
inline constexpr gid_t nogroup = 65534;

// Makes folder, and in it ziel.hof of these bytes and mode with a second
// name, link.hof, both the unprivileged user's: a file that an owner who is
// not root saves in place. Needs root. Returns ziel.hof, or nothing if a
// step failed.
inline std::optional<std::filesystem::path> nobodys_linked_file(const std::filesystem::path& folder,
                                                                std::string_view bytes, mode_t mode) {
  std::filesystem::create_directory(folder);
  const std::filesystem::path p = folder / "ziel.hof";
  if (::chown(folder.c_str(), nobody, nogroup) != 0 || !write_bytes(p, bytes)) return std::nullopt;
  std::filesystem::create_hard_link(p, folder / "link.hof");
  if (::chown(p.c_str(), nobody, nogroup) != 0 || ::chmod(p.c_str(), mode) != 0) return std::nullopt;
  return p;
}

inline bool drop_privileges() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(nogroup) == 0 && ::setuid(nobody) == 0;
}

// Gives the calling child mounts of its own: what it mounts is seen by no
// one else, and gone with it. Needs root.
inline bool own_mounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A setup for in_child: mounts of its own, with a tmpfs of these options at
// mnt. Needs root.
inline std::function<bool()> own_tmpfs(const std::filesystem::path& mnt, const std::string& options) {
  return [mnt, options] {
    return own_mounts() && ::mount("hof-test", mnt.c_str(), "tmpfs", 0, options.c_str()) == 0;
  };
}

// Holds the file at p through the file layer in a child process, as a
// save (saving) or a load does, until destroyed.
class child_holder {
 public:
  child_holder(const std::filesystem::path& p, bool saving) {
    int ready[2], done[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(done), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      {
        std::optional<uhigh::output_file> writer;
        std::optional<uhigh::input_file> reader;
        char c = 1;
        try {
          if (saving) {
            writer.emplace(p, 25);
          } else {
            reader.emplace(p, 25, 1);
          }
        } catch (...) {
          c = 0;
        }
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 1) << "the child could not hold the file";
    ::close(ready[0]);
  }
  ~child_holder() {
    ::close(done_);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  child_holder(const child_holder&) = delete;
  child_holder& operator=(const child_holder&) = delete;

 private:
  pid_t pid_;
  int done_;
};

}  // namespace test
