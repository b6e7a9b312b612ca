// SPDX-License-Identifier: MIT
// The data that the code-page tables are generated from, tools/cpNNNN.txt,
// read on its own terms: what every code unit, every byte and every pair of
// bytes becomes in that code page.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test {

struct CodePageData {
  unsigned default_byte = 0;
  char16_t unicode_default = 0;
  std::vector<bool> lead = std::vector<bool>(256);
  std::vector<std::string> bytes_of = std::vector<std::string>(0x10000);  // per code unit
  // -1 marks an entry that the data does not list, here and in pair_of.
  std::vector<int> unit_of = std::vector<int>(256, -1);                   // per byte
  std::vector<int> pair_of = std::vector<int>(0x10000, -1);               // per lead and trail

  // What the bytes a, b become together.
  std::u16string pair(unsigned a, unsigned b) const {
    // A zero byte never joins a lead byte: the two are then converted apart. Otherwise lead 0x82
    // and trail 0xA0 look up index 0x82A0, and an unlisted pair gives a single unicode_default.
    if (lead[a] && b != 0) {
      return std::u16string(
          1, pair_of[a * 256 + b] >= 0 ? static_cast<char16_t>(pair_of[a * 256 + b]) : unicode_default);
    }
    return {static_cast<char16_t>(unit_of[a]), static_cast<char16_t>(unit_of[b])};
  }
};

// "V" or "V+N": the N values from V up.
inline std::vector<unsigned> code_page_values(std::istringstream& fields) {
  std::vector<unsigned> v;
  std::string f;
  while (fields >> f) {
    const std::size_t plus = f.find('+');
    // V is hexadecimal but N decimal: "41+3" gives 0x41, 0x42, 0x43.
    const unsigned first = std::stoul(f.substr(0, plus), nullptr, 16);
    const unsigned n = plus == f.npos ? 1 : std::stoul(f.substr(plus + 1));
    for (unsigned i = 0; i < n; ++i) v.push_back(first + i);
  }
  return v;
}

inline CodePageData read_code_page(const std::string& path) {
  CodePageData d;
  std::ifstream in(path);
  EXPECT_TRUE(in.is_open()) << path;
  std::string line;
  std::vector<std::pair<unsigned, unsigned>> w;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, at;
    fields >> kind >> at;
    if (kind == "code-page") continue;
    if (kind == "default") {
      d.default_byte = std::stoul(at, nullptr, 16);
    } else if (kind == "unicode-default") {
      d.unicode_default = static_cast<char16_t>(std::stoul(at, nullptr, 16));
    } else if (kind == "lead") {
      // Each field is an inclusive range such as 81-9F. r is cleared before the next read because
      // a read at the end of the line leaves it unchanged, and the loop would not end.
      for (std::string r = at; !r.empty(); r.clear(), fields >> r) {
        for (unsigned b = std::stoul(r.substr(0, 2), nullptr, 16); b <= std::stoul(r.substr(3), nullptr, 16);
             ++b) {
          d.lead[b] = true;
        }
      }
    } else if (kind == "W") {
      const unsigned u = std::stoul(at, nullptr, 16);
      const std::vector<unsigned> v = code_page_values(fields);
      for (std::size_t i = 0; i < v.size(); ++i) w.emplace_back(u + i, v[i]);
    } else if (kind == "M") {
      const unsigned b = std::stoul(at, nullptr, 16);
      const std::vector<unsigned> v = code_page_values(fields);
      // The number of digits picks the table: "82" is a byte, "82A0" a pair. at() throws if a run
      // goes past the table's end.
      for (std::size_t i = 0; i < v.size(); ++i) {
        (at.size() == 2 ? d.unit_of : d.pair_of).at(b + i) = static_cast<int>(v[i]);
      }
    } else {
      ADD_FAILURE() << path << ": " << line;
    }
  }
  // Filled only now, since the default line may stand anywhere in the file; the listed units then
  // overwrite it. A value above 0xFF becomes two bytes, lead first.
  for (std::string& s : d.bytes_of) s = std::string(1, static_cast<char>(d.default_byte));
  for (const auto& [u, v] : w) {
    d.bytes_of.at(u) = v > 0xFF ? std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}
                                : std::string(1, char(v));
  }
  return d;
}

}  // namespace test
