// SPDX-License-Identifier: MIT
// tHighscore's file form, in a unit of its own: a program that never saves or
// loads (the window) leaves it and the file layer out when it links the
// library.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "file/file_stream.h"
#include "uHigh.h"

// The file form (its layout is in uHigh.h). The file layer decides how a save
// reaches the disk and refuses what cannot be read whole; the records are
// this unit's business.

namespace {

constexpr std::size_t satz = uhigh::record_size;

// Records go through a buffer of this many at a time, not one call each.
constexpr std::size_t saetze_je_block = 40 * 1024;

// A list read from a pipe grows by at most this many entries at a time.
constexpr std::size_t max_schritt = std::size_t{4} << 20;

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
      for (std::size_t b = 0; b < sizeof u; ++b) o[uhigh::points_at + b] = static_cast<char>(u >> (8 * b));
      o += satz;
    }
    fs.write({block.data(), k * satz});
    i += k;
  }
  fs.commit();
}

void tHighscore::laden(const std::filesystem::path& pfad) try {
  // Refuses a file whose records would not fit in memory before anything is
  // allocated, and one that ends before its records do.
  uhigh::input_file fs(pfad, satz, sizeof(tEintrag));

  // Writes the entry of the record r to e, which may lie before r and
  // overlap it: the record is read whole first. An entry is the points and
  // then the record's first 21 bytes, the stored name, as they stand; they
  // go through two overlapping pieces of 16 bytes, the second of which also
  // fills the entry's 3 bytes of padding, and through no copy on the stack,
  // whose stores the processor would have to wait for.
  const auto eintrag_aus = [](const char* r, tEintrag& e) {
    static_assert(offsetof(tEintrag, punkte) == 0 && offsetof(tEintrag, spieler) == 4 &&
                  sizeof(tEintrag) == 28 && uhigh::points_at == 21);
    char vorn[16], hinten[16];
    std::memcpy(vorn, r, 16);
    std::memcpy(hinten, r + 8, 16);
    // The points, little-endian in the file.
    std::uint32_t u;
    std::memcpy(&u, r + uhigh::points_at, sizeof u);
    if constexpr (std::endian::native == std::endian::big) {
      u = (u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24);
    }
    char* const o = reinterpret_cast<char*>(&e);
    std::memcpy(o + 4, vorn, 16);
    std::memcpy(o + 12, hinten, 16);
    std::memcpy(o, &u, sizeof u);
    // Nothing past the 20 name bytes is ever read as a name.
    if (static_cast<unsigned char>(vorn[0]) > uhigh::name_bytes) e.spieler.laenge = uhigh::name_bytes;
  };

  // The records go into a new list, which takes the old one's place only when
  // the whole file has been read.
  std::vector<tEintrag> neu;
  const std::uint64_t gezaehlt = fs.records();
  if (!fs.stream() && gezaehlt <= saetze_je_block) {
    // A regular file of at most a block, as a hall of fame is: its list is
    // allocated at its size, and its records are read in one call straight
    // into the end of the list's room, which is larger, and turned into
    // entries from the first on. Entry i ends before record i + 1 begins,
    // so no entry is written before its record has been read, and the load
    // needs no buffer of its own, which would be new memory to the process
    // on every load.
    const auto n = static_cast<std::size_t>(gezaehlt);
    fs.need(gezaehlt * sizeof(tEintrag));
    neu.resize(n);
    char* const raum = reinterpret_cast<char*>(neu.data());
    const std::span<char> saetze(raum + n * (sizeof(tEintrag) - satz), n * satz);
    fs.read(saetze);  // all n, or it throws
    for (std::size_t i = 0; i < n; ++i) eintrag_aus(saetze.data() + i * satz, neu[i]);
  } else {
    // A larger file, or a pipe, which has no count, goes through a whole
    // block at a time, and its entries are made as they are appended: the
    // list's memory is written once. A regular file's list is allocated
    // once, at its size; a pipe's grows by half of what it holds, by at
    // least a block and at most max_schritt entries, so that it never
    // overshoots the memory by much. Each allocation is checked first
    // against all that is then held: the old list and the new one while the
    // entries move, and the block.
    const std::uint64_t block_bytes = std::uint64_t{saetze_je_block} * satz;
    fs.need(gezaehlt * sizeof(tEintrag) + block_bytes);
    neu.reserve(static_cast<std::size_t>(gezaehlt));
    const std::unique_ptr<char[]> block(new char[saetze_je_block * satz]);
    for (std::size_t k; (k = fs.read({block.get(), saetze_je_block * satz})) != 0;) {
      if (neu.size() + k > neu.capacity()) {
        const std::size_t mehr = std::clamp(neu.capacity() / 2, saetze_je_block, max_schritt);
        const std::uint64_t jetzt = neu.capacity(), dann = jetzt + mehr;
        fs.need((jetzt + dann) * sizeof(tEintrag) + block_bytes);
        neu.reserve(static_cast<std::size_t>(dann));
      }
      for (const char* r = block.get(); r != block.get() + k * satz; r += satz)
        eintrag_aus(r, neu.emplace_back());
    }
  }
  liste = std::move(neu);
} catch (const std::bad_alloc&) {
  // The bound is taken when the file is opened; memory that others take
  // meanwhile can still run out, and that too is a file too big.
  uhigh::fail_open(pfad, uhigh::own::too_big());
}
