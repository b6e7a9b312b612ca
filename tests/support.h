// SPDX-License-Identifier: MIT
// Helpers shared by the model's tests: a temporary folder per test, files as
// bytes and the names in a folder, the ranking's header, the records of the
// file form (records.h), a check of an exception's type and text, the names
// of parameterised rows, and code units and bytes in hexadecimal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "file_bytes.h"
#include "records.h"

namespace test {

// The ranking's first line, which ausgeben writes even for an empty list.
inline const std::u16string header = u"********HALL OF FAME*********";

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  ASSERT_TRUE(write_bytes(p, bytes)) << p;
}

// The names in the folder dir, sorted.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> v;
  for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename());
  std::sort(v.begin(), v.end());
  return v;
}

// A code unit or a byte as at least four hexadecimal digits, for messages.
inline std::string hex(unsigned v) {
  std::array<char, 12> s{};
  std::snprintf(s.data(), s.size(), "%04X", v);
  return s.data();
}

// The rows of parameterised tests: structs with a `name`, in UpperCamelCase
// like the tests' own names (the window's rows name a control in UTF-16).
// A row's namespace says `using test::PrintTo;`, and gtest shows the row by
// its name in a failure; row_name() names the row's case after it.
inline std::string name_text(std::string_view s) { return std::string(s); }
// Only ASCII makes the rows' names; any other code unit shows as '?'.
inline std::string name_text(std::u16string_view s) {
  std::string out;
  for (const char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

template <class Row>
concept named_row = requires(const Row& row) {
  name_text(row.name);
};

template <named_row Row>
void PrintTo(const Row& row, std::ostream* os) {
  *os << name_text(row.name);
}

// The case's name: the row's, with anything but ASCII letters and digits,
// which gtest refuses in a name, as '_'.
struct row_name {
  template <named_row Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    std::string s = name_text(info.param.name);
    for (char& c : s) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum) c = '_';
    }
    return s;
  }
};

// The messages of the file errors for path p, completed and normalised as
// the error does it, with the reason given.
inline std::string full_path(const std::filesystem::path& p) {
  const std::u8string s = std::filesystem::absolute(p).lexically_normal().u8string();
  return {s.begin(), s.end()};
}
inline std::string open_error(const std::filesystem::path& p, const std::string& reason) {
  return "Datei " + full_path(p) + " kann nicht geöffnet werden. " + reason;
}
inline std::string create_error(const std::filesystem::path& p, const std::string& reason) {
  return "Datei \"" + full_path(p) + "\" kann nicht erstellt werden. " + reason;
}

// Runs f, which must throw E with exactly this what(); returns the error for
// further checks, or nothing after reporting the failure at file:line.
template <class E, class F>
std::optional<E> expect_throw(F&& f, const std::string& message, const char* file, int line) {
  try {
    f();
  } catch (const E& e) {
    if (message != e.what()) {
      ADD_FAILURE_AT(file, line) << "message\n  actual:   " << e.what() << "\n  expected: " << message;
    }
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE_AT(file, line) << "threw another type of error: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE_AT(file, line) << "threw no error";
  return std::nullopt;
}

// Like {fmt}'s: the statement throws this exception with this message.
#define EXPECT_THROW_MSG(statement, exception, message) \
  ::test::expect_throw<exception>([&] { statement; }, (message), __FILE__, __LINE__)

// A fresh, empty folder for one test, removed with it.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    // A folder of its own, never one that another run of the same test made
    // (the Windows copies of the tests run beside the others, under process
    // ids that Wine hands out again at once): a random part, and a new name
    // until the folder is new.
    std::random_device random;
    do {
      dir = std::filesystem::temp_directory_path() / ("hof-test-" + hex(random()) + "-" + name);
    } while (!std::filesystem::create_directory(dir));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::filesystem::path dir;
};

}  // namespace test
