// SPDX-License-Identifier: MIT
// The file form's records as the tests and benchmarks write and read them by
// hand, in one place: a length byte, the name bytes and the points, signed
// 32-bit little-endian, in the sizes that the library's record has.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uHigh.h"

namespace test {

using uhigh::name_bytes;
using uhigh::points_at;
using uhigh::record_size;

// Appends one record: the length byte (length, or else the name's size),
// the name's bytes and then tail's, cut or padded with zeros to the name
// bytes' size, and the points.
inline void put_record(std::string& out, std::string_view name, std::int32_t points,
                       std::string_view tail = {}, int length = -1) {
  const std::size_t at = out.size();
  out.resize(at + record_size, '\0');
  char* r = out.data() + at;
  r[0] = static_cast<char>(length < 0 ? name.size() : static_cast<std::size_t>(length));
  const std::size_t n = std::min(name.size(), name_bytes);
  name.copy(r + 1, n);
  tail.copy(r + 1 + n, std::min(tail.size(), name_bytes - n));
  const auto u = static_cast<std::uint32_t>(points);
  for (std::size_t b = 0; b < sizeof u; ++b) r[points_at + b] = static_cast<char>(u >> (8 * b));
}

inline std::string record(std::string_view name, std::int32_t points, std::string_view tail = {},
                          int length = -1) {
  std::string r;
  put_record(r, name, points, tail, length);
  return r;
}

// n records "<tag><i>" with i points.
inline std::string records(const std::string& tag, int n) {
  std::string b;
  for (int i = 0; i < n; ++i) put_record(b, tag + std::to_string(i), i);
  return b;
}

// One record read back.
struct stored {
  int length;         // the length byte as it stands
  std::string bytes;  // all the name bytes
  std::int32_t points;

  std::string name() const { return bytes.substr(0, std::min<std::size_t>(length, name_bytes)); }
};

// The whole records of a file's bytes; a shorter tail is ignored.
inline std::vector<stored> records_of(std::string_view file) {
  std::vector<stored> v;
  for (std::size_t at = 0; at + record_size <= file.size(); at += record_size) {
    const std::string_view r = file.substr(at, record_size);
    std::uint32_t u = 0;
    for (std::size_t b = 0; b < sizeof u; ++b) {
      u |= std::uint32_t{static_cast<unsigned char>(r[points_at + b])} << (8 * b);
    }
    v.push_back({static_cast<unsigned char>(r[0]), std::string(r.substr(1, name_bytes)),
                 static_cast<std::int32_t>(u)});
  }
  return v;
}

}  // namespace test
