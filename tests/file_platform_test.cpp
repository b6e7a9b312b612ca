// SPDX-License-Identifier: MIT
// The file layer where the platforms differ or must agree: the system's
// reason for each failure, holders that exclude each other, the temporary
// file of a save, and the file form, which is the same on every platform.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>

#include "expect.h"
#include "file/file_stream.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::PrintTo;

std::string open_error(const fs::path& p, const expect::reason& r) {
  return test::open_error(p, expect::text(r));
}

std::string create_error(const fs::path& p, const expect::reason& r) {
  return test::create_error(p, expect::text(r));
}

using test::files_in;

// ---------------------------------------------------------------------------
// The file form: tests/data/ten-entries.hof was written by the Linux build
// from the additions below. Every build must write the same bytes from them,
// and load the file and write it back unchanged.

tHighscore ten_entries() {
  tHighscore h;
  h.dazu(INT32_MIN, u"Ölmühle Überlänge Größe");  // cut to 20 bytes
  h.dazu(-5, u"Zoë");
  h.dazu(0, u"€uro „ja“");
  h.dazu(7, u"ABCDEFGHIJKLMNOPQRST");
  h.dazu(100000, u"Anna");
  h.dazu(42, u"Bob");
  h.dazu(42, u"Carla");
  h.dazu(INT32_MAX, u"Max");
  h.dazu(3, u"Drei Punkte für Dich");
  h.dazu(8, u"αΑ");  // best fit and the default character
  // The list is full: "Jo" takes the place of INT32_MIN and leaves the tail of
  // its longer name in the record.
  h.dazu(5, u"Jo");
  return h;
}

const fs::path fixture = fs::path(HOF_TEST_DATA) / "ten-entries.hof";

// Each test reads its own copy: loading opens the file without sharing, so
// tests that run at the same time must not share one.
class FileForm : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    stored = dir / "fixture.hof";
    fs::copy_file(fixture, stored);
  }
  fs::path stored;
};

TEST_F(FileForm, EveryBuildWritesTheSameBytes) {
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
  const std::string expected = test::read_file(stored);
  ASSERT_EQ(expected.size(), 250u) << stored;
  ten_entries().speichern(dir / "neu.hof");
  EXPECT_EQ(test::read_file(dir / "neu.hof"), expected);
}

TEST_F(FileForm, LoadsWhatAnotherBuildWroteAndWritesItBack) {
  HOF_SKIP_UNLESS_WESTERN_CODE_PAGE();
  tHighscore h;
  h.laden(stored);
  EXPECT_EQ(h.ausgeben(), ten_entries().ausgeben());
  h.speichern(dir / "zurueck.hof");
  EXPECT_EQ(test::read_file(dir / "zurueck.hof"), test::read_file(stored));
}

// ---------------------------------------------------------------------------
// Failures, with the system's reason (or our own) in the message and its
// code in code(), the path as given in path(); the list and the files stay
// as they were, and no temporary file is left.

// What the failing path is, made in the test's folder beside "da.hof" (a
// file) and "ordner" (a folder).
enum class node { none, fifo, link_to_fifo, device, socket };

struct Failure {
  const char* name;
  bool save;         // speichern, else laden
  std::string path;  // below the test's folder
  bool held;         // "da.hof" is held by another holder meanwhile
  const expect::reason* reason;
  node kind = node::none;
  std::string shown = {};  // the path as the message shows it, where it differs
};

#ifndef _WIN32
using expect::device;
using expect::no_reader;
using expect::no_writer;
using expect::socket_node;
#endif
const expect::reason& nul = expect::nul_in_path;

const Failure failures[] = {
    {"LoadMissingFile", false, "fehlt.hof", false, &expect::missing_file},
    {"LoadMissingFolder", false, "fehlt/da.hof", false, &expect::missing_folder},
    {"LoadFolder", false, "ordner", false, &expect::is_folder},
    {"LoadHeldFile", false, "da.hof", true, &expect::in_use},
    {"SaveMissingFolder", true, "fehlt/da.hof", false, &expect::missing_folder},
    {"SaveFolder", true, "ordner", false, &expect::is_folder},
    {"SaveHeldFile", true, "da.hof", true, &expect::in_use},
    // A NUL would cut the path short, and the message with it.
    {"LoadNulInPath", false, std::string("da.hof\0x", 8), false, &nul, node::none, "da.hof�x"},
    {"SaveNulInPath", true, std::string("da.hof\0x", 8), false, &nul, node::none, "da.hof�x"},
#ifndef _WIN32
    // Bytes that are not UTF-8 show as U+FFFD, each ill-formed part as one.
    {"LoadNotUtf8", false, "fü\xFF\xE2\x82.hof", false, &expect::missing_file, node::none, "fü��.hof"},
    // Never waits for a process at the other end of a pipe.
    {"LoadFifoWithoutWriter", false, "fifo", false, &no_writer, node::fifo},
    {"SaveFifoWithoutReader", true, "fifo", false, &no_reader, node::fifo},
    {"SaveLinkToAFifoWithoutReader", true, "link", false, &no_reader, node::link_to_fifo},
    {"LoadDevice", false, "geraet", false, &device, node::device},
    {"LoadSocket", false, "socket", false, &socket_node, node::socket},
    {"SaveSocket", true, "socket", false, &socket_node, node::socket},
#endif
};

class Failing : public test::TempDir, public ::testing::WithParamInterface<Failure> {
 protected:
  // Makes the row's node; false when this run cannot.
  bool make(node kind, const fs::path& p) {
#ifndef _WIN32
    switch (kind) {
      case node::none:
        return true;
      case node::fifo:
        return ::mkfifo(p.c_str(), 0666) == 0;
      case node::link_to_fifo:
        return ::mkfifo((dir / "fifo").c_str(), 0666) == 0 && ::symlink("fifo", p.c_str()) == 0;
      case node::device:
        // The null device's numbers, in our own folder; only root may.
        return ::geteuid() == 0 && ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
      case node::socket: {
        sock_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (p.native().size() >= sizeof a.sun_path) return false;
        p.native().copy(a.sun_path, sizeof a.sun_path - 1);
        return ::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      }
    }
#else
    (void)p;
#endif
    return kind == node::none;
  }
  void TearDown() override {
#ifndef _WIN32
    if (sock_ >= 0) ::close(sock_);
#endif
    test::TempDir::TearDown();
  }
  int sock_ = -1;
};

TEST_P(Failing, RaisesTheErrorWithTheSystemsReason) {
  const Failure& f = GetParam();
  const std::string old = test::record("alt", 1);
  test::write_file(dir / "da.hof", old);
  fs::create_directory(dir / "ordner");
  std::optional<uhigh::input_file> holder;
  if (f.held) holder.emplace(dir / "da.hof", 1, 1);
  const fs::path p = dir / f.path;
  if (!make(f.kind, p)) GTEST_SKIP() << "this run cannot make the node (a device needs root)";
  const auto entries = files_in(dir).size();

  tHighscore h;
  h.dazu(9, u"Eva");
  const std::u16string before = h.ausgeben();
  const fs::path shown = f.shown.empty() ? p : dir / std::u8string(f.shown.begin(), f.shown.end());
  const std::string reason = expect::text(*f.reason);
  const auto started = std::chrono::steady_clock::now();
  std::optional<uhigh::file_error> e;
  if (f.save) {
    e = EXPECT_THROW_MSG(h.speichern(p), uhigh::file_create_error, test::create_error(shown, reason));
  } else {
    e = EXPECT_THROW_MSG(h.laden(p), uhigh::file_open_error, test::open_error(shown, reason));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  if (e) {
    EXPECT_EQ(e->path(), p);
    EXPECT_EQ(e->code(), f.reason->code) << e->code().message();
  }
  EXPECT_EQ(h.ausgeben(), before);
  holder.reset();
  EXPECT_EQ(test::read_file(dir / "da.hof"), old);
  EXPECT_EQ(files_in(dir).size(), entries) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(File, Failing, ::testing::ValuesIn(failures), test::row_name());

// An empty path is completed against the current folder like any other: it
// shows as "." does, and names no file.
class EmptyPath : public test::TempDir {};

TEST_F(EmptyPath, IsCompletedAgainstTheCurrentFolder) {
  const auto old = fs::current_path();
  fs::current_path(dir);
  const std::string shown = test::full_path(".");
  ASSERT_EQ(shown.rfind(test::full_path(dir), 0), 0u);
  tHighscore h;
  auto e = EXPECT_THROW_MSG(
      h.laden(""), uhigh::file_open_error,
      "Datei " + shown + " kann nicht geöffnet werden. " + expect::text(expect::missing_file));
  if (e) {
    EXPECT_EQ(e->code(), expect::missing_file.code);
  }
  EXPECT_THROW_MSG(
      h.speichern(""), uhigh::file_create_error,
      "Datei \"" + shown + "\" kann nicht erstellt werden. " + expect::text(expect::missing_file));
  fs::current_path(old);
}

// ---------------------------------------------------------------------------

class Holders : public test::TempDir {};

TEST_F(Holders, ExcludeEachOtherUntilClosed) {
  const fs::path p = dir / "da.hof";
  test::write_file(p, "x");
  // A reader (laden's open) or a writer (speichern's, holding the old file).
  struct holder {
    std::optional<uhigh::input_file> reader;
    std::optional<uhigh::output_file> writer;
  };
  const auto open = [&](holder& h, bool reads) {
    if (reads)
      h.reader.emplace(p, 1, 1);
    else
      h.writer.emplace(p, 1);
  };
  for (const bool first_reads : {true, false}) {
    for (const bool second_reads : {true, false}) {
      SCOPED_TRACE(std::string(first_reads ? "reader" : "writer") + " then " +
                   (second_reads ? "reader" : "writer"));
      auto first = std::make_unique<holder>();
      open(*first, first_reads);
      holder second;
      EXPECT_THROW_MSG(open(second, second_reads), uhigh::file_error,
                       second_reads ? open_error(p, expect::in_use) : create_error(p, expect::in_use));
      first.reset();
      EXPECT_NO_THROW(open(second, second_reads));
    }
  }
  EXPECT_EQ(test::read_file(p), "x");
}

// ---------------------------------------------------------------------------

class Saving : public test::TempDir {};

TEST_F(Saving, ReplacesTheFileOnlyOnCommit) {
  const fs::path p = dir / "da.hof";
  test::write_file(p, "alt");
  {
    uhigh::output_file f(p, 17);
    EXPECT_FALSE(f.in_place());
    f.write({"neu, nicht fertig", 17});
  }
  EXPECT_EQ(test::read_file(p), "alt");
  EXPECT_EQ(files_in(dir), std::vector<fs::path>{"da.hof"});
  {
    uhigh::output_file f(p, 3);
    f.write({"neu", 3});
    f.commit();
  }
  EXPECT_EQ(test::read_file(p), "neu");
  EXPECT_EQ(files_in(dir), std::vector<fs::path>{"da.hof"});
}

// A step out of its turn (a write or a commit after the commit) is the
// program's fault: a logic error, not a failed save, and it changes nothing
// of what the commit made. For each way: a new file, one replaced, one
// written in place (two names).
TEST_F(Saving, AStepOutOfItsTurnIsALogicError) {
  for (const char* const target : {"neu.hof", "da.hof", "verknuepft.hof"}) {
    SCOPED_TRACE(target);
    const fs::path p = dir / target;
    if (p.filename() != "neu.hof") test::write_file(p, "alt, länger");
    if (p.filename() == "verknuepft.hof") fs::create_hard_link(p, dir / "zweiter-name.hof");
    {
      uhigh::output_file f(p, 3);
      EXPECT_EQ(f.in_place(), p.filename() == "verknuepft.hof");
      f.write({"neu", 3});
      f.commit();
      EXPECT_THROW(f.write({"x", 1}), std::logic_error);
      EXPECT_THROW(f.commit(), std::logic_error);
    }
    EXPECT_EQ(test::read_file(p), "neu");
  }
}

// A file of two names is written in place, on every system: both names keep
// sharing the new content, cut to its length.
TEST_F(Saving, AHardLinkKeepsSharingItsContent) {
  const fs::path p = dir / "da.hof", other = dir / "anderer-name.hof";
  test::write_file(p, test::record("a", 1) + test::record("b", 2) + test::record("c", 3));
  fs::create_hard_link(p, other);
  tHighscore h;
  h.dazu(7, u"neu");
  h.speichern(other);
  // (The C library of MinGW counts every file's links as one.)
#ifndef _WIN32
  EXPECT_EQ(fs::hard_link_count(p), 2u);
#endif
  EXPECT_EQ(test::read_file(p), test::record("neu", 7));
  EXPECT_EQ(test::read_file(other), test::record("neu", 7));
  EXPECT_EQ(files_in(dir).size(), 2u);
}

#ifndef _WIN32
// The lock is advisory: another program may shorten the file while it is
// read. Reading then fails rather than deliver part of the records.
TEST_F(Saving, AFileShortenedWhileReadFailsToRead) {
  const fs::path p = dir / "da.hof";
  test::write_file(p, test::record("a", 1) + test::record("b", 2));
  uhigh::input_file f(p, test::record_size, 1);
  ASSERT_EQ(f.records(), 2u);
  fs::resize_file(p, test::record_size + 3);
  std::string buf(2 * test::record_size, '\0');
  auto e = EXPECT_THROW_MSG(f.read(buf), uhigh::file_open_error,
                            test::open_error(p, expect::text(expect::shrunk)));
  if (e) {
    EXPECT_EQ(e->code(), std::errc::io_error);
  }
}
#endif

}  // namespace
