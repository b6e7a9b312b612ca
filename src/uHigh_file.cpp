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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define HOF_WIDE_ENTRIES 1
#endif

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

// The entries of records: n records of satz bytes from r on to n entries
// from o on (o a tEintrag's bytes). An entry is the record's points and then
// its first 21 bytes, the stored name, as they stand, its 3 bytes of padding
// the 3 bytes after the name. The entries may lie before the records and
// overlap them, as far as entry i ends before record i + 1 begins: each
// record is read whole before its entry is stored. Entry i + 1 is stored
// after entry i, over the first bytes of whatever follows it.
class eintraege_aus {
  static_assert(sizeof(tEintrag) == 28 && uhigh::points_at == 21 && sizeof(std::int32_t) == 4);

 public:
  static void machen(const char* r, char* o, std::size_t n) {
#ifdef HOF_WIDE_ENTRIES
    // Entry 0 and the last two one by one: the wide stores reach 4 bytes
    // past their entry, and the wide loads 4 bytes before their record.
    if (n >= 4 && breit_moeglich()) {
      eines(r, o);
      breit(r + satz, o + sizeof(tEintrag), n - 3);
      for (std::size_t i = n - 2; i < n; ++i) eines(r + i * satz, o + i * sizeof(tEintrag));
      return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) eines(r + i * satz, o + i * sizeof(tEintrag));
  }

  // One entry, through two overlapping pieces of 16 bytes (the second also
  // fills the padding) and the points, and through no copy on the stack,
  // whose stores the processor would have to wait for.
  static void eines(const char* r, char* o) {
    char vorn[16], hinten[16];
    std::memcpy(vorn, r, 16);
    std::memcpy(hinten, r + 8, 16);
    // The points, little-endian in the file.
    std::uint32_t u;
    std::memcpy(&u, r + uhigh::points_at, sizeof u);
    if constexpr (std::endian::native == std::endian::big) {
      u = (u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24);
    }
    std::memcpy(o + 4, vorn, 16);
    std::memcpy(o + 12, hinten, 16);
    std::memcpy(o, &u, sizeof u);
    // Nothing past the 20 name bytes is ever read as a name.
    if (static_cast<unsigned char>(vorn[0]) > uhigh::name_bytes) o[4] = static_cast<char>(uhigh::name_bytes);
  }

 private:
#ifdef HOF_WIDE_ENTRIES
  static bool breit_moeglich() {
    static const bool ja = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
    }();
    return ja;
  }

  // n entries, each through one load of 32 bytes from 4 before its record
  // and one store of them at the entry, which puts the name and padding in
  // place, and the points over the first 4; the length byte is held to 20
  // in the same register. Two stores an entry instead of three: a fifth
  // less time turning 10,000 records.
  __attribute__((target("avx2"))) static void breit(const char* r, char* o, std::size_t n) {
    const __m256i hoechstens =
        _mm256_setr_epi8(-1, -1, -1, -1, static_cast<char>(uhigh::name_bytes), -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (const char* const ende = r + n * satz; r != ende; r += satz, o += sizeof(tEintrag)) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r - 4));
      std::uint32_t u;
      std::memcpy(&u, r + uhigh::points_at, sizeof u);
      x = _mm256_min_epu8(x, hoechstens);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), x);
      std::memcpy(o, &u, sizeof u);
    }
  }
#endif
};

void tHighscore::laden(const std::filesystem::path& pfad) try {
  // Refuses a file whose records would not fit in memory before anything is
  // allocated, and one that ends before its records do.
  uhigh::input_file fs(pfad, satz, sizeof(tEintrag));
  static_assert(offsetof(tEintrag, punkte) == 0 && offsetof(tEintrag, spieler) == 4 &&
                offsetof(mystr, laenge) == 0);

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
    eintraege_aus::machen(saetze.data(), raum, n);
  } else {
    // A larger file, or a pipe, which has no count, goes through a whole
    // block at a time, and its entries are made one by one as they are
    // appended: the list's memory is written once, with no pass of zeros
    // before it. A regular file's list is allocated once, at its size; a
    // pipe's grows by half of what it holds, by at least a block and at most
    // max_schritt entries, so that it never overshoots the memory by much. Each allocation is checked first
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
        eintraege_aus::eines(r, reinterpret_cast<char*>(&neu.emplace_back()));
    }
  }
  liste = std::move(neu);
} catch (const std::bad_alloc&) {
  // The bound is taken when the file is opened; memory that others take
  // meanwhile can still run out, and that too is a file too big.
  uhigh::fail_open(pfad, uhigh::own::too_big());
}
