// SPDX-License-Identifier: MIT
// The names of a save's temporary files, alike on every system:
// ".<name>.hofsave-XXXXXXXXXXXX.tmp" beside the target, <name> being the
// first 32 units of the target's name (short enough beside any name the
// target may have), "hofsave-" the program's mark and XXXXXXXXXXXX twelve
// lower-case letters and digits: random ones, or on POSIX systems zeros for
// the first name that a save tries (first_name). No file of a user
// plausibly has such a name, so a leftover clean-up can tell ours from
// theirs (".scores.dat.backup.tmp" is not ours).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace uhigh::temp {

using char_type = std::filesystem::path::value_type;
using string = std::basic_string<char_type>;
using string_view = std::basic_string_view<char_type>;

inline constexpr std::size_t random_length = 12;

inline std::filesystem::path folder_of(const std::filesystem::path& p) {
  return p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
}

// ".<name>.hofsave-"
inline string prefix(const std::filesystem::path& target) {
  constexpr std::string_view mark = ".hofsave-";
  const char_type dot = '.';
  return dot + target.filename().native().substr(0, 32) + string(mark.begin(), mark.end());
}

inline string suffix() { return {'.', 't', 'm', 'p'}; }

inline bool is_name(string_view name, string_view prefix) {
  const string end = suffix();
  if (name.size() != prefix.size() + random_length + end.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - end.size()) != end) return false;
  const string_view r = name.substr(prefix.size(), random_length);
  return std::all_of(r.begin(), r.end(),
                     [](char_type c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// The name that a temporary file of target is given first where it needs
// one: always the same, so that a save finds what a killed one left there by
// looking up this one name, not by listing the folder. Its twelve characters
// are zeros; a save that finds the name taken by a file that it may not
// remove takes a new name after it.
inline std::filesystem::path first_name(const std::filesystem::path& target) {
  return folder_of(target) / (prefix(target) + string(random_length, '0') + suffix());
}

// A new name for a temporary file of target; seed tells processes apart.
inline std::filesystem::path name(const std::filesystem::path& target, std::uint64_t seed) {
  static std::atomic<std::uint64_t> counter{0};
  constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // splitmix64 of the seed and a counter: distinct names in one process,
  // unlikely ones to meet across processes.
  std::uint64_t x = seed + ++counter * 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  string r = prefix(target);
  for (std::size_t i = 0; i < random_length; ++i, x /= 36) r += static_cast<char_type>(digits[x % 36]);
  return folder_of(target) / (r + suffix());
}

}  // namespace uhigh::temp
