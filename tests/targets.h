// SPDX-License-Identifier: MIT
// The kinds of target that send a save each of its ways, made in one place:
// a new file, a plain file of ours (replaced), a file under a second name
// (written in place with a journal), and one under a second name on a file
// system without the journal's mark (in place without a journal); and what
// the next load gets from a target. The portable part needs nothing but the
// standard library, so that the tests of every system can share it; what
// sends a save without a journal is the seam's, and so each system's.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "file_bytes.h"
#include "uHigh.h"
#include "uHighError.h"

#ifndef _WIN32
#include "save_seam.h"  // test::injector, without_journal
#endif

namespace test {

enum class target { new_file, plain, hard_link, no_journal };

// Every kind, for a table that runs them all.
inline constexpr target every_target[] = {target::plain, target::hard_link, target::no_journal,
                                          target::new_file};

// Names by switch, without a default: a kind that is added fails the build
// here (-Wswitch) until it has a name.
inline const char* name_of(target t) {
  switch (t) {
    case target::new_file:
      return "NewFile";
    case target::plain:
      return "Plain";
    case target::hard_link:
      return "HardLink";
    case target::no_journal:
      return "HardLinkWithoutJournal";
  }
  return "Unknown";
}
// How gtest shows the kind in a failure.
inline void PrintTo(target t, std::ostream* os) { *os << name_of(t); }

// Whether a save of the kind writes over the file where it is.
inline bool in_place(target t) { return t == target::hard_link || t == target::no_journal; }

// The second name that a file saved in place has beside its own.
inline const char* const second_name = "link.hof";

// Makes the target ziel.hof in dir with these bytes, under a second name
// (second_name) where it is saved in place; nothing for a new file. Returns
// its path. A target without a journal is a hard link here: the seam's
// without_journal() sends its save that way.
inline std::filesystem::path make_target(const std::filesystem::path& dir, target t, std::string_view bytes) {
  const std::filesystem::path p = dir / "ziel.hof";
  if (t == target::new_file) return p;
  if (!write_bytes(p, bytes)) return {};
  if (in_place(t)) std::filesystem::create_hard_link(p, dir / second_name);
  return p;
}

// What the next load of p gets, written back as bytes through scratch (a
// file name of the test's own), or "error: " and the load's message.
inline std::string loaded(const std::filesystem::path& p, const std::filesystem::path& scratch) {
  try {
    tHighscore h;
    h.laden(p);
    h.speichern(scratch);
    std::string b = read_file(scratch);
    std::filesystem::remove(scratch);
    return b;
  } catch (const uhigh::file_error& e) {
    return std::string("error: ") + e.what();
  }
}

#ifndef _WIN32
// POSIX: what sends a save of the kind its way through the seam, for an
// injector that lives while the save runs.
inline void send_its_way(injector& seam, target t) {
  if (t == target::no_journal) without_journal(seam);
}
#endif

}  // namespace test
