// SPDX-License-Identifier: MIT
// What the tests expect where the platforms differ, in one place.
//
// The reasons that file errors carry are the system's own texts: strerror on
// POSIX systems (the tests do not call setlocale, so they are the C locale's),
// FormatMessageW on Windows (in the user's language: the test command runs
// the Windows tests under Wine with LANG=C and LANG=de_DE.UTF-8), with the
// system's codes. Where the library refuses on its own (a folder, a file
// held by another holder on POSIX systems, where the system's EWOULDBLOCK
// text says nothing to a user), the text is ours and the code the nearest
// std::errc.
#pragma once

#include <string>
#include <system_error>

#include "file/file_error.h"  // uhigh::system_reason
#include "text/ansi.h"        // uhigh::ansi_code_page

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace expect {

// The ANSI code page of the conversions: on Windows the system's, which
// follows the locale (Wine takes C for US English), elsewhere our table of
// the locale's code page (text/ansi.h). The code-page tests are written for
// 1252, the code page of both locales that the tests mostly run in.
inline constexpr unsigned ansi_code_page = 1252;

// Whether this run converts as code page 1252. The test command also runs
// the Windows tests in other code pages, where the rows written for 1252 step
// aside; ansi_test's rows check every code page against the system's own
// conversions, locale_test the program in other locales elsewhere.
inline bool western_code_page() { return uhigh::ansi_code_page() == ansi_code_page; }
#define HOF_SKIP_UNLESS_WESTERN_CODE_PAGE() \
  if (!expect::western_code_page()) GTEST_SKIP() << "written for code page 1252"

struct reason {
  std::string c;       // the text in English, as the tests see it
  std::string german;  // in German, where the system speaks the user's language
  std::error_code code;
};

// Our own reasons: the same text in every language, and the codes that
// uHighError.h gives them.
inline reason ours(std::errc code, const char* text) { return {text, text, std::make_error_code(code)}; }
inline const reason is_folder = ours(std::errc::is_a_directory, "Der Pfad ist ein Ordner, keine Datei");
inline const reason shrunk = ours(std::errc::io_error, "Die Datei wurde während des Lesens verkürzt");
inline const reason too_big =
    ours(std::errc::not_enough_memory, "Die Datei ist zu groß für den Arbeitsspeicher");
inline const reason nul_in_path = ours(std::errc::invalid_argument, "Der Pfad enthält ein Nullzeichen");
#ifndef _WIN32
inline const reason held =
    ours(std::errc::device_or_resource_busy, "Die Datei wird von einem anderen Prozess verwendet");
inline const reason device = ours(std::errc::not_supported, "Der Pfad ist ein Gerät, keine Datei");
inline const reason socket_node = ours(std::errc::not_supported, "Der Pfad ist ein Socket, keine Datei");
inline const reason no_writer =
    ours(std::errc::no_such_device_or_address, "Kein Prozess schreibt in die Pipe");
inline const reason no_reader = ours(std::errc::no_such_device_or_address, "Kein Prozess liest aus der Pipe");
#endif

#ifdef _WIN32
inline reason system(int code, const char* c, const char* german) {
  return {c, german, std::error_code(code, std::system_category())};
}
inline const reason missing_file = system(ERROR_FILE_NOT_FOUND, "File not found", "Datei nicht gefunden");
inline const reason missing_folder = system(ERROR_PATH_NOT_FOUND, "Path not found", "Pfad nicht gefunden");
inline const reason in_use = system(ERROR_SHARING_VIOLATION, "Sharing violation", "Freigabeverletzung");
#else
inline reason system(int code, const char* c) {
  return {c, c, std::error_code(code, std::generic_category())};
}
inline const reason missing_file = system(ENOENT, "No such file or directory");
inline const reason missing_folder = missing_file;
inline const reason in_use = held;
#endif

// The text of r as this run's system gives it.
inline std::string text(const reason& r) {
#ifdef _WIN32
  if (r.c == r.german) return r.c;
  switch (PRIMARYLANGID(GetUserDefaultUILanguage())) {
    case LANG_ENGLISH:
      return r.c;
    case LANG_GERMAN:
      return r.german;
    default:
      return uhigh::system_reason(r.code.value());
  }
#else
  return r.c;
#endif
}

}  // namespace expect
