// SPDX-License-Identifier: MIT
// A fault hook for the file layer's system calls: tests fail the n-th call
// of a kind, cut a write short, or run something of their own just before a
// call, and see every call made. Beside it, the saves that tests make
// through the file layer, and the file systems that the hook makes up.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file/file_stream.h"
#include "file/sys_seam.h"
#include "uHighError.h"

namespace test {

using uhigh::sys::call;

class injector : public uhigh::sys::fault_hook {
 public:
  struct rule {
    call what;
    int nth = 1;          // the n-th matching call; 0 for every one
    int err = 0;          // the errno it fails with; 0 to let it run
    std::size_t cut = 0;  // for a read or a write: the count it is cut to
    std::function<bool(const std::string& name, std::size_t len)> match = {};
    std::function<void(const std::string& name)> before = {};
    int seen = 0;
  };
  struct made {
    call what;
    std::string name;
    std::size_t len;
  };

  injector() { uhigh::sys::hook = this; }
  ~injector() { uhigh::sys::hook = nullptr; }
  injector(const injector&) = delete;
  injector& operator=(const injector&) = delete;

  rule& add(rule r) { return rules.emplace_back(std::move(r)); }

  int before(call c, const char* name, std::size_t& len) override {
    calls.push_back({c, name, len});
    for (rule& r : rules) {
      if (r.what != c || (r.match && !r.match(name, len))) continue;
      ++r.seen;
      if (r.nth != 0 && r.seen != r.nth) continue;
      ++fired;
      if (r.before) r.before(name);
      if (r.cut != 0 && len > r.cut) len = r.cut;
      if (r.err != 0) return r.err;
    }
    return 0;
  }

  int count(call c) const {
    int n = 0;
    for (const made& m : calls) n += m.what == c;
    return n;
  }

  std::deque<rule> rules;
  std::vector<made> calls;
  int fired = 0;
};

// The inode that p names (not followed), or 0: another one after a save
// tells that the save replaced the file.
inline ino_t inode(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Saves bytes (whole records) to p through the file layer.
inline void save(const std::filesystem::path& p, const std::string& bytes) {
  uhigh::output_file f(p, bytes.size());
  f.write(bytes);
  f.commit();
}

// What saving bytes to p throws, or "saved".
inline std::string try_save(const std::filesystem::path& p, const std::string& bytes) {
  try {
    save(p, bytes);
    return "saved";
  } catch (const uhigh::file_error& e) {
    return e.what();
  }
}

// Makes the file system look as if it had no O_TMPFILE.
inline void without_tmpfile(injector& seam) {
  seam.add({call::open, 0, EOPNOTSUPP, 0,
            [](const std::string&, std::size_t flags) { return (flags & O_TMPFILE) == O_TMPFILE; }});
}

// Makes the file look as if it could not carry the journal's mark (a file
// system without user extended attributes).
inline void without_journal(injector& seam) {
  seam.add({call::xattr, 0, ENOTSUP, 0,
            [](const std::string& name, std::size_t) { return name.find("hofsave") != std::string::npos; }});
}

}  // namespace test
