#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)

# The sources' layout, licence lines and pipelines.
tools/check-sources.sh

# The program, its tests and benchmarks.
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

# The model and its platform layer again, under the sanitizers.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# Arbitrary bytes as a high-score file, for a minute, from the kept seeds.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz

# The program, its tests and the model's tests for Windows, run under Wine
# by tools/test-windows.sh: in five locales (four ANSI code pages), the
# window's in UTF-8 and at 192 dpi too, the installer and the zip.
cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
tools/test-windows.sh
