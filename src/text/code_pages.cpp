// SPDX-License-Identifier: MIT
#include "text/code_pages.h"

#include <algorithm>
#include <cstdlib>

namespace uhigh::code_pages {

std::size_t to_ansi(const CodePage& cp, std::u16string_view text, std::span<char> out) {
  if (!cp.double_byte()) {
    // One byte per code unit.
    if (text.size() > out.size()) return 0;
    char* o = out.data();
    for (const char16_t u : text) *o++ = static_cast<char>(cp.bytes[cp.page_of[u >> 8]][u & 0xFF]);
    return text.size();
  }
  const std::uint16_t* units = cp.units();
  std::size_t n = 0;
  for (const char16_t u : text) {
    const std::uint16_t v = units[u];
    if (v > 0xFF) {
      if (out.size() - n < 2) return 0;
      out[n++] = static_cast<char>(v >> 8);
      out[n++] = static_cast<char>(v & 0xFF);
    } else {
      if (n == out.size()) return 0;
      out[n++] = static_cast<char>(v);
    }
  }
  return n;
}

std::vector<std::uint16_t> turned_round(const CodePage& cp, std::span<const std::uint32_t> exceptions) {
  std::vector<std::uint16_t> units(0x10000, '?');
  for (unsigned b = 0; b < 256; ++b) {
    if (cp.lead_of[b] == 0) units[cp.single[b]] = static_cast<std::uint16_t>(b);
  }
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (cp.lead_of[lead] == 0) continue;
    for (unsigned trail = trail_first; trail < 256; ++trail) {
      const char16_t u = cp.trails[cp.lead_of[lead] - 1][trail - trail_first];
      if (u != cp.unicode_default) units[u] = static_cast<std::uint16_t>(lead << 8 | trail);
    }
  }
  for (const std::uint32_t e : exceptions) units[e >> 16] = static_cast<std::uint16_t>(e & 0xFFFF);
  return units;
}

void append_utf16(const CodePage& cp, std::span<const char> ansi, std::u16string& out) {
  if (!cp.double_byte()) {
    for (const char b : ansi) out += cp.single[static_cast<unsigned char>(b)];
    return;
  }
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    const auto b = static_cast<unsigned char>(ansi[i]);
    const unsigned row = cp.lead_of[b];
    // A lead byte takes the byte after it as its trail, whatever it is,
    // unless nothing or byte 0 follows: then it stands for itself.
    if (row != 0 && i + 1 < ansi.size() && ansi[i + 1] != '\0') {
      const auto t = static_cast<unsigned char>(ansi[++i]);
      out += t >= trail_first ? cp.trails[row - 1][t - trail_first] : cp.unicode_default;
    } else {
      out += cp.single[b];
    }
  }
}

namespace {

// The locales whose ANSI code page Wine gives as one of ours other than
// 1252, by language_TERRITORY and the script of a @latin or @cyrillic
// modifier (Wine ignores the others). Every other locale gets 1252 from
// Wine, even where Windows has the language in another code page under a
// name that Wine does not take from a Unix locale (sr_RS, az_AZ, ru_UA).
struct Locale {
  std::string_view name;
  std::uint16_t code_page;
};
constexpr Locale locales[] = {
    {"bs_BA@latin", 1250},    {"cs_CZ", 1250},          {"hr_HR", 1250},       {"hu_HU", 1250},
    {"pl_PL", 1250},          {"ro_RO", 1250},          {"sk_SK", 1250},       {"sl_SI", 1250},
    {"sq_AL", 1250},          {"sr_ME@latin", 1250},    {"sr_RS@latin", 1250}, {"tk_TM", 1250},
    {"tk_TM@latin", 1250},    {"az_AZ@cyrillic", 1251}, {"be_BY", 1251},       {"bg_BG", 1251},
    {"bs_BA@cyrillic", 1251}, {"ky_KG", 1251},          {"mk_MK", 1251},       {"mn_MN", 1251},
    {"mn_MN@cyrillic", 1251}, {"ru_RU", 1251},          {"sah_RU", 1251},      {"sr_ME@cyrillic", 1251},
    {"sr_RS@cyrillic", 1251}, {"tg_TJ", 1251},          {"tt_RU", 1251},       {"uk_UA", 1251},
    {"uz_UZ@cyrillic", 1251}, {"el_GR", 1253},          {"az_AZ@latin", 1254}, {"tr_TR", 1254},
    {"uz_UZ@latin", 1254},    {"et_EE", 1257},          {"lt_LT", 1257},       {"lv_LV", 1257},
    {"ja_JP", 932},           {"zh_CN", 936},           {"zh_SG", 936},
};

}  // namespace

unsigned of_locale(std::string_view name) {
  // language_TERRITORY, then .charset, then @modifier, each but the first
  // optional.
  const std::size_t at = name.find('@');
  const std::string_view modifier = at == name.npos ? std::string_view() : name.substr(at + 1);
  const std::string_view base = name.substr(0, std::min(name.find('.'), at));
  for (const Locale& l : locales) {
    const std::string_view script = l.name.substr(std::min(l.name.find('@'), l.name.size()));
    if (l.name.substr(0, l.name.size() - script.size()) != base) continue;
    if (script.empty() ? modifier != "latin" && modifier != "cyrillic" : script.substr(1) == modifier) {
      return l.code_page;
    }
  }
  return 1252;
}

std::string_view ctype_locale() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace uhigh::code_pages
