// SPDX-License-Identifier: MIT
// The consumer's work, in a unit of its own so that it can also go into a
// shared library: adds three scores, saves them to a file, loads that file
// into a new list and prints its ranking in UTF-8.
#include "ranking.h"

#include <uhigh/uHigh.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

std::string utf8(const std::u16string& s) {
  std::string out;
  for (const char16_t c : s) {  // the ranking here holds no surrogates
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

int print_ranking(const char* path) {
  try {
    tHighscore h;
    h.dazu(50, u"Anna");
    h.dazu(30, u"Bob");
    h.dazu(70, u"J\u00FCrgen");
    h.speichern(path);

    tHighscore g;
    g.laden(path);
    std::fputs(utf8(g.ausgeben()).c_str(), stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
