// SPDX-License-Identifier: MIT
// The file form's records as the tests and benchmarks write and read them by
// hand, in one place: 25 bytes each, a length byte, 20 name bytes and the
// points, signed 32-bit little-endian.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

inline constexpr std::size_t record_size = 25;

// Appends one record: the length byte (length, or else the name's size),
// the name's bytes and then tail's, cut or padded with zeros to 20, and the
// points.
inline void put_record(std::string& out, std::string_view name, std::int32_t points,
                       std::string_view tail = {}, int length = -1) {
  const std::size_t at = out.size();
  out.resize(at + record_size, '\0');
  char* r = out.data() + at;
  r[0] = static_cast<char>(length < 0 ? name.size() : static_cast<std::size_t>(length));
  const std::size_t n = std::min<std::size_t>(name.size(), 20);
  name.copy(r + 1, n);
  tail.copy(r + 1 + n, std::min<std::size_t>(tail.size(), 20 - n));
  const auto u = static_cast<std::uint32_t>(points);
  for (int b = 0; b < 4; ++b) r[21 + b] = static_cast<char>(u >> (8 * b));
}

inline std::string record(std::string_view name, std::int32_t points, std::string_view tail = {},
                          int length = -1) {
  std::string r;
  put_record(r, name, points, tail, length);
  return r;
}

// One record read back.
struct stored {
  int length;         // the length byte as it stands
  std::string bytes;  // all 20 name bytes
  std::int32_t points;

  std::string name() const { return bytes.substr(0, std::min(length, 20)); }
};

// The whole records of a file's bytes; a shorter tail is ignored.
inline std::vector<stored> records_of(std::string_view file) {
  std::vector<stored> v;
  for (std::size_t at = 0; at + record_size <= file.size(); at += record_size) {
    const std::string_view r = file.substr(at, record_size);
    std::uint32_t u = 0;
    for (int b = 0; b < 4; ++b) u |= std::uint32_t{static_cast<unsigned char>(r[21 + b])} << (8 * b);
    v.push_back(
        {static_cast<unsigned char>(r[0]), std::string(r.substr(1, 20)), static_cast<std::int32_t>(u)});
  }
  return v;
}

}  // namespace test
