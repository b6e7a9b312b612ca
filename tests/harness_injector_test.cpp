// SPDX-License-Identifier: MIT
// The fault injector itself (fault_injector.h), on two calls of ten bytes
// made by hand through the file layer's seam: what each of its rules leaves
// of a read or a write (half, none, a count), on which call it strikes, the
// error it fails a call with, and a kill, after which every call fails. The
// file tests trust all of it: an injector whose cuts did nothing would pass
// them with a file layer that never handles a short write.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fault_injector.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using test::PrintTo;
using error = test::injector::error;

#ifdef _WIN32
namespace seam = uhigh::win::seam;
constexpr seam::call write_call = seam::call::write_file, read_call = seam::call::read_file;
constexpr error disk_full = ERROR_DISK_FULL;

// The file at p, opened through the seam, read from its start and written
// at its position.
class opened {
 public:
  explicit opened(const std::filesystem::path& p)
      : h_(uhigh::win::sys::create_file(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL)) {}
  ~opened() { CloseHandle(h_); }
  opened(const opened&) = delete;
  opened& operator=(const opened&) = delete;

  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  // The bytes moved, or failed (-1, error() says why).
  long write(const std::string& bytes) {
    DWORD done = 0;
    return uhigh::win::sys::write_file(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr)
               ? static_cast<long>(done)
               : -1;
  }
  long read(std::size_t n) {
    std::string buf(n, '\0');
    OVERLAPPED at{};
    DWORD done = 0;
    return uhigh::win::sys::read_file(h_, buf.data(), static_cast<DWORD>(n), &done, &at)
               ? static_cast<long>(done)
               : -1;
  }
  static error error_of_last() { return GetLastError(); }

 private:
  HANDLE h_;
};
#else
namespace sys = uhigh::sys;
constexpr sys::call write_call = sys::call::write, read_call = sys::call::read;
constexpr error disk_full = ENOSPC;

class opened {
 public:
  explicit opened(const std::filesystem::path& p)
      : fd_(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~opened() { ::close(fd_); }
  opened(const opened&) = delete;
  opened& operator=(const opened&) = delete;

  bool ok() const { return fd_ >= 0; }
  long write(const std::string& bytes) { return sys::write(fd_, bytes.data(), bytes.size()); }
  long read(std::size_t n) {
    std::string buf(n, '\0');
    return sys::pread(fd_, buf.data(), n, 0);
  }
  static error error_of_last() { return errno; }

 private:
  int fd_;
};
#endif

constexpr long failed = -1;

struct cut_row {
  const char* name;
  bool reads;  // two reads of ten bytes of a file of ten; else two writes of ten
  test::rule rule;
  long first, second;                // what each call moved, or failed
  error err;                         // why a call failed
  std::vector<std::size_t> written;  // the writes that reached the system, by what each moved
};

class Injector : public test::TempDir, public ::testing::WithParamInterface<cut_row> {};

TEST_P(Injector, CutsFailsAndKillsByItsRules) {
  const cut_row& row = GetParam();
  const std::string ten = "0123456789";
  test::write_file(dir / "f", row.reads ? ten : "");
  std::vector<std::size_t> written;
  std::vector<error> errors;
  long moved[2] = {0, 0};
  {
    opened f(dir / "f");
    ASSERT_TRUE(f.ok());
    test::reached reached;
    test::injector seam;
    seam.add(row.rule);
    for (long& m : moved) {
      m = row.reads ? f.read(ten.size()) : f.write(ten);
      if (m == failed) errors.push_back(opened::error_of_last());
    }
    written = reached.moved(write_call);
    EXPECT_EQ(seam.killed, row.rule.kill);
  }
  EXPECT_EQ(moved[0], row.first);
  EXPECT_EQ(moved[1], row.second);
  for (const error e : errors) EXPECT_EQ(e, row.err);
  EXPECT_EQ(written, row.written);
  // What reached the file is what the writes moved.
  std::string held = row.reads ? ten : "";
  for (const std::size_t n : written) held += ten.substr(0, n);
  EXPECT_EQ(test::read_file(dir / "f"), held);
}

const cut_row cut_rows[] = {
    {"WriteHalved", false, test::cut(write_call, test::halved), 5, 10, 0, {5, 10}},
    {"WriteEmptied", false, test::cut(write_call, test::emptied), 0, 10, 0, {0, 10}},
    {"WriteCutToACount", false, test::cut(write_call, 3), 3, 10, 0, {3, 10}},
    {"SecondWriteHalved", false, test::cut(write_call, test::halved).at(2), 10, 5, 0, {10, 5}},
    {"EveryWriteHalved", false, test::cut(write_call, test::halved).every(), 5, 5, 0, {5, 5}},
    {"WriteFailed", false, test::fail(write_call, disk_full), failed, 10, disk_full, {10}},
    {"ReadHalved", true, test::cut(read_call, test::halved), 5, 10, 0, {}},
    {"ReadEmptied", true, test::cut(read_call, test::emptied), 0, 10, 0, {}},
    {"ReadOfAnotherKindUntouched", true, test::cut(write_call, test::emptied).every(), 10, 10, 0, {}},
#ifdef _WIN32
    // A kill stops the write (within a page: nothing of it) and fails it,
    // and every call after it fails.
    {"WriteKilled", false, test::kill_at(write_call), failed, failed, test::system_calls::dead, {}},
#else
    // A kill moves half of the write, as a signal stops it, and every call
    // after it fails.
    {"WriteKilled", false, test::kill_at(write_call), 5, failed, test::system_calls::dead, {5}},
#endif
    {"ReadKilled", true, test::kill_at(read_call), failed, failed, test::system_calls::dead, {}},
};

INSTANTIATE_TEST_SUITE_P(Harness, Injector, ::testing::ValuesIn(cut_rows), test::row_name{});

}  // namespace
