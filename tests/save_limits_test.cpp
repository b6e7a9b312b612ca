// SPDX-License-Identifier: MIT
// The file-size limit (RLIMIT_FSIZE, `ulimit -f`), as one table: every way
// of a save, under a limit below the size it needs, exactly at it and one
// byte short of it, set before the save or lowered while it writes, with
// SIGXFSZ at its default (which ends the process at a write past the
// limit), ignored or caught. A save that the limit does not allow fails
// with EFBIG and the old file whole, before a byte is written where the
// limit was there from the start; the signal never reaches the caller; and
// a limit of exactly the size that the way needs is enough.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

#include "child.h"
#include "records.h"
#include "save_seam.h"
#include "support.h"
#include "targets.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::call;
using test::injector;
using test::PrintTo;
using test::read_file;
using test::records;
using test::target;

// What the limit is, against the furthest byte that the save's way writes.
enum class limit {
  below,     // 8 KiB, below the new records alone
  exact,     // the furthest byte, to the byte
  one_less,  // a byte short of it
};
// How the calling process takes SIGXFSZ.
enum class sigxfsz { at_default, ignored, caught };
// When the limit is set: before the save, or as its content is written,
// after every check of it.
enum class when { before, during_the_content };

struct limit_row {
  const char* name;
  limit lim;
  sigxfsz signal;
  when set;
  bool through_the_model = false;  // tHighscore::speichern, else the file layer's output_file
};

const limit_row limit_rows[] = {
    {"BelowTheNewSize", limit::below, sigxfsz::at_default, when::before},
    {"BelowTheNewSizeSignalIgnoredThroughTheModel", limit::below, sigxfsz::ignored, when::before, true},
    {"ExactlyTheFurthestByte", limit::exact, sigxfsz::at_default, when::before},
    {"OneByteShort", limit::one_less, sigxfsz::at_default, when::before},
    {"OneByteShortSignalIgnored", limit::one_less, sigxfsz::ignored, when::before},
    {"LoweredDuringTheContent", limit::below, sigxfsz::at_default, when::during_the_content},
    {"LoweredDuringTheContentSignalCaught", limit::below, sigxfsz::caught, when::during_the_content},
};

// The old and the new records: the new ones longer, over 8 KiB.
const std::string old = records("alt", 100), neu = records("neu", 500);

// The furthest byte that a save of new_size bytes over old_size writes, by
// way, as the journal's layout (journal.h) and the other ways lay it out:
// a replacing save writes its temporary file of new_size; one without a
// journal the larger of the two; one with a journal its header on the page
// after both, and the new content after the header.
std::uint64_t furthest_byte(target t, std::uint64_t old_size, std::uint64_t new_size) {
  switch (t) {
    case target::new_file:
    case target::plain:
      return new_size;
    case target::no_journal:
      return std::max(old_size, new_size);
    case target::hard_link:
      break;
  }
  constexpr std::uint64_t page = 4096;
  return (std::max(old_size, new_size) + page - 1) / page * page + page + new_size;
}

std::uint64_t limit_of(const limit_row& r, target t) {
  const std::uint64_t end = furthest_byte(t, t == target::new_file ? 0 : old.size(), neu.size());
  switch (r.lim) {
    case limit::below:
      return 8 * 1024;
    case limit::exact:
      return end;
    case limit::one_less:
      return end - 1;
  }
  return 0;
}

bool sets_limit(std::uint64_t bytes) {
  const rlimit l{bytes, bytes};
  return ::setrlimit(RLIMIT_FSIZE, &l) == 0;
}

std::atomic<int> handled{0};
extern "C" void count_signal(int) { ++handled; }

class FileSizeLimit : public test::TempDir,
                      public ::testing::WithParamInterface<std::tuple<target, limit_row>> {};

TEST_P(FileSizeLimit, FailsWithEfbigAndTheOldFileOrIsEnoughToTheByte) {
  const auto& [t, row] = GetParam();
  // The target in a folder of its own, where nothing but it may be left.
  const fs::path folder = dir / "spiel";
  fs::create_directory(folder);
  const fs::path p = test::make_target(folder, t, old);
  const fs::path source = dir / "quelle.hof";
  test::write_file(source, neu);
  const std::uint64_t bytes = limit_of(row, t);

  const std::string message = test::in_child(
      [&] {
        tHighscore h;
        if (row.through_the_model) h.laden(source);
        injector seam;
        test::send_its_way(seam, t);
        if (row.set == when::during_the_content) {
          seam.add(test::before_call(call::write, [&](const std::string&) {
                     sets_limit(bytes);
                   }).when(test::of_length(neu.size())));
        } else if (!sets_limit(bytes)) {
          return std::string("no limit");
        }
        // Another thread, which does not block SIGXFSZ: a signal sent to the
        // process rather than to the saving thread would end it there.
        std::atomic<bool> saved{false};
        std::thread idle([&] {
          while (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        std::string r = "saved";
        try {
          if (row.through_the_model) {
            h.speichern(p);
          } else {
            test::save(p, neu);
          }
        } catch (const uhigh::file_error& e) {
          r = e.what();
        }
        saved = true;
        idle.join();
        // Where the limit was there from the start, no write was even tried.
        if (row.set == when::before && r != "saved" && seam.count(call::write) != 0) r += " (written)";
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        if (sigismember(&pending, SIGXFSZ)) r += " (SIGXFSZ pending)";
        sigset_t mask;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        if (sigismember(&mask, SIGXFSZ)) r += " (SIGXFSZ left blocked)";
        if (handled != 0) r += " (the caller's handler ran)";
        return r;
      },
      [&] {
        switch (row.signal) {
          case sigxfsz::at_default:
            return ::signal(SIGXFSZ, SIG_DFL) != SIG_ERR;
          case sigxfsz::ignored:
            return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
          case sigxfsz::caught:
            return ::signal(SIGXFSZ, count_signal) != SIG_ERR;
        }
        return false;
      });

  if (row.lim == limit::exact) {
    EXPECT_EQ(message, "saved") << "a limit of " << bytes << " bytes";
    EXPECT_TRUE(read_file(p) == neu);
    return;
  }
  EXPECT_EQ(message, test::create_error(p, std::strerror(EFBIG))) << "a limit of " << bytes << " bytes";
  if (t == target::new_file) {
    EXPECT_FALSE(fs::exists(p));
  } else if (t != target::no_journal || row.set == when::before) {
    // Without a journal a write past the limit has overwritten old bytes
    // already; every other way keeps the old file whole.
    EXPECT_TRUE(read_file(p) == old);
  }
  EXPECT_EQ(test::files_in(folder).size(), t == target::new_file ? 0u
                                           : test::in_place(t)   ? 2u
                                                                 : 1u)
      << "a temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Ways, FileSizeLimit,
                         ::testing::Combine(::testing::ValuesIn(test::every_target),
                                            ::testing::ValuesIn(limit_rows)),
                         [](const auto& info) {
                           return std::string(test::name_of(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
