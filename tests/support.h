// Helpers shared by the model's tests: a temporary folder per test, files as
// bytes, and records of the file form written out by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << p;
}

// One 25-byte record: the length byte, 20 name bytes (name, then tail padded
// with zeros), the points little-endian.
inline std::string record(std::string_view name, std::int32_t points, std::string_view tail = {},
                          int length = -1) {
  std::string r(25, '\0');
  r[0] = static_cast<char>(length < 0 ? name.size() : static_cast<std::size_t>(length));
  const std::string bytes = std::string(name) + std::string(tail);
  bytes.copy(r.data() + 1, std::min<std::size_t>(bytes.size(), 20));
  const auto u = static_cast<std::uint32_t>(points);
  for (int b = 0; b < 4; ++b) r[21 + b] = static_cast<char>(u >> (8 * b));
  return r;
}

// The messages of the file errors for path p, completed and normalised as
// the error does it, with the reason given.
inline std::string full_path(const std::filesystem::path& p) {
  const std::u8string s = std::filesystem::absolute(p).lexically_normal().u8string();
  return {s.begin(), s.end()};
}
inline std::string open_error(const std::filesystem::path& p, const std::string& reason) {
  return "Datei " + full_path(p) + " kann nicht ge\xC3\xB6" "ffnet werden. " + reason;
}
inline std::string create_error(const std::filesystem::path& p, const std::string& reason) {
  return "Datei \"" + full_path(p) + "\" kann nicht erstellt werden. " + reason;
}

// A fresh, empty folder for one test, removed with it.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir = std::filesystem::temp_directory_path() /
          ("hof-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::filesystem::path dir;
};

}  // namespace test
