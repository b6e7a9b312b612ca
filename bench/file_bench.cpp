// SPDX-License-Identifier: MIT
// Speed and memory of the file form on 10 M records (250 MB) in the
// temporary folder with a warm cache, each as a ratio to plain system calls
// that move the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr std::size_t records = 10'000'000;

const std::vector<Plain>& random_entries() {
  static const std::vector<Plain> v = entries(records, false);
  return v;
}

const TempFile& random_file() {
  static const TempFile f(random_entries(), "file-random");
  return f;
}

// laden against read() calls of 1 MiB into one buffer of the whole file.
void BM_Laden(benchmark::State& state) {
  const TempFile& file = random_file();
  const std::size_t size = records * record_size;
  Ratio r;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    // A new buffer, as laden fills a new list.
    const std::unique_ptr<char[]> all(new char[size]);
    const int fd = ::open(file.path.c_str(), O_RDONLY);
    for (std::size_t at = 0; at < size;) {
      const ssize_t n = ::read(fd, all.get() + at, std::min<std::size_t>(1 << 20, size - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::ClobberMemory();
    const auto t1 = clock_type::now();
    {
      tHighscore h;
      h.laden(file.path);
      const auto t2 = clock_type::now();
      r.add(state, t2 - t1, t1 - t0);
    }
  }
  r.report(state);
}
BENCHMARK(BM_Laden)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The baselines' writes: the bytes in calls of 1 MiB.
void write_all(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, std::min<std::size_t>(1 << 20, bytes.size() - at));
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
}

// speichern against write() calls of the same bytes in 1 MiB, fsync and rename.
void BM_Speichern(benchmark::State& state) {
  tHighscore h;
  h.laden(random_file().path);
  const std::string bytes = file_bytes(random_entries());
  const fs::path out = fs::temp_directory_path() / ("hof-bench-" + std::to_string(::getpid()) + "-out");
  const fs::path tmp = out.string() + ".tmp";
  Ratio r;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    write_all(fd, bytes);
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), out.c_str());
    const auto t1 = clock_type::now();
    h.speichern(out);
    const auto t2 = clock_type::now();
    r.add(state, t2 - t1, t1 - t0);
  }
  fs::remove(out);
  r.report(state);
}
BENCHMARK(BM_Speichern)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// The least that any journal which keeps the old content until the new one
// is on the disk must do, in plain calls: the bytes written past the end
// and synced, copied to the start and synced, the file cut back and synced.
void journal_floor(int fd, const std::string& bytes) {
  const auto at = static_cast<off_t>((bytes.size() + 4095) / 4096 * 4096 + 4096);
  for (std::size_t done = 0; done < bytes.size();) {
    const auto k = std::min<std::size_t>(1 << 20, bytes.size() - done);
    if (::pwrite(fd, bytes.data() + done, k, at + static_cast<off_t>(done)) <= 0) break;
    done += k;
  }
  ::fsync(fd);
  off_t from = at, to = 0;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::copy_file_range(fd, &from, fd, &to, bytes.size() - done, 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0) ::fsync(fd);
}

// speichern of a file that it overwrites in place (one of two hard links)
// against write() calls of the same bytes in 1 MiB into that file, and fsync.
// Beside it, as floor_ratio, against journal_floor(): how much of the time
// is the journal's own, on the file system and disk at hand.
void BM_SpeichernInPlace(benchmark::State& state) {
  tHighscore h;
  h.laden(random_file().path);
  const std::string bytes = file_bytes(random_entries());
  const fs::path out = fs::temp_directory_path() / ("hof-bench-" + std::to_string(::getpid()) + "-in-place");
  const fs::path link = out.string() + ".link";
  h.speichern(out);
  fs::create_hard_link(out, link);
  Ratio r, floor;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    int fd = ::open(out.c_str(), O_WRONLY);
    write_all(fd, bytes);
    ::fsync(fd);
    ::close(fd);
    const auto t1 = clock_type::now();
    fd = ::open(out.c_str(), O_RDWR);
    journal_floor(fd, bytes);
    ::close(fd);
    const auto t2 = clock_type::now();
    h.speichern(out);
    const auto t3 = clock_type::now();
    r.add(state, t3 - t2, t1 - t0);
    floor.add(state, t3 - t2, t2 - t1, false);
  }
  if (fs::hard_link_count(out) != 2)
    state.SkipWithError("the save replaced the file instead of writing in place");
  fs::remove(link);
  fs::remove(out);
  r.report(state);
  floor.report(state, "floor_ratio", "floor_ms");
}
BENCHMARK(BM_SpeichernInPlace)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// The first dazu after loading, which sorts the whole list, against
// std::stable_sort of the same entries.
void BM_FirstDazuAfterLaden(benchmark::State& state) {
  const TempFile& file = random_file();
  Ratio r;
  for (auto _ : state) {
    tHighscore h;
    h.laden(file.path);
    auto plain = random_entries();
    const auto t0 = clock_type::now();
    std::stable_sort(plain.begin(), plain.end(), by_points);
    benchmark::DoNotOptimize(plain.data());
    const auto t1 = clock_type::now();
    h.dazu(0, u"Neu");
    const auto t2 = clock_type::now();
    r.add(state, t2 - t1, t1 - t0);
  }
  r.report(state);
}
BENCHMARK(BM_FirstDazuAfterLaden)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

std::size_t status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1));
  }
  return 0;
}

// The peak resident memory that laden adds while it replaces an empty list,
// as a ratio to the loaded list's own size; the goal is a peak of at most
// 1.2 times the list plus 16 MiB (no buffer of the whole file beside it).
void BM_LadenPeakMemory(benchmark::State& state) {
  // Linux's process files give the resident memory and reset its peak.
  if (!std::ofstream("/proc/self/clear_refs")) {
    state.SkipWithError("needs /proc/self/clear_refs (Linux)");
    return;
  }
  const TempFile& file = random_file();
  double ratio = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const double before = static_cast<double>(status_kib("VmRSS")) * 1024;
    tHighscore h;
    h.laden(file.path);
    const double peak = static_cast<double>(status_kib("VmHWM")) * 1024;
    const double list = static_cast<double>(records * sizeof(tEintrag));
    ratio = (peak - before) / list;
    state.counters["peak_MiB"] = (peak - before) / (1024 * 1024);
    state.counters["list_MiB"] = list / (1024 * 1024);
    state.counters["goal_MiB"] = (1.2 * list) / (1024 * 1024) + 16;
  }
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_LadenPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
