#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the sources before they are built: that the C++ sources are laid
# out as .clang-format says, naming every file that is not (with --fix,
# formats them in place instead and checks nothing else); that every
# source, script and build file carries its licence line; and that no
# script pipes into grep -q; and that no text file has a line longer than
# the source package's checker allows. The generated code-page tables are
# left as their generator writes them.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -vx 'src/text/code_page_tables.cpp')

if [ "${1:-}" = --fix ]; then
  "$clang_format" -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  "$clang_format" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted (tools/check-sources.sh --fix): %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"

# Every source, script and build file names its licence near its top; the
# packages' copyright and changelog keep Debian's own formats.
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.in' '*.sh' '*.py' '*.cmake' '*.ui' '*.svg' \
  '*.manifest' '*CMakeLists.txt' .ci/run .clang-format .gitignore | grep -vxE 'packaging/(copyright|changelog)\.in')
unlicensed=()
for f in "${sources[@]}"; do
  head -n 3 "$f" | grep 'SPDX-License-Identifier: MIT' >/dev/null || unlicensed+=("$f")
done
if [ ${#unlicensed[@]} -gt 0 ]; then
  printf 'no SPDX-License-Identifier line: %s\n' "${unlicensed[@]}" >&2
  exit 1
fi
echo "licence: ${#sources[@]} files carry their SPDX line"

# Under pipefail, a pipeline into `grep -q` fails at random: grep quits at
# its first match, and a writer with more to say dies of SIGPIPE. Such
# checks read the whole input instead (`grep … >/dev/null`).
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
early=$(grep -nE '\|[[:space:]]*grep[[:space:]]+(-[[:alnum:]]*[[:space:]]+)*-[[:alnum:]]*q' "${scripts[@]}" || true)
if [ -n "$early" ]; then
  printf 'a pipeline into grep -q, which fails under pipefail when the writer gets SIGPIPE:\n%s\n' "$early" >&2
  exit 1
fi
echo "pipelines: none ends in grep -q"

# lintian flags a line of more than 512 characters in any text file of the
# source package, and the package test fails on the tag; a table row of the
# README or of docs/ grows past it easily.
mapfile -t texts < <(git ls-files)
long=$(grep -InE '.{513}' "${texts[@]}" | cut -c1-120 || true)
if [ -n "$long" ]; then
  printf 'lines longer than 512 characters:\n%s\n' "$long" >&2
  exit 1
fi
echo "lines: none longer than 512 characters"
