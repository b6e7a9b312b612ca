// The file errors and their texts, shared by every system's file streams.
#include "platform/file_stream.h"

namespace uhigh {

namespace {

// The path as the user reads it in a message: completed against the current
// folder, with "." and ".." resolved, in UTF-8.
std::string full_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  const std::u8string s = full.lexically_normal().u8string();
  return {s.begin(), s.end()};
}

}  // namespace

file_create_error::file_create_error(const std::filesystem::path& path, const std::string& reason)
    : file_error("Datei \"" + full_path(path) + "\" kann nicht erstellt werden. " + reason) {}

file_open_error::file_open_error(const std::filesystem::path& path, const std::string& reason)
    : file_error("Datei " + full_path(path) + " kann nicht ge\xC3\xB6" "ffnet werden. " + reason) {}

std::string detail::trim_reason(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n' || s.back() == '.')) {
    s.pop_back();
  }
  return s;
}

}  // namespace uhigh
