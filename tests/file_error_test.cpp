// SPDX-License-Identifier: MIT
// The file errors: the path they keep, the path their message shows, and
// our own reasons' codes and texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "support.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::PrintTo;

// path() is the path as the caller gave it: not completed, not normalised,
// whatever the message shows.
class GivenPath : public test::TempDir, public ::testing::WithParamInterface<const char*> {};

TEST_P(GivenPath, IsKeptAsGiven) {
  const fs::path given = GetParam();
  const uhigh::file_open_error open(given, std::make_error_code(std::errc::io_error), "Grund");
  const uhigh::file_create_error create(given, std::make_error_code(std::errc::io_error), "Grund");
  EXPECT_EQ(open.path().native(), given.native());
  EXPECT_EQ(create.path().native(), given.native());
}

TEST_P(GivenPath, IsKeptAsGivenByALoadThatFails) {
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  tHighscore h;
  try {
    h.laden(GetParam());
    ADD_FAILURE() << "loaded";
  } catch (const uhigh::file_error& e) {
    EXPECT_EQ(e.path().native(), fs::path(GetParam()).native());
  }
  fs::current_path(old);
}

INSTANTIATE_TEST_SUITE_P(Error, GivenPath, ::testing::Values("fehlt.hof", "./a/../fehlt.hof", "a/fehlt.hof"));

#ifndef _WIN32
// Each maximal part of a path's bytes that is not UTF-8 shows as one U+FFFD:
// overlong forms, surrogates and what lies beyond U+10FFFF are no UTF-8.
struct Shown {
  const char* bytes;
  const char* shown;

  // By its bytes in hexadecimal: gtest would show the pointers, which name
  // the row's ctest case anew in every build.
  friend void PrintTo(const Shown& s, std::ostream* os) {
    for (const char* b = s.bytes; *b != '\0'; ++b) *os << test::hex(static_cast<unsigned char>(*b)).substr(2);
  }
};

class ShownPath : public test::TempDir, public ::testing::WithParamInterface<Shown> {};

TEST_P(ShownPath, IsUtf8WithReplacements) {
  const std::string name = std::string("a") + GetParam().bytes + "z";
  EXPECT_EQ(uhigh::display_path(dir / name), test::full_path(dir) + "/a" + GetParam().shown + "z");
}

INSTANTIATE_TEST_SUITE_P(Error, ShownPath,
                         ::testing::Values(
                             // Kept: the first and last of each form.
                             Shown{"\xC2\x80", "\xC2\x80"}, Shown{"\xDF\xBF", "\xDF\xBF"},
                             Shown{"\xE0\xA0\x80", "\xE0\xA0\x80"}, Shown{"\xED\x9F\xBF", "\xED\x9F\xBF"},
                             Shown{"\xEE\x80\x80", "\xEE\x80\x80"},
                             Shown{"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
                             Shown{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                             // Overlong two-byte leads.
                             Shown{"\xC0\xAF", "��"}, Shown{"\xC1\xBF", "��"},
                             // Overlong three and four bytes.
                             Shown{"\xE0\x80\xAF", "���"}, Shown{"\xE0\x9F\xBF", "���"},
                             Shown{"\xF0\x80\x80\xAF", "����"}, Shown{"\xF0\x8F\xBF\xBF", "����"},
                             // Surrogates.
                             Shown{"\xED\xA0\x80", "���"}, Shown{"\xED\xBF\xBF", "���"},
                             // Beyond U+10FFFF.
                             Shown{"\xF4\x90\x80\x80", "����"}, Shown{"\xF5\x80\x80\x80", "����"},
                             Shown{"\xF7\xBF\xBF\xBF", "����"}, Shown{"\xFF", "�"},
                             // Cut short: one replacement for the part there is.
                             Shown{"\xE2\x82", "�"}, Shown{"\xF0\x9F\x98", "�"}, Shown{"\x80", "�"}));
#endif

// Our own reasons: the nearest std::errc each, and its German text.
struct Own {
  const char* name;
  uhigh::reason (*make)();
  std::errc code;
  const char* text;
};

const Own own_reasons[] = {
    {"InUse", uhigh::own::in_use, std::errc::device_or_resource_busy,
     "Die Datei wird von einem anderen Prozess verwendet"},
    {"Shrunk", uhigh::own::shrunk, std::errc::io_error, "Die Datei wurde während des Lesens verkürzt"},
    {"TooBig", uhigh::own::too_big, std::errc::not_enough_memory,
     "Die Datei ist zu groß für den Arbeitsspeicher"},
    {"Folder", uhigh::own::folder, std::errc::is_a_directory, "Der Pfad ist ein Ordner, keine Datei"},
    {"Device", uhigh::own::device, std::errc::not_supported, "Der Pfad ist ein Gerät, keine Datei"},
    {"Socket", uhigh::own::socket, std::errc::not_supported, "Der Pfad ist ein Socket, keine Datei"},
    {"NoWriter", uhigh::own::no_writer, std::errc::no_such_device_or_address,
     "Kein Prozess schreibt in die Pipe"},
    {"NoReader", uhigh::own::no_reader, std::errc::no_such_device_or_address,
     "Kein Prozess liest aus der Pipe"},
    {"NulInPath", uhigh::own::nul_in_path, std::errc::invalid_argument, "Der Pfad enthält ein Nullzeichen"},
};

class OwnReason : public ::testing::TestWithParam<Own> {};

TEST_P(OwnReason, HasItsCodeAndText) {
  const uhigh::reason r = GetParam().make();
  EXPECT_EQ(r.code, std::make_error_code(GetParam().code)) << r.code.message();
  EXPECT_EQ(r.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Error, OwnReason, ::testing::ValuesIn(own_reasons), test::row_name());

#ifndef _WIN32
// A file held by another holder fails to load with the code of "in use".
class Held : public test::TempDir {};

TEST_F(Held, AFileInUseFailsWithTheCodeOfABusyResource) {
  const fs::path p = dir / "besetzt.hof";
  test::write_file(p, test::record("x", 1));
  uhigh::input_file holder(p, 1, 1);
  tHighscore h;
  const auto e = EXPECT_THROW_MSG(h.laden(p), uhigh::file_open_error,
                                  test::open_error(p, "Die Datei wird von einem anderen Prozess verwendet"));
  if (e) {
    EXPECT_EQ(e->code(), std::errc::device_or_resource_busy);
  }
}
#endif

}  // namespace
