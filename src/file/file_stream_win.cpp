// SPDX-License-Identifier: MIT
// File streams on Windows: what reading and saving share. Reading is in
// file_input_win.cpp, saving in file_output_win.cpp.
#include <windows.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "file/file_error.h"
#include "file/file_stream.h"
#include "file/file_temp.h"
#include "file/win_io.h"

namespace uhigh {

std::string system_reason(int err) {
  // In the user's language (language 0: the system picks the user's).
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(err), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string s;
  if (n > 0) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(len > 0 ? len : 0));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), s.data(), len, nullptr, nullptr);
  }
  LocalFree(text);
  // A code without a text still names itself.
  if (s.empty()) s = "Fehler " + std::to_string(static_cast<DWORD>(err));
  return detail::trim_reason(std::move(s));
}

int file_handle::reset() {
  if (!valid()) return 0;
  const BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = -1;
  return ok ? 0 : static_cast<int>(GetLastError());
}

namespace win {

// ---------------------------------------------------------------------------
// The seam.

namespace seam {
namespace {

struct state {
  bool dead = false;
  std::vector<fault> faults;
  DWORD error = 0;  // the error of the fault that struck last
  std::array<unsigned, static_cast<std::size_t>(call::any_change) + 1> counts{};
};

// One per thread: the seam counts every call, tests or not, and threads that
// save or load at once (on distinct lists, or on one with const calls) must
// not share the counts. A test injects its faults on the thread that saves.
state& now() {
  thread_local state s;
  return s;
}

enum class action : std::uint8_t { go, fail, partial, kill, dead };

// What the call c is to do.
action hit(call c) {
  state& s = now();
  if (s.dead) return action::dead;
  ++s.counts[static_cast<std::size_t>(c)];
  const bool changes = c != call::create_file && c != call::read_file;
  if (changes) ++s.counts[static_cast<std::size_t>(call::any_change)];
  for (const fault& f : s.faults) {
    const call counted = f.which == call::any_change && changes ? call::any_change : c;
    if (counted != f.which || s.counts[static_cast<std::size_t>(counted)] != f.nth) continue;
    s.error = f.error;
    switch (f.what) {
      case effect::fail:
        return action::fail;
      case effect::short_io:
        return action::partial;
      case effect::kill:
        s.dead = true;
        return action::kill;
    }
  }
  return action::go;
}

// Sets the error of a call that the seam stops.
void set_error(action a) {
  SetLastError(a == action::fail && now().error != 0 ? now().error : ERROR_PROCESS_ABORTED);
}

// For calls that move no bytes: true to go ahead; otherwise the error is set,
// or killed thrown.
bool proceed(call c) {
  const action a = hit(c);
  if (a == action::go || a == action::partial) return true;
  set_error(a);
  if (a == action::kill) throw killed{};
  return false;
}

}  // namespace

void inject(std::initializer_list<fault> faults) {
  now() = state{};
  now().faults.assign(faults);
}

void clear() { now() = state{}; }

unsigned count(call c) { return now().counts[static_cast<std::size_t>(c)]; }

}  // namespace seam

namespace sys {

using seam::call;

HANDLE create_file(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (!seam::proceed(call::create_file)) return INVALID_HANDLE_VALUE;
  return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

BOOL read_file(HANDLE h, void* buf, DWORD size, DWORD* done, OVERLAPPED* at) {
  const seam::action a = seam::hit(call::read_file);
  if (a == seam::action::partial) {
    *done = 0;
    return TRUE;
  }
  if (a != seam::action::go) {
    seam::set_error(a);
    if (a == seam::action::kill) throw seam::killed{};
    return FALSE;
  }
  return ReadFile(h, buf, size, done, at);
}

BOOL write_file(HANDLE h, const void* buf, DWORD size, DWORD* done, OVERLAPPED* at) {
  const seam::action a = seam::hit(call::write_file);
  if (a == seam::action::partial) return WriteFile(h, buf, size > 1 ? size / 2 : size, done, at);
  if (a == seam::action::kill) {
    // A kill stops a write at a page boundary, if the write crosses one.
    std::uint64_t from = 0;
    LARGE_INTEGER pos{};
    if (at)
      from = (std::uint64_t{at->OffsetHigh} << 32) | at->Offset;
    else if (SetFilePointerEx(h, LARGE_INTEGER{}, &pos, FILE_CURRENT))
      from = static_cast<std::uint64_t>(pos.QuadPart);
    const std::uint64_t part = 4096 - from % 4096;
    if (part < size) WriteFile(h, buf, static_cast<DWORD>(part), done, at);
    throw seam::killed{};
  }
  if (a != seam::action::go) {
    seam::set_error(a);
    return FALSE;
  }
  return WriteFile(h, buf, size, done, at);
}

BOOL flush(HANDLE h) { return seam::proceed(call::flush) ? FlushFileBuffers(h) : FALSE; }

BOOL set_end(HANDLE h, std::uint64_t size) {
  if (!seam::proceed(call::set_end)) return FALSE;
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(h, FileEndOfFileInfo, &info, sizeof info);
}

BOOL set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size) {
  return seam::proceed(call::set_info) ? SetFileInformationByHandle(h, kind, info, size) : FALSE;
}

BOOL replace(const wchar_t* replaced, const wchar_t* replacement) {
  if (!seam::proceed(call::replace)) return FALSE;
  return ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

BOOL move(const wchar_t* from, const wchar_t* to, DWORD flags) {
  return seam::proceed(call::move) ? MoveFileExW(from, to, flags) : FALSE;
}

BOOL remove(const wchar_t* path) { return seam::proceed(call::remove) ? DeleteFileW(path) : FALSE; }

}  // namespace sys

// ---------------------------------------------------------------------------
// Reading and writing.

namespace {

OVERLAPPED at_offset(std::uint64_t at) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(at);
  o.OffsetHigh = static_cast<DWORD>(at >> 32);
  return o;
}

}  // namespace

read_result read_some(HANDLE h, std::span<char> buf, const std::uint64_t* at) {
  read_result r;
  while (r.size < buf.size()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size() - r.size, max_chunk));
    OVERLAPPED o = at ? at_offset(*at + r.size) : OVERLAPPED{};
    if (!sys::read_file(h, buf.data() + r.size, want, &n, at ? &o : nullptr)) {
      const DWORD e = GetLastError();
      // The end of a pipe whose writer has closed it, or of the file.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) break;
      r.error = error_code_of(e);
      break;
    }
    if (n == 0) break;
    r.size += n;
  }
  return r;
}

std::error_code write_fully(HANDLE h, std::span<const char> buf, const std::uint64_t* at) {
  std::uint64_t done = 0;
  while (!buf.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size(), max_chunk));
    OVERLAPPED o = at ? at_offset(*at + done) : OVERLAPPED{};
    if (!sys::write_file(h, buf.data(), want, &n, at ? &o : nullptr)) return last_error_code();
    if (n == 0) return error_code_of(ERROR_DISK_FULL);
    buf = buf.subspan(n);
    done += n;
  }
  return {};
}

// ---------------------------------------------------------------------------
// The journal.

namespace journal {
namespace {

// The marker that begins the mark, the program's own.
constexpr char marker[16] = {'R', 'u', 'h', 'm', 'e', 's', 'h', 'a', 'l', 'l', 'e', '-', 'j', 'r', 'n', '1'};

// FNV-1a, 64 bits.
std::uint64_t check_sum(const char* p, std::size_t n) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001b3u;
  return h;
}

using bytes = std::array<char, size>;

bytes encode(const mark& m) {
  bytes b{};
  std::memcpy(b.data(), marker, sizeof marker);
  const std::uint64_t fields[] = {static_cast<std::uint64_t>(m.how), m.old_size, m.new_size};
  std::memcpy(b.data() + 16, fields, sizeof fields);
  const std::uint64_t sum = check_sum(b.data(), 40);
  std::memcpy(b.data() + 40, &sum, sizeof sum);
  return b;
}

// Copies n bytes from offset from to offset to, which lie apart by at least
// n, a block at a time.
std::error_code copy(HANDLE h, std::uint64_t from, std::uint64_t to, std::uint64_t n) {
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 20)));
  for (std::uint64_t done = 0; done < n;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, block.size()));
    const std::uint64_t src = from + done, dst = to + done;
    const read_result r = read_some(h, {block.data(), want}, &src);
    if (r.error) return r.error;
    if (r.size != want) return error_code_of(ERROR_HANDLE_EOF);
    if (const auto e = write_fully(h, {block.data(), want}, &dst)) return e;
    done += want;
  }
  return {};
}

std::error_code cut(HANDLE h, std::uint64_t size) {
  if (!sys::set_end(h, size) || !sys::flush(h)) return last_error_code();
  return {};
}

}  // namespace

// Where the mark lies: past the new content, in a slot of 64 bytes, so that
// no page boundary falls inside it and a write of it is never torn.
std::uint64_t mark::offset() const { return (at() + new_size + 63) / 64 * 64; }

std::uint64_t mark::file_size() const { return offset() + size; }

found find(HANDLE h, std::uint64_t file_size) {
  found f;
  if (file_size < size) return f;
  bytes b{};
  const std::uint64_t at = file_size - size;
  const read_result r = read_some(h, b, &at);
  if (r.error) {
    f.error = r.error;
    return f;
  }
  if (r.size != size || std::memcmp(b.data(), marker, sizeof marker) != 0) return f;
  std::uint64_t fields[4];
  std::memcpy(fields, b.data() + 16, sizeof fields);
  if (fields[3] != check_sum(b.data(), 40)) return f;
  if (fields[0] != static_cast<std::uint64_t>(state::pending) &&
      fields[0] != static_cast<std::uint64_t>(state::ready))
    return f;
  const mark m{static_cast<state>(fields[0]), fields[1], fields[2]};
  // Sizes that overflow, or another file size than the mark's, are not ours.
  if (m.old_size > file_size || m.new_size > file_size || m.file_size() != file_size) return f;
  f.present = true;
  f.m = m;
  return f;
}

span content(HANDLE h, std::uint64_t file_size) {
  const found f = find(h, file_size);
  if (f.error) return {0, 0, f.error};
  if (!f.present) return {0, file_size, {}};
  if (f.m.how == state::pending) return {0, f.m.old_size, {}};
  return {f.m.at(), f.m.new_size, {}};
}

std::error_code write_mark(HANDLE h, const mark& m) {
  const bytes b = encode(m);
  const std::uint64_t at = m.offset();
  if (const auto e = write_fully(h, b, &at)) return e;
  if (!sys::flush(h)) return last_error_code();
  return {};
}

std::error_code finish(HANDLE h, const mark& m) {
  if (const auto e = copy(h, m.at(), 0, m.new_size)) return e;
  return cut(h, m.new_size);
}

std::error_code recover(HANDLE h, std::uint64_t& size) {
  const found f = find(h, size);
  if (f.error) return f.error;
  if (!f.present) return {};
  const std::error_code e = f.m.how == state::ready ? finish(h, f.m) : cut(h, f.m.old_size);
  if (!e) size = f.m.how == state::ready ? f.m.new_size : f.m.old_size;
  return e;
}

}  // namespace journal

// ---------------------------------------------------------------------------
// Temporary names: those of every system (file/file_temp.h), their
// random part from the system's random source.

namespace temp_name {

std::filesystem::path make(const std::filesystem::path& target) {
  // Per thread, as saves on several threads at once each draw from it.
  thread_local std::random_device device;
  return temp::name(target, (std::uint64_t{device()} << 32) ^ device());
}

}  // namespace temp_name

}  // namespace win
}  // namespace uhigh
