// SPDX-License-Identifier: MIT
// What the consumer does with the table, callable from a program or from a
// shared library that holds the table's static library.
#pragma once

#if defined(_WIN32)
#define RANKING_API __declspec(dllexport)
#else
#define RANKING_API __attribute__((visibility("default")))
#endif

// Adds three scores, saves them to path, loads them back and prints the
// ranking in UTF-8; 0 on success, 1 after printing the error.
RANKING_API int print_ranking(const char* path);
