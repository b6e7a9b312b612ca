// What the tests expect where the platforms differ, in one place.
//
// The reasons that file errors carry are the system's own texts: strerror on
// POSIX systems (the tests do not call setlocale, so they are the C locale's),
// FormatMessageW on Windows (in the user's language: the test command runs
// the Windows tests under Wine with LANG=C and LANG=de_DE.UTF-8). One reason
// differs in kind: a file held by another holder is our own "in use" text on
// POSIX systems, where the system's EWOULDBLOCK text says nothing to a user,
// and the system's sharing-violation text on Windows.
#pragma once

#include <string>

#include "platform/file_stream.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace expect {

// The ANSI code page of the conversions. Elsewhere than on Windows it is our
// table of code page 1252; on Windows it is the system's, which follows the
// locale: 1252 for both locales of the test command (Wine takes C for US
// English). The code-page tests are written for 1252.
inline constexpr unsigned ansi_code_page = 1252;

struct reason {
  const char* c;       // the system's text in English, as the tests see it
  const char* german;  // in German, where the system speaks the user's language
  int code;            // the system's error code, for any other language
};

#ifdef _WIN32
inline constexpr reason missing_file{"File not found", "Datei nicht gefunden", ERROR_FILE_NOT_FOUND};
inline constexpr reason missing_folder{"Path not found", "Pfad nicht gefunden", ERROR_PATH_NOT_FOUND};
inline constexpr reason is_folder{"Access denied", "Zugriff verweigert", ERROR_ACCESS_DENIED};
inline constexpr reason in_use{"Sharing violation", "Freigabeverletzung", ERROR_SHARING_VIOLATION};
#else
inline constexpr reason missing_file{"No such file or directory", nullptr, ENOENT};
inline constexpr reason missing_folder{"No such file or directory", nullptr, ENOENT};
inline constexpr reason is_folder{"Is a directory", nullptr, EISDIR};
inline constexpr reason in_use{uhigh::reason_in_use, nullptr, 0};
#endif

// The text of r as this run's system gives it.
inline std::string text(const reason& r) {
#ifdef _WIN32
  switch (PRIMARYLANGID(GetUserDefaultUILanguage())) {
    case LANG_ENGLISH: return r.c;
    case LANG_GERMAN: return r.german;
    default: return uhigh::system_reason(r.code);
  }
#else
  return r.c;
#endif
}

}  // namespace expect
