// SPDX-License-Identifier: MIT
// Shared by the benchmarks: lists as plain data, their files, and the ratio
// of a subject's time to its baseline's.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "records.h"
#include "uHigh.h"

namespace bench {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

using test::record_size;

// An entry as plain data, the size of tEintrag, for the baselines.
struct Plain {
  std::int32_t punkte;
  std::uint8_t laenge;
  char zeichen[uhigh::name_bytes];
};
static_assert(sizeof(Plain) == sizeof(tEintrag));

inline bool by_points(const Plain& a, const Plain& b) { return a.punkte < b.punkte; }

// n entries with random points, named "Spieler <i>", sorted by points or not.
inline std::vector<Plain> entries(std::size_t n, bool sorted, std::uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> points(-1000000, 1000000);
  std::vector<Plain> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    Plain& e = v[i];
    e.punkte = points(rng);
    const std::string name = "Spieler " + std::to_string(i % 100000);
    e.laenge = static_cast<std::uint8_t>(name.size());
    std::memset(e.zeichen, 0, sizeof e.zeichen);
    std::memcpy(e.zeichen, name.data(), name.size());
  }
  if (sorted) std::stable_sort(v.begin(), v.end(), by_points);
  return v;
}

// The list in the file form.
inline std::string file_bytes(const std::vector<Plain>& v) {
  std::string b;
  b.reserve(v.size() * record_size);
  for (const Plain& e : v) test::put_record(b, {e.zeichen, sizeof e.zeichen}, e.punkte, {}, e.laenge);
  return b;
}

// A file of the list in the temporary folder, removed at the end.
struct TempFile {
  explicit TempFile(const std::vector<Plain>& v, const char* tag)
      : path(fs::temp_directory_path() / ("hof-bench-" + std::to_string(::getpid()) + "-" + tag)) {
    const std::string b = file_bytes(v);
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  ~TempFile() { fs::remove(path); }
  fs::path path;
};

inline double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// Reports the subject's time per iteration and its ratio to the baseline:
// the median of each round's ratio, since subject and baseline run one
// after the other in every round, and a shared machine's load (a disk busy
// with others' writes, say) moves both of a round alike.
struct Ratio {
  double baseline = 0;
  std::vector<double> rounds;
  // A second baseline of the same rounds is added with timed = false.
  void add(benchmark::State& state, clock_type::duration s, clock_type::duration b, bool timed = true) {
    rounds.push_back(seconds(s) / seconds(b));
    baseline += seconds(b);
    if (timed) state.SetIterationTime(seconds(s));
  }
  void report(benchmark::State& state, const std::string& ratio = "ratio",
              const std::string& baseline_ms = "baseline_ms") {
    std::sort(rounds.begin(), rounds.end());
    const std::size_t n = rounds.size();
    state.counters[ratio] = n == 0 ? 0 : n % 2 == 1 ? rounds[n / 2] : (rounds[n / 2 - 1] + rounds[n / 2]) / 2;
    state.counters[baseline_ms] = 1000 * baseline / static_cast<double>(state.iterations());
  }
};

}  // namespace bench
