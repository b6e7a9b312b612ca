// SPDX-License-Identifier: MIT
// A program of another project that uses the model: prints the ranking of
// three scores saved to and loaded from the file named by its argument.
#include <cstdio>

#include "ranking.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  return print_ranking(argv[1]);
}
