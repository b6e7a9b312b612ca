// SPDX-License-Identifier: MIT
// What the POSIX save tests share, file by behaviour (save_ways_test,
// save_metadata_test, save_links_test, save_limits_test, save_sharing_test,
// save_journal_test, save_fault_test): the fixture with the old and the new
// records, a file saved in place, and the looks at a file that the rows take.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "records.h"
#include "support.h"
#include "targets.h"

namespace test {

// A user of no account here, who owns what a row plants.
inline constexpr uid_t stranger = 12345;

// The journal's mark, a user extended attribute.
inline constexpr const char* mark_name = "user.hofsave.journal";

// ".<name>.hofsave-" and twelve random characters and ".tmp", for a name of
// up to 32 bytes.
inline constexpr std::size_t temp_name_length = 1 + 32 + 9 + 12 + 4;

// Whether a name is one of a save's temporary files.
inline bool is_ours(const std::string& name) { return name.find(".hofsave-") != std::string::npos; }
inline bool is_ours(const std::filesystem::path& name) { return is_ours(name.string()); }

// What p itself is (not followed).
inline struct stat stat_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// The permission bits of p (followed), or 0.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The journal's mark on p, as its bytes; none where p has none.
inline std::optional<std::string> mark_of(const std::filesystem::path& p) {
  // Long enough for a mark that carries the content.
  std::string b(8192, '\0');
  const ssize_t n = ::getxattr(p.c_str(), mark_name, b.data(), b.size());
  if (n < 0) return std::nullopt;
  b.resize(static_cast<std::size_t>(n));
  return b;
}

// A save's test: old records, new ones (more) and fewer new ones, in the
// test's own folder.
class save_case : public TempDir {
 protected:
  std::filesystem::path at(const std::string& name) const { return dir / name; }
  // A file of the old records, hard-linked so that it is saved in place.
  std::filesystem::path linked() { return make_target(dir, target::hard_link, old); }
  // The test's folder can carry user extended attributes, and so the
  // journal.
  bool journal_here() const {
    const std::filesystem::path probe = at("probe");
    write_file(probe, "");
    const bool can = ::setxattr(probe.c_str(), "user.hof", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return can;
  }

  const std::string old = records("alt", 300);
  const std::string neu = records("neu", 2000);
  const std::string fewer = records("neu", 100);
};

}  // namespace test
