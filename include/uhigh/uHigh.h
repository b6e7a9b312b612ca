// SPDX-License-Identifier: MIT
// The hall of fame: score entries, the bounded list that keeps them in order
// of points, its ranking text and its file form.
//
// Text is UTF-16 throughout. Names are stored as counted strings of at most
// 20 bytes in the system's ANSI code page, the form the file keeps them in;
// storing and showing a name goes through that code page, so a character
// that it lacks is stored as its substitute.
//
// The model knows nothing of any window. It raises no errors of its own:
// errors of the file layer (a file that cannot be created or opened) pass to
// the caller as uhigh::file_create_error and uhigh::file_open_error
// (uHighError.h), which carry the path and the system's error code. Both
// derive from uhigh::file_error, which is what a caller catches: laden
// reports a file too big for this process's memory as file_open_error, and
// lets no std::bad_alloc out.
//
// Threads: the classes have no mutable state, so const calls on one object
// (ausgeben, speichern, eintraege, size, begin, end and the entries'
// get_*) may run on several threads at the same time, as with the standard
// library's containers; a non-const call (dazu, sortieren, laden) needs the
// object to itself, with no other call on it, const or not, running at the
// same time. Distinct objects share nothing and may be used on any threads
// at once. The views that eintraege, begin and end hand out are the list
// itself and are read under the same rule. Two saves to one file at the
// same time are refused at the lock (below), not mixed.
//
// Processes: speichern and laden hold the file exclusively while they use it
// (on POSIX systems an advisory fcntl lock over the whole file, taken without
// waiting: on Linux an open file description's lock, F_OFD_SETLK, elsewhere
// a record lock, F_SETLK; on Windows the file opened without sharing). A
// second holder that also uses this library, in this process or another, is
// refused with an error rather than made to wait, so no reader sees a save
// half done; a program that ignores the lock is not kept out on POSIX
// systems. To keep the library out, or to be kept out by it, another
// process takes an fcntl lock over the whole file (F_OFD_SETLK, or F_SETLK,
// F_SETLKW): a write lock keeps out laden and speichern, a read lock
// speichern. An flock is not seen by this lock, nor this lock by an flock.
// A record lock (F_SETLK) of the caller's own process is given up by the
// library's close of the file, as by any close in the process; an open file
// description's lock is not.
#pragma once

// The header is C++20 (std::span, among others). MSVC reports the standard
// in _MSVC_LANG, and in __cplusplus only with /Zc:__cplusplus.
#if defined(_MSVC_LANG) && _MSVC_LANG > __cplusplus
#define UHIGH_CPLUSPLUS _MSVC_LANG
#else
#define UHIGH_CPLUSPLUS __cplusplus
#endif
// Below C++20 the error alone, not the errors of the code that follows it.
#if UHIGH_CPLUSPLUS < 202002L
#undef UHIGH_CPLUSPLUS
#error "uHigh.h needs C++20 or later: compile with -std=c++20 (GCC, Clang) or /std:c++20 (MSVC)"
#else
#undef UHIGH_CPLUSPLUS

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uHighError.h"
#include "uHighVersion.h"

// A counted byte string with room for 20 bytes: a length byte (0 to 20) and
// 20 bytes in the ANSI code page. Only the first `laenge` bytes are the name;
// the bytes after them carry no meaning, but they are kept as they are (the
// file form writes all 21 bytes), so a shorter name stored over a longer one
// leaves the longer one's tail behind it.
struct mystr {
  std::uint8_t laenge = 0;
  std::array<char, 20> zeichen{};

  // Text to mystr: the first 255 code units of s, converted to the ANSI code
  // page (at most 765 bytes), of which the first 20 bytes are kept. The
  // tail bytes after them are zero.
  [[nodiscard]] static mystr aus_text(std::u16string_view s);

  // mystr to text: the name's bytes converted to UTF-16.
  [[nodiscard]] std::u16string als_text() const;

  // The name's bytes: the first min(laenge, 20), so a damaged length byte
  // never reaches beyond the 20.
  [[nodiscard]] std::span<const char> inhalt() const noexcept {
    return {zeichen.data(), std::min<std::size_t>(laenge, zeichen.size())};
  }
};
static_assert(sizeof(mystr) == 21, "a stored name is a length byte and 20 bytes");

class tHighscore;

namespace uhigh {
// The file form's record (its layout is at tHighscore below): a stored name
// as it stands, its length byte and its name bytes, then the points.
inline constexpr std::size_t name_bytes = sizeof(mystr::zeichen);
inline constexpr std::size_t points_at = sizeof(mystr);
inline constexpr std::size_t record_size = points_at + sizeof(std::int32_t);
static_assert(name_bytes == 20 && record_size == 25,
              "a record is a length byte, 20 name bytes and 4 of points");
}  // namespace uhigh

// One row of the table: a player's name and points. A new entry is all zero.
class tEintrag {
 public:
  void set_punkte(std::int32_t p) noexcept { punkte = p; }
  [[nodiscard]] std::int32_t get_punkte() const noexcept { return punkte; }

  // Stores the first min(n.laenge, 20) bytes of n and their count; the
  // bytes after them stay as they were.
  void set_name(const mystr& n);

  [[nodiscard]] std::u16string get_name() const { return spieler.als_text(); }
  // The name as UTF-8: get_name() encoded, a NUL as U+FFFD.
  [[nodiscard]] std::string get_name_utf8() const;

 private:
  friend class tHighscore;

  std::int32_t punkte = 0;
  mystr spieler;
};

// The high-score table. It is full (`voll`) from the first addition that
// finds ten or more entries at its start, and stays full: nothing sets the
// flag back, laden included, whatever number of entries it loads. Until
// then an addition appends its score; from then on a new score takes the
// lowest place if it beats it, and the list never grows through dazu
// again. Filled through dazu alone, the list so holds at most ten entries;
// laden can give it more, or fewer (a full list that loads three entries
// keeps three, and replaces within them). After every addition `liste` is
// in ascending order of points, equal points in the order they had before,
// so index 0 holds the fewest points and the last index the most.
//
// speichern and laden write and read the entries as a flat run of 25-byte
// records, no header, no count; record i is liste[i]. The record of Anna with
// 50 points, say, is
//
//   04 'A' 'n' 'n' 'a' <16 bytes>  32 00 00 00
//   |  `-- 20 name bytes ------'   `- points, signed 32-bit little-endian
//   `- name length, 0 to 20
//
// The 21 name bytes are the entry's spieler as it stands, so the bytes after
// the name may hold the tail of an earlier, longer one; readers ignore them.
// laden keeps the file's order and takes every record it holds.
class tHighscore {
 public:
  tHighscore();

  // Adds the score p of the player named s.
  void dazu(std::int32_t p, const std::u16string& s);

  // A stable sort into ascending order of points: O(n log n), and O(n) when
  // at most one entry is out of place, as after dazu on a sorted list.
  void sortieren();

  // The ranking, highest index first: the header "********HALL OF FAME*********"
  // and directly after it one line per entry,
  // "Platz <rank>: <name> : <points>" and CR LF.
  [[nodiscard]] std::u16string ausgeben() const;

  // Writes all entries to the file pfad; throws uhigh::file_create_error.
  // A failed or interrupted save leaves the old records or the new ones,
  // except where an in-place save has no journal; "How a save reaches the
  // disk" in docs/library.md tells which way a save goes and what each way
  // keeps.
  void speichern(const std::filesystem::path& pfad) const;

  // Replaces the entries with the records of the file pfad, in their order;
  // a tail of fewer than 25 bytes is ignored. A pipe is read to its end (a
  // FIFO that no process opens for writing within 250 ms is refused); a
  // folder, a device or a socket is refused. So is a file whose entries
  // would not fit in the memory this process can get: the list is checked
  // against it before every allocation, its read buffer included, and an
  // allocation that fails all the same is refused the same way ("zu groß").
  // Throws uhigh::file_open_error, never std::bad_alloc; on failure the list
  // is unchanged.
  void laden(const std::filesystem::path& pfad);

  // The entries, read-only, in the list's order: index 0 the fewest points,
  // as `liste` holds them and speichern writes them. They are a view of the
  // list itself, not a copy: valid until the next dazu, sortieren, laden or
  // the list's end, and for (const tEintrag& e : h) walks the same entries.
  [[nodiscard]] std::span<const tEintrag> eintraege() const noexcept { return liste; }
  [[nodiscard]] std::size_t size() const noexcept { return liste.size(); }
  [[nodiscard]] std::span<const tEintrag>::iterator begin() const noexcept { return eintraege().begin(); }
  [[nodiscard]] std::span<const tEintrag>::iterator end() const noexcept { return eintraege().end(); }

 private:
  std::vector<tEintrag> liste;
  bool voll;
};

#endif  // C++20
