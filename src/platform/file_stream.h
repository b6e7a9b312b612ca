// Exclusive file streams: a file is opened by one holder at a time.
//
// On POSIX systems "exclusive" is an advisory lock (flock) taken without
// waiting when the file is opened and held until it is closed, so any two
// holders that go through this layer, in this process or another, exclude
// each other; on Windows the file is opened with share mode 0.
//
// Every failure is an exception: file_create_error when a file cannot be
// created or written, file_open_error when one cannot be opened or read.
// Their what() is UTF-8 and carries the full path and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace uhigh {

class file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Datei "<full path>" kann nicht erstellt werden. <reason>"
class file_create_error : public file_error {
 public:
  file_create_error(const std::filesystem::path& path, const std::string& reason);
};

// "Datei <full path> kann nicht geöffnet werden. <reason>"
class file_open_error : public file_error {
 public:
  file_open_error(const std::filesystem::path& path, const std::string& reason);
};

// The reason texts of our own, where the system's text would say nothing to
// a user.
inline constexpr const char* reason_in_use = "Die Datei wird von einem anderen Prozess verwendet";
inline constexpr const char* reason_shrunk = "Die Datei wurde während des Lesens verkürzt";
inline constexpr const char* reason_too_big = "Die Datei ist zu groß für den Arbeitsspeicher";

// The system's text for the error code err (errno, or GetLastError on
// Windows) in the user's language, without trailing blanks, line breaks and
// full stops.
std::string system_reason(int err);

namespace detail {
// Removes trailing blanks, line breaks and full stops from a system's text.
std::string trim_reason(std::string s);
}  // namespace detail

// Owns an open file (a descriptor, or a HANDLE on Windows) and closes it.
class file_handle {
 public:
  file_handle() = default;
  explicit file_handle(std::intptr_t h) : h_(h) {}
  file_handle(file_handle&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
  file_handle& operator=(file_handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, -1);
    }
    return *this;
  }
  ~file_handle() { reset(); }

  std::intptr_t get() const { return h_; }
  bool valid() const { return h_ != -1; }
  // Closes the file; returns 0 or the system's error code.
  int reset();

 private:
  std::intptr_t h_ = -1;
};

// A file opened for reading, held exclusively until it is closed.
class input_file {
 public:
  // Opens the existing file path; throws file_open_error.
  explicit input_file(const std::filesystem::path& path);
  input_file(input_file&&) = delete;
  ~input_file();

  std::uint64_t size() const;

  // Reads up to buf.size() bytes and returns how many it read; fewer only at
  // the end of the file. Throws file_open_error.
  std::size_t read(std::span<char> buf);

 private:
  std::filesystem::path path_;
  file_handle file_;
};

// A file created or replaced as a whole. The new content goes to a
// temporary file beside it, which commit() moves over the path; a file that
// is destroyed without commit() leaves the path as it was. An existing file
// at the path is held exclusively from the start, so a file in use
// elsewhere fails before anything is written.
class output_file {
 public:
  // Throws file_create_error.
  explicit output_file(const std::filesystem::path& path);
  output_file(output_file&&) = delete;
  ~output_file();

  // Writes all of buf or throws file_create_error.
  void write(std::span<const char> buf);

  // Flushes the content to the disk and puts it in the path's place.
  // Throws file_create_error.
  void commit();

 private:
  std::filesystem::path path_;    // as the caller named it, for messages
  std::filesystem::path target_;  // the file that is replaced
  std::filesystem::path temp_path_;
  file_handle old_;   // the file that is replaced, held; none if it did not exist
  file_handle temp_;  // the new content
  bool committed_ = false;
};

}  // namespace uhigh
