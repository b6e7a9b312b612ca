// SPDX-License-Identifier: MIT
// A whole file as bytes, read and written in blocks: the tests compare
// files of many megabytes, in unoptimised sanitizer builds too, where a
// copy a byte at a time through a stream iterator costs seconds a file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace test {

// The bytes of the file at p; empty if it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes;
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

// Writes bytes as the whole file p; false if that failed.
[[nodiscard]] inline bool write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace test
