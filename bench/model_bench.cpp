// SPDX-License-Identifier: MIT
// Speed and memory of the list and its file form, each as a ratio to a
// baseline measured in the same run: a plain standard-library or system call
// that does the least work the operation can do.
//
// Large lists only come from files, so every list here is loaded from one
// written in the file form by hand.
#if HOF_HAVE_MALLINFO2
#include <malloc.h>
#endif

#include <charconv>
#include <string>

#include "bench_support.h"

namespace {

using namespace bench;

// ---------------------------------------------------------------------------

// sortieren of a list in random order against std::stable_sort of the same.
void BM_SortierenRandom(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto v = entries(n, false);
  const TempFile file(v, "random");
  Ratio r;
  for (auto _ : state) {
    tHighscore h;
    h.laden(file.path);
    auto plain = v;
    const auto t0 = clock_type::now();
    std::stable_sort(plain.begin(), plain.end(), by_points);
    const auto t1 = clock_type::now();
    h.sortieren();
    const auto t2 = clock_type::now();
    benchmark::DoNotOptimize(plain.data());
    r.add(state, t2 - t1, t1 - t0);
  }
  r.report(state);
}
BENCHMARK(BM_SortierenRandom)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// dazu on a full sorted list of 1 M (a new score takes the lowest place and
// moves up) against one memmove of the list's bytes.
void BM_DazuSorted(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto v = entries(n, true);
  const TempFile file(v, "sorted");
  tHighscore h;
  h.laden(file.path);
  std::vector<Plain> moved(n + 1);
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> points(-1000000, 1000000);
  Ratio r;
  for (auto _ : state) {
    const std::int32_t p = points(rng);
    const auto t0 = clock_type::now();
    std::memmove(moved.data() + 1, moved.data(), n * sizeof(Plain));
    benchmark::ClobberMemory();
    const auto t1 = clock_type::now();
    h.dazu(p, u"Neu");
    const auto t2 = clock_type::now();
    r.add(state, t2 - t1, t1 - t0);
  }
  r.report(state);
}
BENCHMARK(BM_DazuSorted)->Arg(1'000'000)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// ausgeben of 1 M entries against a plain loop that writes the same text.
void BM_Ausgeben(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto v = entries(n, true);
  const TempFile file(v, "ausgeben");
  tHighscore h;
  h.laden(file.path);
  Ratio r;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    std::u16string plain = u"********HALL OF FAME*********";
    plain.reserve(n * 40);
    char digits[16];
    auto number = [&](std::int64_t x) {
      const char* end = std::to_chars(digits, digits + sizeof digits, x).ptr;
      for (const char* d = digits; d != end; ++d) plain += static_cast<char16_t>(*d);
    };
    for (std::size_t i = n; i-- > 0;) {
      plain += u"Platz ";
      number(static_cast<std::int64_t>(n - i));
      plain += u": ";
      for (std::size_t c = 0; c < v[i].laenge; ++c) plain += static_cast<char16_t>(v[i].zeichen[c]);
      plain += u" : ";
      number(v[i].punkte);
      plain += u"\r\n";
    }
    benchmark::DoNotOptimize(plain.data());
    const auto t1 = clock_type::now();
    const std::u16string text = h.ausgeben();
    benchmark::DoNotOptimize(text.data());
    const auto t2 = clock_type::now();
    if (text != plain) state.SkipWithError("the texts differ");
    r.add(state, t2 - t1, t1 - t0);
  }
  r.report(state);
}
BENCHMARK(BM_Ausgeben)->Arg(1'000'000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

#if HOF_HAVE_MALLINFO2
// The heap that a loaded list of 1 M entries takes, against n * sizeof(tEintrag),
// as glibc's allocator counts it.
void BM_ListMemory(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const TempFile file(entries(n, false), "memory");
  double ratio = 0;
  for (auto _ : state) {
    const auto heap = [] {
      const struct mallinfo2 m = ::mallinfo2();
      return static_cast<double>(m.uordblks + m.hblkhd);
    };
    const double before = heap();
    tHighscore h;
    h.laden(file.path);
    ratio = (heap() - before) / static_cast<double>(n * sizeof(tEintrag));
  }
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_ListMemory)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
