// SPDX-License-Identifier: MIT
#include "uHigh.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>

#include "text/ansi.h"
#include "text/utf8.h"

// ---------------------------------------------------------------------------
// mystr and tEintrag

mystr mystr::aus_text(std::u16string_view s) {
  // The conversion sees at most 255 code units and has room for three bytes
  // each: enough for any ANSI code page, UTF-8 (65001) included, whose
  // characters outside the BMP take four bytes for their two code units.
  std::array<char, 3 * 255> umgewandelt;
  const std::size_t n = uhigh::to_ansi(s.substr(0, 255), umgewandelt);
  mystr m;
  m.laenge = static_cast<std::uint8_t>(std::min<std::size_t>(n, m.zeichen.size()));
  std::memcpy(m.zeichen.data(), umgewandelt.data(), m.laenge);
  return m;
}

std::u16string mystr::als_text() const {
  std::u16string s;
  uhigh::append_utf16(inhalt(), s);
  return s;
}

void tEintrag::set_name(const mystr& n) {
  const std::span<const char> b = n.inhalt();
  spieler.laenge = static_cast<std::uint8_t>(b.size());
  std::memcpy(spieler.zeichen.data(), b.data(), b.size());
}

std::string tEintrag::get_name_utf8() const { return uhigh::to_utf8(get_name()); }

// ---------------------------------------------------------------------------
// tHighscore

tHighscore::tHighscore() : voll(false) {}

void tHighscore::dazu(std::int32_t p, const std::u16string& s) {
  const std::size_t n = liste.size();
  if (n > 9) voll = true;
  if (voll) {
    // On a sorted list the first entry with fewer points is the lowest one;
    // a list loaded from a file may not be sorted, and then it is still the
    // first by index.
    const auto e = std::find_if(liste.begin(), liste.end(), [p](const tEintrag& x) { return x.punkte < p; });
    if (e != liste.end()) {
      e->punkte = p;
      e->set_name(mystr::aus_text(s));
    }
  } else {
    tEintrag& e = liste.emplace_back();
    e.punkte = p;
    e.set_name(mystr::aus_text(s));
  }
  sortieren();
}

void tHighscore::sortieren() {
  using stelle = std::vector<tEintrag>::iterator;
  const auto weniger = [](const tEintrag& a, const tEintrag& b) { return a.punkte < b.punkte; };
  const auto mehr = [](const tEintrag& a, const tEintrag& b) { return a.punkte > b.punkte; };

  // After dazu on a sorted list at most one entry is out of place: a new
  // last entry that belongs further down, or a replaced first entry that
  // belongs further up. Both are put right in one pass and one move of the
  // entries between; any other order is a job for a full stable sort.
  const stelle anfang = liste.begin();
  const stelle ende = liste.end();
  const stelle vor = std::adjacent_find(anfang, ende, mehr);  // *vor > *(vor + 1)
  if (vor == ende) return;
  const stelle nach = std::next(vor);
  const stelle rest = std::next(nach);

  // Without *nach the rest is sorted: it belongs further down, after the
  // entries of equal points before it.
  if ((rest == ende || !mehr(*vor, *rest)) && std::is_sorted(rest, ende, weniger)) {
    const tEintrag x = *nach;
    const stelle ziel = std::upper_bound(anfang, nach, x, weniger);
    std::move_backward(ziel, nach, rest);
    *ziel = x;
    return;
  }
  // Without *vor the rest is sorted: it belongs further up, before the
  // entries of equal points after it.
  if ((vor == anfang || !mehr(*std::prev(vor), *nach)) && std::is_sorted(nach, ende, weniger)) {
    const tEintrag x = *vor;
    const stelle hinter = std::lower_bound(nach, ende, x, weniger);
    std::move(nach, hinter, vor);
    *std::prev(hinter) = x;
    return;
  }
  std::stable_sort(anfang, ende, weniger);
}

namespace {

constexpr std::u16string_view kopf = u"********HALL OF FAME*********";
constexpr std::u16string_view platz = u"Platz ";
constexpr std::u16string_view nach_rang = u": ";
constexpr std::u16string_view nach_name = u" : ";
constexpr std::u16string_view zeilenende = u"\r\n";
constexpr std::size_t fest_je_zeile = platz.size() + nach_rang.size() + nach_name.size() + zeilenende.size();

// The decimal digits of v, with a leading "-" for negative values.
struct zahl {
  explicit zahl(std::int64_t v)
      : laenge(static_cast<std::size_t>(std::to_chars(ziffern, ziffern + sizeof ziffern, v).ptr - ziffern)) {}
  std::size_t size() const { return laenge; }
  // Digit by digit into the room the text has: appending the range of chars
  // at once would first copy it into a temporary string of char16_t, on the
  // heap for a number of more than a few digits.
  void anhaengen(std::u16string& text) const {
    for (std::size_t i = 0; i < laenge; ++i) text += static_cast<char16_t>(ziffern[i]);
  }

  char ziffern[20];
  std::size_t laenge;
};

}  // namespace

std::u16string tHighscore::ausgeben() const {
  // Measured first, so the text grows once: the ranking of a loaded file can
  // run to millions of lines. No code page gives a name more UTF-16 code
  // units than it has bytes, so the bytes bound it without converting twice.
  std::size_t laenge = kopf.size() + liste.size() * fest_je_zeile;
  std::size_t rang = 0;
  for (auto e = liste.rbegin(); e != liste.rend(); ++e) {
    laenge += zahl(++rang).size() + e->spieler.inhalt().size() + zahl(e->punkte).size();
  }

  std::u16string text;
  text.reserve(laenge);
  text += kopf;
  rang = 0;
  for (auto e = liste.rbegin(); e != liste.rend(); ++e) {
    text += platz;
    zahl(++rang).anhaengen(text);
    text += nach_rang;
    uhigh::append_utf16(e->spieler.inhalt(), text);
    text += nach_name;
    zahl(e->punkte).anhaengen(text);
    text += zeilenende;
  }
  return text;
}
