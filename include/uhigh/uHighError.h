// SPDX-License-Identifier: MIT
// The errors of the hall of fame's file form, for callers of speichern and
// laden.
//
// Each carries the path as the caller gave it, the system's error code and,
// in what(), the German message in UTF-8:
//   file_create_error  "Datei "<full path>" kann nicht erstellt werden. <reason>"
//   file_open_error    "Datei <full path> kann nicht geöffnet werden. <reason>"
// The full path is the given one completed against the current folder (an
// empty path too); bytes of it that are not UTF-8, and a NUL, show as U+FFFD.
//
// code() is never empty. Where the system refused, it is the system's own
// code: errno in std::generic_category() on POSIX systems, GetLastError() in
// std::system_category() on Windows, and the reason is the system's own
// text, in the language of the process's locale: on POSIX systems that of
// LC_MESSAGES, which is "C" (English) until the program calls
// setlocale(LC_ALL, "") or sets LC_MESSAGES itself, so a caller who wants
// German reasons sets its locale; on Windows the user's language. The
// reason is for people: a caller that decides by the reason compares code()
// (against std::errc values, say), never the text. Where the library
// refuses on its own, the code is the nearest std::errc and the reason a
// German text of ours, whatever the locale:
//   file in use by another holder (POSIX)  errc::device_or_resource_busy
//   shortened while being read             errc::io_error
//   too big for this process's memory      errc::not_enough_memory
//   a folder                               errc::is_a_directory
//   a device or a socket                   errc::not_supported
//   a pipe with no process writing to it   errc::no_such_device_or_address
//   a pipe with no process reading it      errc::no_such_device_or_address
//   a path with a NUL inside               errc::invalid_argument
//   no room for an in-place save's journal
//   mark beside the file's own extended
//   attributes (Linux)                     errc::argument_list_too_long
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace uhigh {

class file_error : public std::runtime_error {
 public:
  file_error(const std::string& what, const std::filesystem::path& path, std::error_code code);

  // The path as the caller gave it.
  const std::filesystem::path& path() const noexcept { return *path_; }
  std::error_code code() const noexcept { return code_; }

 private:
  // Shared, so that copying the error never throws.
  std::shared_ptr<const std::filesystem::path> path_;
  std::error_code code_;
};

// A file that could not be created or written.
class file_create_error : public file_error {
 public:
  file_create_error(const std::filesystem::path& path, std::error_code code, const std::string& reason);
};

// A file that could not be opened or read.
class file_open_error : public file_error {
 public:
  file_open_error(const std::filesystem::path& path, std::error_code code, const std::string& reason);
};

}  // namespace uhigh
