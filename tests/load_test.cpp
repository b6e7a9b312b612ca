// SPDX-License-Identifier: MIT
// Loading from pipes on POSIX systems: endless ones against the memory
// bound, writers that come late, and signals during the wait for a writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "file/file_stream.h"
#include "file/memory.h"
#include "file/posix/sys_seam.h"
#include "records.h"
#include "support.h"
#include "uHigh.h"

// The address sanitizer maps its own memory and holds freed blocks for a
// while: address-space limits and peaks say nothing about our allocations.
#if defined(__SANITIZE_ADDRESS__)
#define HOF_NO_ADDRESS_LIMITS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOF_NO_ADDRESS_LIMITS 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PrintTo;

const std::string too_big = "Die Datei ist zu groß für den Arbeitsspeicher";
const std::string no_writer = "Kein Prozess schreibt in die Pipe";

// The message of the file error that loading p throws, or what else
// happened; the list must stay as it was.
std::string load_message(const fs::path& p) {
  tHighscore h;
  h.dazu(7, u"bleibt");
  std::string message = "loaded";
  try {
    h.laden(p);
  } catch (const uhigh::file_error& e) {
    message = e.what();
  } catch (const std::bad_alloc&) {
    message = "bad_alloc";
  } catch (const std::exception& e) {
    message = std::string("another error: ") + e.what();
  }
  if (h.ausgeben() != test::header + u"Platz 1: bleibt : 7\r\n") message += " (the list changed)";
  return message;
}

// Runs f in a child process, which must end within the time limit, and
// returns what it reports, or how it ended otherwise.
std::string in_child(const std::function<std::string()>& f, std::chrono::milliseconds limit,
                     const std::function<void(pid_t)>& meanwhile = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string message = f();
    (void)!::write(out[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(out[1]);
  if (meanwhile) meanwhile(pid);
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool done = false;
  while (!(done = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    return "still running after " + std::to_string(limit.count()) + " ms";
  }
  std::string message;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    message.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (!WIFEXITED(status)) message += " (the child died of signal " + std::to_string(WTERMSIG(status)) + ")";
  return message;
}

class Pipe : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
    fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
  void TearDown() override {
    uhigh::detail::set_available_memory(std::nullopt);
    ::signal(SIGPIPE, old_pipe_);
    test::TempDir::TearDown();
  }

  // Writes records into the FIFO without end, once a reader has opened it,
  // until the reader leaves or the time is up.
  void write_endlessly(std::chrono::seconds limit = 60s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < end) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(1ms);
    }
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string chunk;
    for (int i = 0; i < 4096; ++i) test::put_record(chunk, "endlos", i);
    while (std::chrono::steady_clock::now() < end && ::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  }

  fs::path fifo;
  sighandler_t old_pipe_ = SIG_DFL;
};

// ---------------------------------------------------------------------------
// An endless pipe fills no more than the memory there is: it is refused as
// too big, never ends in bad_alloc or the kernel's OOM killer.

TEST_F(Pipe, AnEndlessPipeBeyondASetBoundIsTooBig) {
  uhigh::detail::set_available_memory(std::uint64_t{8} << 20);
  std::thread writer([&] { write_endlessly(); });
  EXPECT_EQ(load_message(fifo), test::open_error(fifo, too_big));
  writer.join();
}

// The file layer alone refuses a pipe's records once they would not fit,
// whatever its reader does with them.
TEST_F(Pipe, APipesRecordsBeyondTheBoundAreRefusedAsTheyCome) {
  constexpr std::uint64_t bound = std::uint64_t{1} << 20;
  constexpr std::size_t each = 28;
  uhigh::detail::set_available_memory(bound);
  std::thread writer([&] { write_endlessly(); });
  std::uint64_t delivered = 0;
  std::string message = "no error";
  {
    std::string buf(100 * test::record_size, '\0');
    try {
      uhigh::input_file in(fifo, test::record_size, each);
      for (std::size_t k; (k = in.read(buf)) != 0;) delivered += k;
    } catch (const uhigh::file_error& e) {
      message = e.what();
    }
    EXPECT_LE(delivered * each + buf.size(), bound);
    EXPECT_GT(delivered * each + buf.size(), bound - 200 * each);
  }
  writer.join();
  EXPECT_EQ(message, test::open_error(fifo, too_big));
}

// A field of the process's status in bytes: its address space now
// ("VmSize") or at its peak ("VmPeak").
[[maybe_unused]] std::uint64_t status_field(const std::string& key) {
  std::string status = test::read_file("/proc/self/status");
  const auto at = status.find(key + ":");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + key.size() + 1)) * 1024;
}
[[maybe_unused]] std::uint64_t address_space() { return status_field("VmSize"); }

struct Limited {
  const char* name;
  std::uint64_t room;  // the address space the child may add to what it has
  bool bound_unknown;  // the bound set far above the limit, as if the probes missed it
};

class EndlessUnderALimit : public Pipe, public ::testing::WithParamInterface<Limited> {};

TEST_P(EndlessUnderALimit, IsTooBig) {
#ifdef HOF_NO_ADDRESS_LIMITS
  GTEST_SKIP() << "the address sanitizer needs more address space than such a limit leaves";
#else
  const Limited l = GetParam();
  const std::string message = in_child(
      [&] {
        const rlimit r{address_space() + l.room, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &r) != 0) return std::string("setrlimit failed");
        if (l.bound_unknown) uhigh::detail::set_available_memory(std::uint64_t{1} << 50);
        return load_message(fifo);
      },
      20s, [&](pid_t) { write_endlessly(20s); });
  EXPECT_EQ(message, test::open_error(fifo, too_big));
#endif
}

INSTANTIATE_TEST_SUITE_P(Load, EndlessUnderALimit,
                         ::testing::Values(Limited{"Of300MiB", std::uint64_t{300} << 20, false},
                                           Limited{"Of1GiB", std::uint64_t{1} << 30, false},
                                           Limited{"WhoseAllocationFails", std::uint64_t{300} << 20, true}),
                         test::row_name());

// The list of an endless pipe never takes more address space than the bound
// at any moment, counting what it allocates, not what it has filled: it is
// refused before it grows beyond it.
TEST_F(Pipe, AnEndlessPipesListNeverOutgrowsTheBound) {
#ifdef HOF_NO_ADDRESS_LIMITS
  GTEST_SKIP() << "the address sanitizer's peaks are not our allocations";
#else
  constexpr std::uint64_t bound = std::uint64_t{64} << 20;
  const std::string message = in_child(
      [&] {
        uhigh::detail::set_available_memory(bound);
        const std::uint64_t before = address_space();
        std::string m = load_message(fifo);
        const std::uint64_t grown = status_field("VmPeak") - before;
        // A little more for what the load's error and its text take.
        if (grown > bound + (std::uint64_t{4} << 20))
          m += " after growing by " + std::to_string(grown >> 20) + " MiB";
        return m;
      },
      20s, [&](pid_t) { write_endlessly(20s); });
  EXPECT_EQ(message, test::open_error(fifo, too_big));
#endif
}

// ---------------------------------------------------------------------------
// Waiting for a FIFO's writer.

// Signals every interval, without SA_RESTART, while a FIFO that nobody
// writes is loaded: the grace for a writer is a deadline, which they do not
// push back.
class Interrupted : public Pipe, public ::testing::WithParamInterface<std::chrono::microseconds> {};

TEST_P(Interrupted, AFifoWithoutWriterFailsWithinTheGrace) {
  const auto interval = GetParam();
  const std::string message = in_child(
      [&] {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sa.sa_flags = 0;
        ::sigaction(SIGALRM, &sa, nullptr);
        const itimerval every{{0, static_cast<suseconds_t>(interval.count())},
                              {0, static_cast<suseconds_t>(interval.count())}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
        const auto start = std::chrono::steady_clock::now();
        std::string m = load_message(fifo);
        const auto took = std::chrono::steady_clock::now() - start;
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        if (took > 1500ms) m += " after " + std::to_string((took / 1ms)) + " ms";
        return m;
      },
      5s);
  EXPECT_EQ(message, test::open_error(fifo, no_writer));
}

INSTANTIATE_TEST_SUITE_P(Load, Interrupted, ::testing::Values(1000us, 100000us), [](const auto& info) {
  return "Every" + std::to_string(info.param.count()) + "us";
});

// The thread's processor time.
std::chrono::nanoseconds cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A writer that opens the FIFO but writes only later is waited for until its
// end, in the read, without spinning: one that opens while the reader
// already waits for it to show, and a shell's "{ sleep 1; cat data; } > fifo",
// whose open our reader's lets in.
enum class late { opens_during_the_grace, shell };

class LateWriter : public Pipe, public ::testing::WithParamInterface<late> {};

TEST_P(LateWriter, IsWaitedForWithoutSpinning) {
  std::string data;
  for (int i = 0; i < 100; ++i) test::put_record(data, "spaet" + std::to_string(i), i);
  std::thread writer;
  pid_t shell = -1;
  if (GetParam() == late::opens_during_the_grace) {
    writer = std::thread([&] {
      std::this_thread::sleep_for(100ms);
      int fd = -1;
      for (int i = 0; fd < 0 && i < 1000; ++i) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(1ms);
      }
      if (fd < 0) return;
      std::this_thread::sleep_for(600ms);
      (void)!::write(fd, data.data(), data.size());
      ::close(fd);
    });
  } else {
    test::write_file(dir / "data", data);
    const std::string script = "{ sleep 1; cat \"$1\"; } > \"$2\"";
    const std::string data_path = (dir / "data").string(), fifo_path = fifo.string();
    const char* argv[] = {"sh", "-c", script.c_str(), "sh", data_path.c_str(), fifo_path.c_str(), nullptr};
    ASSERT_EQ(::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  }
  tHighscore h;
  const auto cpu = cpu_time();
  EXPECT_NO_THROW(h.laden(fifo));
  const auto spent = cpu_time() - cpu;
  // Lets a writer go that still waits for a reader.
  ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (writer.joinable()) writer.join();
  if (shell > 0) ::waitpid(shell, nullptr, 0);
  EXPECT_LT(spent, 100ms) << "the reader spun while the writer waited";
  h.speichern(dir / "wieder.hof");
  EXPECT_EQ(test::read_file(dir / "wieder.hof"), data);
}

INSTANTIATE_TEST_SUITE_P(Load, LateWriter, ::testing::Values(late::opens_during_the_grace, late::shell),
                         [](const auto& info) {
                           return info.param == late::shell ? std::string("ShellThatSleepsThenCats")
                                                            : std::string("OpensDuringTheGrace");
                         });

// ---------------------------------------------------------------------------
// Files that report no size but have content, as those of /proc do: read to
// their end, never taken for empty. The fixture: a file of ours that every
// fstat of the load sees empty (cut to nothing just before, its bytes
// written back just after).

class reports_no_size : public uhigh::sys::fault_hook, public uhigh::sys::observer {
 public:
  reports_no_size(const fs::path& p, std::string bytes) : p_(p), bytes_(std::move(bytes)) {
    uhigh::sys::hook = this;
    uhigh::sys::record = this;
  }
  ~reports_no_size() {
    uhigh::sys::hook = nullptr;
    uhigh::sys::record = nullptr;
  }
  reports_no_size(const reports_no_size&) = delete;
  reports_no_size& operator=(const reports_no_size&) = delete;

  int before(uhigh::sys::request& r) override {
    if (r.what == uhigh::sys::call::stat && *r.name == '\0') cut = ::truncate(p_.c_str(), 0) == 0;
    return 0;
  }
  void after(const uhigh::sys::op& o) override {
    if (cut && std::string_view(o.fn) == "fstat") {
      cut = false;
      test::write_file(p_, bytes_);
      ++seen_empty;
    }
  }
  int seen_empty = 0;

 private:
  fs::path p_;
  std::string bytes_;
  bool cut = false;
};

class NoSize : public test::TempDir {};

TEST_F(NoSize, AFileThatReportsNoSizeIsReadToItsEnd) {
  const fs::path p = dir / "ziel.hof";
  const std::string bytes = test::records("eintrag", 40);
  test::write_file(p, bytes);
  tHighscore h;
  {
    reports_no_size empty_to_fstat(p, bytes);
    h.laden(p);
    EXPECT_GT(empty_to_fstat.seen_empty, 0);
  }
  EXPECT_EQ(h.size(), 40u);
}

// The real thing, only read: never an empty list.
TEST_F(NoSize, AFileOfProcLoadsAsWhatItHolds) {
  struct stat st {};
  if (::stat("/proc/self/status", &st) != 0 || st.st_size != 0)
    GTEST_SKIP() << "no /proc/self/status of size 0";
  tHighscore h;
  h.laden("/proc/self/status");
  EXPECT_GT(h.size(), 0u);
}

}  // namespace
