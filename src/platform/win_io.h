// SPDX-License-Identifier: MIT
// The Windows file streams' small helpers over the system's calls, shared by
// reading and saving.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <span>

#include "platform/file_error.h"
#include "platform/file_stream.h"

namespace uhigh::win {

inline HANDLE handle(const file_handle& f) { return reinterpret_cast<HANDLE>(f.get()); }

inline int last_error() { return static_cast<int>(GetLastError()); }

// Opens without sharing: while the handle is open nobody else can open the
// file, and a file open elsewhere fails here with ERROR_SHARING_VIOLATION,
// whose system text says what happened.
inline file_handle open_exclusive(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return file_handle(reinterpret_cast<std::intptr_t>(
      CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

inline bool is_folder(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Why an open failed: a folder fails as access denied, which we say better.
inline reason open_failure(const std::filesystem::path& path, int err) {
  return err == ERROR_ACCESS_DENIED && is_folder(path) ? own::folder() : system_failure(err);
}

// Reads and writes move at most this much per call: their counts are DWORDs.
inline constexpr std::size_t max_chunk = 1u << 30;

// Reads until buf is full or the file ends; returns the count, or throws.
inline std::size_t read_fully(HANDLE h, std::span<char> buf, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < buf.size()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size() - done, max_chunk));
    if (!ReadFile(h, buf.data() + done, want, &n, nullptr)) {
      // The writer of a pipe has closed it: its end.
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      fail_open(path, system_failure(last_error()));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Writes all of buf; returns 0 or the system's error.
inline int write_fully(HANDLE h, std::span<const char> buf) {
  while (!buf.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size(), max_chunk));
    if (!WriteFile(h, buf.data(), want, &n, nullptr)) return last_error();
    if (n == 0) return ERROR_DISK_FULL;
    buf = buf.subspan(n);
  }
  return 0;
}

}  // namespace uhigh::win
