# SPDX-License-Identifier: MIT
# What the tests, the benchmarks and the fuzz target share: the file form's
# records written and read by hand (records.h), the tests' temporary folders
# and checks (support.h), and what they expect of each platform (expect.h).
# Header-only; the records take their sizes from the library's.
add_library(hof_test_support INTERFACE)
target_include_directories(hof_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(hof_test_support INTERFACE uhigh)
