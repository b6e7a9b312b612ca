// The file layer where the platforms differ or must agree: the system's
// reason for each failure, holders that exclude each other, the temporary
// file of a save, and the file form, which is the same on every platform.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expect.h"
#include "platform/file_stream.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;

std::string open_error(const fs::path& p, const expect::reason& r) {
  return test::open_error(p, expect::text(r));
}

std::string create_error(const fs::path& p, const expect::reason& r) {
  return test::create_error(p, expect::text(r));
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename());
  return v;
}

// ---------------------------------------------------------------------------
// The file form: tests/data/ten-entries.hof was written by the Linux build
// from the additions below. Every build must write the same bytes from them,
// and load the file and write it back unchanged.

tHighscore ten_entries() {
  tHighscore h;
  h.dazu(INT32_MIN, u"\u00D6lm\u00FChle \u00DCberl\u00E4nge Gr\u00F6\u00DFe");  // cut to 20 bytes
  h.dazu(-5, u"Zo\u00EB");
  h.dazu(0, u"\u20ACuro \u201Eja\u201C");
  h.dazu(7, u"ABCDEFGHIJKLMNOPQRST");
  h.dazu(100000, u"Anna");
  h.dazu(42, u"Bob");
  h.dazu(42, u"Carla");
  h.dazu(INT32_MAX, u"Max");
  h.dazu(3, u"Drei Punkte f\u00FCr Dich");
  h.dazu(8, u"\u03B1\u0391");  // best fit and the default character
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
  const std::string expected = test::read_file(stored);
  ASSERT_EQ(expected.size(), 250u) << stored;
  ten_entries().speichern(dir / "neu.hof");
  EXPECT_EQ(test::read_file(dir / "neu.hof"), expected);
}

TEST_F(FileForm, LoadsWhatAnotherBuildWroteAndWritesItBack) {
  tHighscore h;
  h.laden(stored);
  EXPECT_EQ(h.ausgeben(), ten_entries().ausgeben());
  h.speichern(dir / "zurueck.hof");
  EXPECT_EQ(test::read_file(dir / "zurueck.hof"), test::read_file(stored));
}

// ---------------------------------------------------------------------------
// Failures, with the system's reason in the message; the list and the files
// stay as they were.

struct Failure {
  const char* name;
  bool save;           // speichern, else laden
  const char* path;    // below the test's folder: "ordner" is a folder, "da.hof" a file
  bool held;           // "da.hof" is held by another holder meanwhile
  const expect::reason* reason;

  friend void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }
};

const Failure failures[] = {
    {"LoadMissingFile", false, "fehlt.hof", false, &expect::missing_file},
    {"LoadMissingFolder", false, "fehlt/da.hof", false, &expect::missing_folder},
    {"LoadFolder", false, "ordner", false, &expect::is_folder},
    {"LoadHeldFile", false, "da.hof", true, &expect::in_use},
    {"SaveMissingFolder", true, "fehlt/da.hof", false, &expect::missing_folder},
    {"SaveFolder", true, "ordner", false, &expect::is_folder},
    {"SaveHeldFile", true, "da.hof", true, &expect::in_use},
};

class Failing : public test::TempDir, public ::testing::WithParamInterface<Failure> {};

TEST_P(Failing, RaisesTheErrorWithTheSystemsReason) {
  const Failure& f = GetParam();
  const std::string old = test::record("alt", 1);
  test::write_file(dir / "da.hof", old);
  fs::create_directory(dir / "ordner");
  std::optional<uhigh::input_file> holder;
  if (f.held) holder.emplace(dir / "da.hof");

  tHighscore h;
  h.dazu(9, u"Eva");
  const std::u16string before = h.ausgeben();
  const fs::path p = dir / f.path;
  try {
    f.save ? h.speichern(p) : h.laden(p);
    FAIL() << "no error";
  } catch (const uhigh::file_create_error& e) {
    EXPECT_TRUE(f.save);
    EXPECT_EQ(e.what(), create_error(p, *f.reason));
  } catch (const uhigh::file_open_error& e) {
    EXPECT_FALSE(f.save);
    EXPECT_EQ(e.what(), open_error(p, *f.reason));
  }
  EXPECT_EQ(h.ausgeben(), before);
  holder.reset();
  EXPECT_EQ(test::read_file(dir / "da.hof"), old);
  EXPECT_EQ(files_in(dir).size(), 2u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(File, Failing, ::testing::ValuesIn(failures),
                         [](const auto& info) { return std::string(info.param.name); });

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
    if (reads) h.reader.emplace(p);
    else h.writer.emplace(p);
  };
  for (const bool first_reads : {true, false}) {
    for (const bool second_reads : {true, false}) {
      SCOPED_TRACE(std::string(first_reads ? "reader" : "writer") + " then " +
                   (second_reads ? "reader" : "writer"));
      auto first = std::make_unique<holder>();
      open(*first, first_reads);
      holder second;
      try {
        open(second, second_reads);
        ADD_FAILURE() << "the second holder opened the file";
      } catch (const uhigh::file_error& e) {
        EXPECT_EQ(e.what(), second_reads ? open_error(p, expect::in_use) : create_error(p, expect::in_use));
      }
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
    uhigh::output_file f(p);
    f.write({"neu, nicht fertig", 17});
  }
  EXPECT_EQ(test::read_file(p), "alt");
  EXPECT_EQ(files_in(dir), std::vector<fs::path>{"da.hof"});
  {
    uhigh::output_file f(p);
    f.write({"neu", 3});
    f.commit();
  }
  EXPECT_EQ(test::read_file(p), "neu");
  EXPECT_EQ(files_in(dir), std::vector<fs::path>{"da.hof"});
}

}  // namespace
