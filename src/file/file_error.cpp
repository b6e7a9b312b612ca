// SPDX-License-Identifier: MIT
// The file errors and their texts, shared by every system's file streams.
#include "file/file_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "file/save_rule.h"
#include "text/utf8.h"

namespace uhigh {

file_error::file_error(const std::string& what, const std::filesystem::path& path, std::error_code code)
    : std::runtime_error(what), path_(std::make_shared<const std::filesystem::path>(path)), code_(code) {}

file_create_error::file_create_error(const std::filesystem::path& path, std::error_code code,
                                     const std::string& reason)
    : file_error("Datei \"" + display_path(path) + "\" kann nicht erstellt werden. " + reason, path, code) {}

file_open_error::file_open_error(const std::filesystem::path& path, std::error_code code,
                                 const std::string& reason)
    : file_error("Datei " + display_path(path) + " kann nicht geöffnet werden. " + reason, path, code) {}

reason system_failure(int err) {
#ifdef _WIN32
  return {std::error_code(err, std::system_category()), system_reason(err)};
#else
  return {std::error_code(err, std::generic_category()), system_reason(err)};
#endif
}

namespace own {
namespace {
reason make(std::errc code, const char* text) { return {std::make_error_code(code), text}; }
}  // namespace

reason in_use() { return make(std::errc::device_or_resource_busy, in_use_text); }
reason shrunk() { return make(std::errc::io_error, shrunk_text); }
reason too_big() { return make(std::errc::not_enough_memory, too_big_text); }
reason folder() { return make(std::errc::is_a_directory, "Der Pfad ist ein Ordner, keine Datei"); }
reason device() { return make(std::errc::not_supported, "Der Pfad ist ein Gerät, keine Datei"); }
reason socket() { return make(std::errc::not_supported, "Der Pfad ist ein Socket, keine Datei"); }
reason no_writer() { return make(std::errc::no_such_device_or_address, "Kein Prozess schreibt in die Pipe"); }
reason no_reader() { return make(std::errc::no_such_device_or_address, "Kein Prozess liest aus der Pipe"); }
reason nul_in_path() { return make(std::errc::invalid_argument, "Der Pfad enthält ein Nullzeichen"); }
reason no_room_for_mark() {
  return make(std::errc::argument_list_too_long,
              "Neben den erweiterten Attributen der Datei ist kein Platz für die Markierung des Journals");
}
}  // namespace own

reason refusal_reason(save::refusal r) {
#ifdef _WIN32
  // Windows has no flags that fix a file; the rule never sees them there.
  constexpr int denied = ERROR_ACCESS_DENIED, fixed = ERROR_ACCESS_DENIED;
#else
  constexpr int denied = EACCES, fixed = EPERM;
#endif
  switch (r) {
    case save::refusal::folder:
      return own::folder();
    case save::refusal::socket:
      return own::socket();
    case save::refusal::fixed_flags:
      return system_failure(fixed);
    case save::refusal::untrusted_link:
    case save::refusal::dangling_link:
    case save::refusal::none:
      break;
  }
  return system_failure(denied);
}

bool has_nul(const std::filesystem::path& path) {
  return path.native().find(std::filesystem::path::value_type{}) != std::filesystem::path::string_type::npos;
}

namespace {

constexpr const char* replacement = "�";  // U+FFFD

// What a lead byte b starts: the length of its sequence (0 for none) and the
// range of the sequence's second byte.
struct lead {
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
};

[[maybe_unused]] lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  return {};
}

// How many bytes from i on belong to the sequence that starts there: all of
// it where it is whole, else its maximal well-formed part (at least one).
[[maybe_unused]] std::size_t sequence_at(const std::string& s, std::size_t i, const lead& l) {
  std::size_t n = 1;
  while (l.length != 0 && n < l.length && i + n < s.size()) {
    const auto c = static_cast<unsigned char>(s[i + n]);
    if (n == 1 ? (c < l.low || c > l.high) : (c < 0x80 || c > 0xBF)) break;
    ++n;
  }
  return n;
}

// The path's bytes as valid UTF-8: each maximal part of an ill-formed
// sequence becomes one U+FFFD, as Unicode recommends; so does a NUL.
[[maybe_unused]] std::string utf8_of(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b != 0 && b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const lead l = lead_of(b);
    const std::size_t n = sequence_at(s, i, l);
    if (l.length != 0 && n == l.length) {
      out.append(s, i, n);
    } else {
      out += replacement;
    }
    i += n;
  }
  return out;
}

// UTF-16 (Windows' wide paths) as UTF-8: a lone surrogate, and a NUL, become
// U+FFFD.
[[maybe_unused]] std::string utf8_of(const std::wstring& s) {
  std::u16string u(s.begin(), s.end());
  return to_utf8(u);
}

}  // namespace

std::string display_path(const std::filesystem::path& path) {
  std::error_code ec;
  // An empty path is completed like any other: it names the current folder.
  std::filesystem::path full = std::filesystem::absolute(path.empty() ? "." : path, ec);
  if (ec) full = path;
  return utf8_of(full.lexically_normal().native());
}

std::string detail::trim_reason(std::string s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' || s.back() == '.')) {
    s.pop_back();
  }
  return s;
}

}  // namespace uhigh
