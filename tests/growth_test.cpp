// SPDX-License-Identifier: MIT
// The ranking's text is measured before it is written, so that it takes one
// allocation however long it is: a loaded list can run to millions of lines,
// and a text that grows as it goes copies itself over and over. This program
// counts the allocations of operator new, which it replaces for that, so it
// has no other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "support.h"
#include "uHigh.h"

namespace {

using test::PrintTo;

std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

// The allocations that f makes.
template <class F>
int allocations_of(F&& f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations;
}

}  // namespace

// Not inlined, so that the compiler sees each delete as the partner of its
// new, not as free() of memory from new.
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct List {
  const char* name;
  int entries;
  std::u16string player;  // each entry's name, stored as its first 20 bytes
  int points;             // of the first entry, each next one 1000 more
};

class Ausgeben : public ::testing::TestWithParam<List> {};

TEST_P(Ausgeben, AllocatesItsTextOnce) {
  tHighscore h;
  for (int i = 0; i < GetParam().entries; ++i) h.dazu(GetParam().points + 1000 * i, GetParam().player);
  std::u16string text;
  EXPECT_EQ(allocations_of([&] { text = h.ausgeben(); }), 1);
  EXPECT_TRUE(text.starts_with(test::header));
}

INSTANTIATE_TEST_SUITE_P(
    Ranking, Ausgeben,
    ::testing::Values(List{"Empty", 0, u"", 0}, List{"EmptyNames", 10, u"", 0},
                      List{"OneLongName", 1, u"ABCDEFGHIJKLMNOPQRSTUVWXY", 7},
                      List{"TenLongNames", 10, u"ABCDEFGHIJKLMNOPQRSTUVWXY", 1},
                      List{"TenNamesOfUmlauts", 10, u"ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüß", -2147483647},
                      List{"TenNamesOfCharactersOutsideTheCodePage", 10, u"\u4E2D\u6587\U0001F600", 1000000}),
    test::row_name());

}  // namespace
