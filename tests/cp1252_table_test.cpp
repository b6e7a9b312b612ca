// SPDX-License-Identifier: MIT
// The generated code page 1252 table against the data it is generated from,
// tools/cp1252.txt: every UTF-16 code unit and every byte. The table is what
// converts names wherever the system has no ANSI code page, so a table that
// drifts from its data would go unnoticed on Windows, which uses the system's.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "text/cp1252_table.h"

namespace {

using test::hex;

struct Data {
  std::vector<unsigned> byte_of = std::vector<unsigned>(0x10000, 0x3F);  // code units not listed: "?"
  std::vector<int> unit_of = std::vector<int>(256, -1);                  // every byte is listed
};

// "W XXXX YY": code unit XXXX becomes byte YY; "M YY XXXX": byte YY becomes
// code unit XXXX; "#" begins a comment line.
Data read_data() {
  Data d;
  std::ifstream in(HOF_CP1252_DATA);
  EXPECT_TRUE(in.is_open()) << HOF_CP1252_DATA;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind;
    unsigned a = 0, b = 0;
    fields >> kind >> std::hex >> a >> b;
    EXPECT_TRUE(fields && (kind == "W" || kind == "M")) << line;
    if (kind == "W" && a < 0x10000) d.byte_of[a] = b;
    if (kind == "M" && a < 256) d.unit_of[a] = static_cast<int>(b);
  }
  return d;
}

const Data& data() {
  static const Data d = read_data();
  return d;
}

TEST(Cp1252Table, ConvertsEveryCodeUnitAsItsData) {
  int differences = 0;
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const unsigned table = uhigh::cp1252::pages[uhigh::cp1252::page_of[u >> 8]][u & 0xFF];
    if (table != data().byte_of[u] && ++differences <= 20) {
      ADD_FAILURE() << "U+" << hex(u) << ": data 0x" << hex(data().byte_of[u]) << ", table 0x" << hex(table);
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(Cp1252Table, ConvertsEveryByteAsItsData) {
  for (unsigned b = 0; b < 256; ++b) {
    ASSERT_NE(data().unit_of[b], -1) << "the data lists no code unit for byte 0x" << hex(b);
    EXPECT_EQ(hex(uhigh::cp1252::to_utf16[b]), hex(static_cast<unsigned>(data().unit_of[b])))
        << "byte 0x" << hex(b);
  }
}

}  // namespace
