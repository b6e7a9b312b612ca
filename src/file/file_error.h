// SPDX-License-Identifier: MIT
// Why a file operation failed: the system's error or one of our own reasons,
// with its code and its text, and the errors built from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "uHighError.h"

namespace uhigh {

namespace save {
enum class refusal : std::uint8_t;  // save_rule.h
}

struct reason {
  std::error_code code;
  std::string text;  // UTF-8, without trailing blanks, line breaks and full stops
};

// The system's error err (errno, or GetLastError on Windows) with its text in
// the user's language.
reason system_failure(int err);

// The system's text for err alone.
std::string system_reason(int err);

// Our own reasons, where the system has none or its text would say nothing
// to a user; their codes are the nearest std::errc (see uHighError.h).
namespace own {
inline constexpr const char* in_use_text = "Die Datei wird von einem anderen Prozess verwendet";
inline constexpr const char* shrunk_text = "Die Datei wurde während des Lesens verkürzt";
inline constexpr const char* too_big_text = "Die Datei ist zu groß für den Arbeitsspeicher";
reason in_use();
reason shrunk();
reason too_big();
reason folder();
reason device();
reason socket();
reason no_writer();
reason no_reader();
reason nul_in_path();
reason no_room_for_mark();
}  // namespace own

// Why the save rule refused a target: our own reason for a folder or a
// socket, the system's for the rest.
reason refusal_reason(save::refusal r);

// True if the path holds a NUL, which no system call could take: it would
// name another file, cut at the NUL.
bool has_nul(const std::filesystem::path& path);

// The path as a message shows it: completed against the current folder, "."
// and ".." resolved, in UTF-8 with U+FFFD for what is not a character.
std::string display_path(const std::filesystem::path& path);

namespace detail {
// Removes trailing blanks, line breaks and full stops from a system's text.
std::string trim_reason(std::string s);
}  // namespace detail

[[noreturn]] inline void fail_create(const std::filesystem::path& path, const reason& r) {
  throw file_create_error(path, r.code, r.text);
}
[[noreturn]] inline void fail_open(const std::filesystem::path& path, const reason& r) {
  throw file_open_error(path, r.code, r.text);
}

}  // namespace uhigh
