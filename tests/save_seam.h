// SPDX-License-Identifier: MIT
// The saves that the POSIX tests make through the file layer, and the file
// systems that the fault injector (fault_injector.h) makes up.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

#include "fault_injector.h"
#include "file/file_stream.h"
#include "file/posix/sys_seam.h"
#include "uHighError.h"

namespace test {

using uhigh::sys::call;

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
  seam.add(fail(call::open, EOPNOTSUPP).every().when(opened_with(O_TMPFILE)));
}

// Makes the file look as if it could not carry the journal's mark (a file
// system without user extended attributes).
inline void without_journal(injector& seam) {
  seam.add(fail(call::xattr, ENOTSUP).every().when(within<std::string>("hofsave")));
}

}  // namespace test
