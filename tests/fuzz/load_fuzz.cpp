// SPDX-License-Identifier: MIT
// Loads arbitrary bytes as a high-score file, adds a score, renders and saves
// the list, and checks that loading the saved file and saving it again gives
// the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_bytes.h"
#include "records.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, removed when it exits. Memory-backed where
// there is such a folder: every save ends with fsync.
struct WorkDir {
  WorkDir() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path = base / ("hof-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

const fs::path& work_dir() {
  static const WorkDir dir;
  return dir.path;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path in = work_dir() / "in", a = work_dir() / "a", b = work_dir() / "b";
  std::ofstream(in, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  tHighscore h;
  h.laden(in);

  // The input's last bytes also make a score to add: 4 bytes of points, then
  // up to 30 UTF-16 code units of name, lone surrogates and all.
  std::int32_t p = 0;
  std::memcpy(&p, data, std::min<std::size_t>(size, sizeof p));
  std::u16string s;
  for (std::size_t i = 4; i + 1 < size && s.size() < 30; i += 2) {
    s += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  h.dazu(p, s);
  const std::u16string text = h.ausgeben();
  check(text.rfind(u"********HALL OF FAME*********", 0) == 0, "ranking starts with its header");

  h.speichern(a);
  const std::string first = test::read_file(a);
  check(first.size() % test::record_size == 0, "whole records");
  check(first.size() / test::record_size <= size / test::record_size + 1, "at most one record more");

  tHighscore g;
  g.laden(a);
  check(g.ausgeben() == text, "the same ranking after loading");
  g.speichern(b);
  check(test::read_file(b) == first, "the same bytes after loading and saving");
  return 0;
}
