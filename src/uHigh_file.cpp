// SPDX-License-Identifier: MIT
// tHighscore's file form, in a unit of its own: a program that never saves or
// loads (the window) leaves it and the file layer out when it links the
// library.
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/file_stream.h"
#include "uHigh.h"

// The file form (its layout is in uHigh.h). The file layer decides how a save
// reaches the disk and refuses what cannot be read whole; the records are
// this unit's business.

namespace {

constexpr std::size_t satz = 25;
static_assert(sizeof(mystr) + sizeof(std::int32_t) == satz);

// Records go through a buffer of this many at a time, not one call each.
constexpr std::size_t saetze_je_block = 40 * 1024;

}  // namespace

void tHighscore::speichern(const std::filesystem::path& pfad) const {
  uhigh::output_file fs(pfad, std::uint64_t{liste.size()} * satz);
  std::vector<char> block(std::min(liste.size(), saetze_je_block) * satz);
  for (std::size_t i = 0; i < liste.size();) {
    const std::size_t k = std::min(saetze_je_block, liste.size() - i);
    char* o = block.data();
    for (const tEintrag& e : std::span(liste).subspan(i, k)) {
      std::memcpy(o, &e.spieler, sizeof(mystr));
      const auto u = static_cast<std::uint32_t>(e.punkte);
      for (std::size_t b = 0; b < 4; ++b) o[sizeof(mystr) + b] = static_cast<char>(u >> (8 * b));
      o += satz;
    }
    fs.write({block.data(), k * satz});
    i += k;
  }
  fs.commit();
}

void tHighscore::laden(const std::filesystem::path& pfad) {
  // Refuses a file whose records would not fit in memory before anything is
  // allocated, and one that ends before its records do.
  uhigh::input_file fs(pfad, satz, sizeof(tEintrag));

  // The records go into a new list, which takes the old one's place only when
  // the whole file has been read.
  std::vector<tEintrag> neu;
  neu.reserve(static_cast<std::size_t>(fs.records()));
  // A pipe has no count: it goes through a whole block at a time.
  const std::size_t je_block =
      fs.records() == 0 ? saetze_je_block
                        : static_cast<std::size_t>(std::min<std::uint64_t>(fs.records(), saetze_je_block));
  const std::unique_ptr<char[]> block(new char[je_block * satz]);
  for (std::size_t k; (k = fs.read({block.get(), je_block * satz})) != 0;) {
    for (const char* r = block.get(); r != block.get() + k * satz; r += satz) {
      tEintrag& e = neu.emplace_back();
      std::memcpy(&e.spieler, r, sizeof(mystr));
      // Nothing past the 20 name bytes is ever read as a name.
      e.spieler.laenge = std::min<std::uint8_t>(e.spieler.laenge, 20);
      std::uint32_t u = 0;
      for (std::size_t b = 0; b < 4; ++b) {
        u |= std::uint32_t{static_cast<unsigned char>(r[sizeof(mystr) + b])} << (8 * b);
      }
      e.punkte = static_cast<std::int32_t>(u);
    }
  }
  liste = std::move(neu);
}
