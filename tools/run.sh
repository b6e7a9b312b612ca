#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh run
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target ruhmeshalle
exec build-release/src/ruhmeshalle "$@"
