// File streams on Windows: exclusive through share mode 0, replaced through a
// temporary file and MoveFileExW.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/file_stream.h"

namespace uhigh {

std::string system_reason(int err) {
  // In the user's language (language 0: the system picks the user's).
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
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

namespace {

HANDLE handle(const file_handle& f) { return reinterpret_cast<HANDLE>(f.get()); }

int last_error() { return static_cast<int>(GetLastError()); }

// Opens without sharing: while the handle is open nobody else can open the
// file, and a file open elsewhere fails here with ERROR_SHARING_VIOLATION,
// whose system text says what happened.
file_handle open_exclusive(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return file_handle(reinterpret_cast<std::intptr_t>(
      CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

// Reads and writes move at most this much per call: their counts are DWORDs.
constexpr std::size_t max_chunk = 1u << 30;

}  // namespace

// ---------------------------------------------------------------------------

input_file::input_file(const std::filesystem::path& path)
    : path_(path), file_(open_exclusive(path, GENERIC_READ, OPEN_EXISTING)) {
  // A folder fails here too, with ERROR_ACCESS_DENIED.
  if (!file_.valid()) throw file_open_error(path, system_reason(last_error()));
}

input_file::~input_file() = default;

std::uint64_t input_file::size() const {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(handle(file_), &n)) throw file_open_error(path_, system_reason(last_error()));
  return static_cast<std::uint64_t>(n.QuadPart);
}

std::size_t input_file::read(std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size() - done, max_chunk));
    if (!ReadFile(handle(file_), buf.data() + done, want, &n, nullptr)) {
      throw file_open_error(path_, system_reason(last_error()));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// ---------------------------------------------------------------------------

output_file::output_file(const std::filesystem::path& path) : path_(path), target_(path) {
  // Hold the file that is to be replaced, so that a file in use elsewhere
  // fails before anything is written, and nobody opens it meanwhile. Opened
  // for writing, so that a read-only file fails here as well.
  old_ = open_exclusive(target_, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (!old_.valid() && GetLastError() != ERROR_FILE_NOT_FOUND) {
    throw file_create_error(path, system_reason(last_error()));
  }

  // A new name beside the target; CREATE_NEW never takes over a file that
  // is already there.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
  for (int attempt = 0; !temp_.valid(); ++attempt) {
    const std::wstring suffix = L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(counter++) + L".tmp";
    temp_path_ = folder / (L"." + target_.filename().wstring() + suffix);
    temp_ = open_exclusive(temp_path_, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (!temp_.valid() && (GetLastError() != ERROR_FILE_EXISTS || attempt == 100)) {
      const int err = last_error();
      temp_path_.clear();
      throw file_create_error(path, system_reason(err));
    }
  }
}

output_file::~output_file() {
  if (!committed_ && !temp_path_.empty()) {
    temp_.reset();
    DeleteFileW(temp_path_.c_str());
  }
}

void output_file::write(std::span<const char> buf) {
  while (!buf.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(buf.size(), max_chunk));
    if (!WriteFile(handle(temp_), buf.data(), want, &n, nullptr)) {
      throw file_create_error(path_, system_reason(last_error()));
    }
    if (n == 0) throw file_create_error(path_, system_reason(ERROR_DISK_FULL));
    buf = buf.subspan(n);
  }
}

void output_file::commit() {
  int err = FlushFileBuffers(handle(temp_)) ? 0 : last_error();
  if (err == 0) err = temp_.reset();
  // Neither file can be moved while a handle without sharing holds it. Between
  // letting the old one go and the move, another holder may open it: the move
  // then fails with a sharing violation and the old file stays as it was.
  old_.reset();
  if (err == 0 && !MoveFileExW(temp_path_.c_str(), target_.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = last_error();
  }
  if (err != 0) throw file_create_error(path_, system_reason(err));
  committed_ = true;
}

}  // namespace uhigh
