#!/usr/bin/env bash
# Installs the Debian packages that building (run) or testing (test) needs,
# only those that are missing; through sudo when not root.
set -euo pipefail

build=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev fonts-wine)
test=("${build[@]}" libgtest-dev libgmock-dev googletest libbenchmark-dev
      clang libclang-rt-14-dev xvfb xauth binutils-mingw-w64-x86-64)

case "${1:-}" in
  run) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
