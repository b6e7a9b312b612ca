// SPDX-License-Identifier: MIT
// File streams on Windows: what reading and saving share. Reading is in
// file_input_win.cpp, saving in file_output_win.cpp and the save_*_win.cpp
// files (save_win.h).
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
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

struct armed {
  fault f;
  unsigned seen = 0;  // the calls that it counted
};

struct state {
  bool dead = false;
  std::vector<armed> faults;
  DWORD error = 0;  // the error of the fault that struck last
  std::array<unsigned, static_cast<std::size_t>(call::any_change) + 1> counts{};
  std::vector<call> calls;
};

// One per thread: the seam counts every call, tests or not, and threads that
// save or load at once (on distinct lists, or on one with const calls) must
// not share the counts. A test injects its faults on the thread that saves.
state& now() {
  thread_local state s;
  return s;
}

enum class action : std::uint8_t { go, fail, partial, kill, dead };

// Whether the fault counts the call c on path.
bool counts(const fault& f, call c, bool changes, const wchar_t* path) {
  if (f.which != c && !(f.which == call::any_change && changes)) return false;
  return f.path_part == nullptr || (path != nullptr && std::wcsstr(path, f.path_part) != nullptr);
}

action strike(const fault& f) {
  now().error = f.error;
  switch (f.what) {
    case effect::fail:
      return action::fail;
    case effect::short_io:
      return action::partial;
    case effect::kill:
      now().dead = true;
      return action::kill;
  }
  return action::fail;
}

// What the call c, on path if it takes one, is to do. Every armed fault
// counts its calls; the first whose count reaches its nth strikes.
action hit(call c, const wchar_t* path = nullptr) {
  state& s = now();
  if (s.dead) return action::dead;
  ++s.counts[static_cast<std::size_t>(c)];
  s.calls.push_back(c);
  const bool changes = c != call::create_file && c != call::read_file;
  if (changes) ++s.counts[static_cast<std::size_t>(call::any_change)];
  const fault* struck = nullptr;
  for (armed& a : s.faults) {
    if (counts(a.f, c, changes, path) && ++a.seen == a.f.nth && struck == nullptr) struck = &a.f;
  }
  return struck ? strike(*struck) : action::go;
}

// Sets the error of a call that the seam stops.
void set_error(action a) {
  SetLastError(a == action::fail && now().error != 0 ? now().error : ERROR_PROCESS_ABORTED);
}

// For calls that move no bytes: true to go ahead; otherwise the error is set,
// or killed thrown.
bool proceed(call c, const wchar_t* path = nullptr) {
  const action a = hit(c, path);
  if (a == action::go || a == action::partial) return true;
  set_error(a);
  if (a == action::kill) throw killed{};
  return false;
}

}  // namespace

void inject(std::initializer_list<fault> faults) {
  now() = state{};
  for (const fault& f : faults) now().faults.push_back({f});
}

void clear() { now() = state{}; }

unsigned count(call c) { return now().counts[static_cast<std::size_t>(c)]; }

const std::vector<call>& calls() { return now().calls; }

namespace {

// Where a write on h begins: at, or the file's position.
std::uint64_t start_of(HANDLE h, const OVERLAPPED* at) {
  if (at) return (std::uint64_t{at->OffsetHigh} << 32) | at->Offset;
  LARGE_INTEGER pos{};
  return SetFilePointerEx(h, LARGE_INTEGER{}, &pos, FILE_CURRENT) ? static_cast<std::uint64_t>(pos.QuadPart)
                                                                  : 0;
}

// The thread's observer, apart from the faults, which inject() and clear()
// set anew.
observer*& watcher() {
  thread_local observer* o = nullptr;
  return o;
}

}  // namespace

void observe(observer* o) { watcher() = o; }

}  // namespace seam

namespace sys {

using seam::call;

namespace {

// Tells the observer, if there is one, of a call that succeeded.
void tell(const seam::op& o) {
  if (seam::observer* w = seam::watcher()) w->after(o);
}

std::int64_t offset_of(const OVERLAPPED* at) {
  return at ? static_cast<std::int64_t>((std::uint64_t{at->OffsetHigh} << 32) | at->Offset) : -1;
}

}  // namespace

HANDLE create_file(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (!seam::proceed(call::create_file, path)) return INVALID_HANDLE_VALUE;
  const HANDLE h = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  if (h != INVALID_HANDLE_VALUE)
    tell({.what = call::create_file, .handle = h, .path = path, .how = disposition});
  return h;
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
  const BOOL ok = ReadFile(h, buf, size, done, at);
  if (ok)
    tell({.what = call::read_file, .handle = h, .at = offset_of(at), .len = done ? *done : 0, .data = buf});
  return ok;
}

BOOL write_file(HANDLE h, const void* buf, DWORD size, DWORD* done, OVERLAPPED* at) {
  const seam::action a = seam::hit(call::write_file);
  if (a == seam::action::kill) {
    // A kill stops a write at a page boundary, if the write crosses one.
    const std::uint64_t from = seam::start_of(h, at);
    const std::uint64_t part = 4096 - from % 4096;
    if (part < size) WriteFile(h, buf, static_cast<DWORD>(part), done, at);
    throw seam::killed{};
  }
  if (a != seam::action::go && a != seam::action::partial) {
    seam::set_error(a);
    return FALSE;
  }
  const DWORD asked = a == seam::action::partial && size > 1 ? size / 2 : size;
  const BOOL ok = WriteFile(h, buf, asked, done, at);
  if (ok)
    tell({.what = call::write_file, .handle = h, .at = offset_of(at), .len = done ? *done : 0, .data = buf});
  return ok;
}

BOOL flush(HANDLE h) {
  if (!seam::proceed(call::flush) || !FlushFileBuffers(h)) return FALSE;
  tell({.what = call::flush, .handle = h});
  return TRUE;
}

BOOL set_end(HANDLE h, std::uint64_t size) {
  if (!seam::proceed(call::set_end)) return FALSE;
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &info, sizeof info)) return FALSE;
  tell({.what = call::set_end, .handle = h, .at = static_cast<std::int64_t>(size)});
  return TRUE;
}

BOOL set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size) {
  if (!seam::proceed(call::set_info)) return FALSE;
  const BOOL ok = SetFileInformationByHandle(h, kind, info, size);
  if (ok)
    tell({.what = call::set_info, .handle = h, .len = size, .data = info, .how = static_cast<DWORD>(kind)});
  return ok;
}

BOOL replace(const wchar_t* replaced, const wchar_t* replacement) {
  if (!seam::proceed(call::replace, replaced)) return FALSE;
  const BOOL ok =
      ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
  if (ok) tell({.what = call::replace, .path = replacement, .to = replaced});
  return ok;
}

BOOL move(const wchar_t* from, const wchar_t* to, DWORD flags) {
  if (!seam::proceed(call::move, from)) return FALSE;
  const BOOL ok = MoveFileExW(from, to, flags);
  if (ok) tell({.what = call::move, .path = from, .to = to, .how = flags});
  return ok;
}

BOOL remove(const wchar_t* path) {
  if (!seam::proceed(call::remove, path)) return FALSE;
  const BOOL ok = DeleteFileW(path);
  if (ok) tell({.what = call::remove, .path = path});
  return ok;
}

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

namespace {

// 64 random bits from the system's random source.
std::uint64_t random64() {
  // Per thread, as saves on several threads at once each draw from it.
  thread_local std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}

}  // namespace

namespace journal {
namespace {

// The marker that begins the mark and the header, the program's own.
constexpr char marker[16] = {'R', 'u', 'h', 'm', 'e', 's', 'h', 'a', 'l', 'l', 'e', '-', 'j', 'r', 'n', '2'};

// What a slot holds after the marker, its check sum last.
using fields = std::array<std::uint64_t, 5>;
constexpr std::size_t summed = sizeof marker + sizeof(fields);
static_assert(summed + sizeof(std::uint64_t) == size);

// The header's kind, which no mark has.
constexpr std::uint64_t header_kind = 0x68656164;

slot pack(const fields& f) {
  slot b{};
  std::memcpy(b.data(), marker, sizeof marker);
  std::memcpy(b.data() + sizeof marker, f.data(), sizeof f);
  const std::uint64_t sum = check_sum({b.data(), summed});
  std::memcpy(b.data() + summed, &sum, sizeof sum);
  return b;
}

// The fields of a slot whose marker and check sum hold.
bool unpack(const slot& b, fields& f) {
  std::uint64_t sum = 0;
  std::memcpy(&sum, b.data() + summed, sizeof sum);
  if (std::memcmp(b.data(), marker, sizeof marker) != 0 || sum != check_sum({b.data(), summed})) return false;
  std::memcpy(f.data(), b.data() + sizeof marker, sizeof f);
  return true;
}

// Reads the slot at offset at; whole tells whether all of it was there.
std::error_code read_slot(HANDLE h, std::uint64_t at, slot& b, bool& whole) {
  const read_result r = read_some(h, b, &at);
  whole = r.size == size;
  return r.error;
}

std::error_code write_slot(HANDLE h, std::uint64_t at, const slot& b) { return write_fully(h, b, &at); }

// Whether the journal of a ready mark is the one that the mark names: the
// header holds its nonce, and the content its check sum.
std::error_code holds_its_journal(HANDLE h, const mark& m, bool& ours) {
  slot b{};
  bool whole = false;
  ours = false;
  if (const auto e = read_slot(h, m.at(), b, whole)) return e;
  if (!whole || b != header(m.nonce)) return {};
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(m.new_size, 1u << 20)));
  std::uint64_t sum = sum_basis;
  for (std::uint64_t done = 0; done < m.new_size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(m.new_size - done, block.size()));
    const std::uint64_t at = m.content_at() + done;
    const read_result r = read_some(h, {block.data(), want}, &at);
    if (r.error) return r.error;
    if (r.size != want) return {};
    sum = check_sum({block.data(), want}, sum);
    done += want;
  }
  ours = sum == m.content_sum;
  return {};
}

// Whether the n bytes from offset from are all zeros; ours is false where
// they are not, or the file ends before them.
std::error_code zeros_at(HANDLE h, std::uint64_t from, std::uint64_t n, bool& ours) {
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 16)));
  ours = false;
  for (std::uint64_t done = 0; done < n;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, block.size()));
    const std::uint64_t at = from + done;
    const read_result r = read_some(h, {block.data(), want}, &at);
    if (r.error) return r.error;
    if (r.size != want || std::any_of(block.begin(), block.begin() + want, [](char c) { return c != 0; }))
      return {};
    done += want;
  }
  ours = true;
  return {};
}

// Whether what a preparing mark names is what its save had written: the
// header holds its nonce (or is not written yet), and between the old end
// and the journal there are only zeros, so that cutting the file back to the
// old size drops nothing but the journal.
std::error_code holds_its_preparation(HANDLE h, const mark& m, bool& ours) {
  slot b{};
  bool whole = false;
  ours = false;
  if (const auto e = read_slot(h, m.at(), b, whole)) return e;
  if (!whole || (b != header(m.nonce) && b != slot{})) return {};
  return zeros_at(h, m.old_size, m.at() - m.old_size, ours);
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

std::error_code flush(HANDLE h) { return sys::flush(h) ? std::error_code{} : last_error_code(); }

// Cuts the file to size and flushes the cut.
std::error_code cut_to(HANDLE h, std::uint64_t size) {
  if (!sys::set_end(h, size)) return last_error_code();
  return flush(h);
}

}  // namespace

slot encode(const mark& m) {
  return pack({static_cast<std::uint64_t>(m.how), m.old_size, m.new_size, m.nonce, m.content_sum});
}

slot header(std::uint64_t nonce) { return pack({header_kind, 0, 0, nonce, 0}); }

std::uint64_t check_sum(std::span<const char> bytes, std::uint64_t sum) {
  for (const char c : bytes) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return sum;
}

std::uint64_t nonce() { return random64(); }

found find(HANDLE h, std::uint64_t file_size) {
  found f;
  if (file_size < 2 * size) return f;
  slot b{};
  bool whole = false;
  if ((f.error = read_slot(h, file_size - size, b, whole))) return f;
  fields v{};
  if (!whole || !unpack(b, v)) return f;
  if (v[0] != static_cast<std::uint64_t>(state::preparing) &&
      v[0] != static_cast<std::uint64_t>(state::ready))
    return f;
  const mark m{static_cast<state>(v[0]), v[1], v[2], v[3], v[4]};
  // Sizes that overflow, or another file size than the mark's, are not ours.
  if (m.old_size > file_size || m.new_size > file_size || m.file_size() != file_size) return f;
  bool ours = false;
  f.error = m.how == state::ready ? holds_its_journal(h, m, ours) : holds_its_preparation(h, m, ours);
  if (f.error || !ours) return f;
  f.present = true;
  f.m = m;
  return f;
}

span content(HANDLE h, std::uint64_t file_size) {
  const found f = find(h, file_size);
  if (f.error) return {0, 0, f.error};
  if (!f.present) return {0, file_size, {}};
  if (f.m.how == state::preparing) return {0, f.m.old_size, {}};
  return {f.m.content_at(), f.m.new_size, {}};
}

std::error_code prepare(HANDLE h, const mark& m) {
  // The mark first, flushed: it takes the file to its full size, so that
  // nothing written after it, all within that size, reaches the disk
  // without it, and the next save undoes whatever did.
  if (const auto e = write_slot(h, m.offset(), encode(m))) return e;
  if (const auto e = flush(h)) return e;
  const std::vector<char> zeros(
      static_cast<std::size_t>(std::min<std::uint64_t>(m.at() - m.old_size, 1u << 20)));
  for (std::uint64_t at = m.old_size; at < m.at(); at += zeros.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m.at() - at, zeros.size()));
    if (const auto e = write_fully(h, {zeros.data(), n}, &at)) return e;
  }
  return write_slot(h, m.at(), header(m.nonce));
}

std::error_code mark_ready(HANDLE h, mark& m) {
  if (const auto e = flush(h)) return e;
  m.how = state::ready;
  if (const auto e = write_slot(h, m.offset(), encode(m))) return e;
  return flush(h);
}

std::error_code finish(HANDLE h, const mark& m) {
  if (const auto e = copy(h, m.content_at(), 0, m.new_size)) return e;
  if (const auto e = flush(h)) return e;
  return cut_to(h, m.new_size);
}

std::error_code undo(HANDLE h, const mark& m) { return cut_to(h, m.old_size); }

std::error_code finish_journal(HANDLE h, std::uint64_t& size) {
  const found f = find(h, size);
  if (f.error) return f.error;
  if (!f.present) return {};
  const std::error_code e = f.m.how == state::ready ? finish(h, f.m) : undo(h, f.m);
  if (!e) size = f.m.how == state::ready ? f.m.new_size : f.m.old_size;
  return e;
}

}  // namespace journal

// ---------------------------------------------------------------------------
// Temporary names: those of every system (file/file_temp.h), their
// random part from the system's random source.

namespace temp_name {

std::filesystem::path make(const std::filesystem::path& target) { return temp::name(target, random64()); }

}  // namespace temp_name

}  // namespace win
}  // namespace uhigh
