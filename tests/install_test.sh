#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary DESTDIR and checks it from there: the
# library through consumer projects (find_package, add_subdirectory, a
# shared library that exports nothing of it, an exported static library,
# pkg-config, the library manual's example), the program, its desktop entry launched
# through GIO, its AppStream data and its window on an X server. Then builds
# the Debian packages with dpkg-buildpackage twice, in two other folders and
# ways, and the Windows files twice, compares them byte for byte, and checks
# the packages' contents and lintian; runs the packages' own tests
# (debian/tests) against their files.
# The first part is the install, the second the packages; both by default.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR VERSION [installed|packages]
set -euo pipefail
src=$1 build=$2 version=$3 part=${4:-all}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The packages, built twice from two copies of the sources: the Debian
# packages by dpkg-buildpackage, the Windows program, zip and installer by
# the MinGW-w64 build where it is installed. The second build varies what a
# package must not depend on: the folder, the user (not root), the umask,
# the locale, the time zone, the clock (a day later), the number of jobs,
# the host name, the kernel's release and address space randomization.
# Both builds give the same bytes.

# A copy of the sources as a checkout has them, made by the user that builds
# from it under its umask: copy <folder> [command prefix...]
copy_sources() {
  local dir=$1
  shift
  "$@" mkdir -p "$dir"
  if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard | tar -c --null -T - -f -) |
      "$@" tar -x -C "$dir" -f -
  else
    (cd "$src" && find . -path './build*' -prune -o -path ./obj-\* -prune -o -type f -print0 |
      tar -c --null -T - -f -) | "$@" tar -x -C "$dir" -f -
  fi
}
configure_windows() {  # folder sources
  cmake -S "$2" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOF_TESTS=OFF -DHOF_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$2/cmake/mingw-w64-x86_64.cmake" >/dev/null
}
build_windows() {  # folder
  cmake --build "$1" -j 1 >/dev/null
  (cd "$1" && cpack -B "$1/packages" >/dev/null)
}
compare_builds() {  # kind folder-a folder-b files...
  local kind=$1 a=$2 b=$3 f status=0
  shift 3
  echo "$kind, sha256 of the two builds:"
  for f in "$@"; do
    [ -f "$a/$f" ] || fail "the first build made no $f"
    [ -f "$b/$f" ] || fail "the second build made no $f"
    printf '  %s  %s  %s\n' "$(sha256sum < "$a/$f" | cut -c1-64)" "$(sha256sum < "$b/$f" | cut -c1-64)" "$f"
    cmp -s "$a/$f" "$b/$f" || status=1
  done
  [ "$status" -eq 0 ] || fail "two builds of one commit gave different $kind"
}
export -f configure_windows build_windows

check_packages() {
  local multiarch
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  # The first build as the caller (root, in CI), umask 022, C locale, UTC,
  # without the unit tests (nocheck); source and binary packages, for
  # lintian. The second runs them, as the builders of a distribution do.
  local deb_a=$tmp/a/ruhmeshalle deb_b=$tmp/b/another/path/ruhmeshalle-sources
  copy_sources "$deb_a"
  # The second as an unprivileged user where the test may switch to one:
  # dh builds the packages' trees as that user and gives their files to
  # root:root all the same.
  local as=() owner
  owner=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups --reset-env --)
    owner=$(id -nu 65534)
    chmod 755 "$tmp"
    mkdir -p "$tmp/b"
    chown 65534:65534 "$tmp/b"
    # The user must reach the test's folder: not so under a TMPDIR in a
    # folder of root's alone.
    "${as[@]}" test -w "$tmp/b" || fail "user $owner cannot write to $tmp/b: set TMPDIR to a folder all can reach"
  fi
  local later=()
  command -v faketime >/dev/null && later=(faketime -f +1d)
  copy_sources "$deb_b" "${as[@]}" env HOME="$tmp/b" bash -c 'umask 027; exec "$@"' _
  local builds=()
  (cd "$deb_a" && env -u SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC DEB_BUILD_OPTIONS="parallel=1 nocheck" bash -c \
    'umask 022; exec dpkg-buildpackage -us -uc' >"$tmp/a/build.log" 2>&1) &
  builds+=($!)
  # Another host name where the test may have a namespace of its own, another
  # kernel release as uname tells it, and no address space randomization.
  local host=()
  [ "$(id -u)" -ne 0 ] || host=(unshare --uts sh -c 'hostname another-host && exec "$@"' _)
  "${host[@]}" setarch "$(uname -m)" --uname-2.6 -R \
    "${as[@]}" env PATH="$PATH" HOME="$tmp/b" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 TZ=Pacific/Kiritimati \
    DEB_BUILD_OPTIONS=parallel=2 bash -c 'cd "$1" && umask 027 && exec "${@:2}" dpkg-buildpackage -us -uc -b' \
    _ "$deb_b" "${later[@]}" >"$tmp/b/build.log" 2>&1 &
  builds+=($!)
  # The Windows files, from the checkout and from a copy of it with its git
  # data (the build takes its time from the last commit), the second a day
  # later by its clock, in a time zone nine hours from UTC, in German and
  # under umask 027; neither is told SOURCE_DATE_EPOCH.
  win=
  if command -v x86_64-w64-mingw32-g++ >/dev/null; then
    win=1
    copy_sources "$tmp/win-sources"
    cp -r "$src/.git" "$tmp/win-sources/" 2>/dev/null || true
    (env -u SOURCE_DATE_EPOCH bash -c 'configure_windows "$@" && build_windows "$1"' _ "$tmp/win-a" "$src") &
    builds+=($!)
    (env -u SOURCE_DATE_EPOCH TZ=Asia/Tokyo LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 "${later[@]}" \
      bash -c 'umask 027 && configure_windows "$@" && build_windows "$1"' _ "$tmp/win-b" "$tmp/win-sources") &
    builds+=($!)
  fi
  for pid in "${builds[@]}"; do
    wait "$pid" || {
      tail -n 30 "$tmp/a/build.log" "$tmp/b/build.log" 2>/dev/null
      fail "a package build failed"
    }
  done
  echo "ok: dpkg-buildpackage -us -uc (as $(id -un)) and -us -uc -b (as $owner, umask 027, de_DE.UTF-8, a day later, on another host and kernel)"

  # The unit tests at build time: none under nocheck; all of them otherwise,
  # passed or skipped, and those that need root skipped with their reason
  # where the build has none.
  ! grep -E '^[0-9]+% tests passed' "$tmp/a/build.log" >/dev/null || fail "the build with nocheck ran the unit tests"
  grep -E '^100% tests passed, 0 tests failed out of [0-9]+$' "$tmp/b/build.log" ||
    fail "the package build did not run the unit tests, or some failed"
  if [ "$(id -u)" -eq 0 ]; then
    grep -m 3 -E '^skipped: [^ ]+: .*needs root' "$tmp/b/build.log" | sed 's/^/  /'
    grep -E '^skipped: [^ ]+: .*needs root' "$tmp/b/build.log" >/dev/null ||
      fail "the package build as $owner named no test that skipped itself for want of root"
  fi
  # The build needs no root, and debian/rules is a program as checked out
  # (dpkg-buildpackage makes it one where it is not, with a warning, but
  # other tools that run it do not).
  grep -x 'Rules-Requires-Root: no' "$deb_a/debian/control" >/dev/null || fail "debian/control does not say Rules-Requires-Root: no"
  ! grep -F 'debian/rules is not executable' "$tmp/a/build.log" || fail "debian/rules is not executable"
  if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    [ "$(git -C "$src" ls-files -s debian/rules | cut -d' ' -f1)" = 100755 ] || fail "git keeps debian/rules without its executable mode"
  fi
  echo "ok: the unit tests ran at build time, and not under nocheck; no root needed; debian/rules executable"

  local debs
  mapfile -t debs < <(cd "$tmp/a" && ls -- *.deb)
  [ "${#debs[@]}" -eq 3 ] || fail "dpkg-buildpackage made ${#debs[@]} packages: ${debs[*]}"
  compare_builds "Debian packages" "$tmp/a" "$(dirname "$deb_b")" "${debs[@]}"
  if [ -n "$win" ]; then
    compare_builds "Windows files" "$tmp/win-a" "$tmp/win-b" src/ruhmeshalle.exe \
      "ruhmeshalle-$version-win64.msi" "packages/ruhmeshalle-$version-win64.zip"
  fi
  echo "ok: two builds give byte-identical packages"

  # What the packages hold; the second build's owners and modes are
  # Debian's whatever its user and umask.
  local deb
  for deb in "${debs[@]}"; do
    echo "== $deb"
    dpkg-deb -f "$tmp/a/$deb" Package Version Section Multi-Arch Maintainer Depends Description | sed 's/^/  /'
    dpkg-deb -c "$tmp/a/$deb" | awk '{print "  " $NF}'
  done > "$tmp/contents"
  cat "$tmp/contents"
  for deb in "${debs[@]}"; do
    dpkg-deb -c "$(dirname "$deb_b")/$deb"
  done > "$tmp/listing-b"
  local owners modes
  owners=$(awk '$2 != "root/root" {print $2, $NF}' "$tmp/listing-b")
  [ -z "$owners" ] || fail "a package built by $owner has files of other owners than root: $owners"
  modes=$(awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ {print $1, $NF}' "$tmp/listing-b")
  [ -z "$modes" ] || fail "a package built under umask 027 has other modes: $modes"
  grep -q 'libuhigh-dev' "$tmp/contents" || fail "no development package"
  grep -A3 '^  Package: libuhigh-dev' "$tmp/contents" | grep -x '  Multi-Arch: same' >/dev/null ||
    fail "the development package is not Multi-Arch: same"
  grep -q 'usr/include/uhigh/uHigh.h' "$tmp/contents" || fail "the header is not packaged"
  grep -q 'uHighConfigVersion.cmake' "$tmp/contents" || fail "the CMake package is not packaged"
  grep -q "usr/lib/$multiarch/pkgconfig/uhigh.pc" "$tmp/contents" || fail "the pkg-config module is not packaged"
  grep -q 'usr/games/ruhmeshalle$' "$tmp/contents" || fail "the program is not packaged"
  grep -q 'usr/lib/debug/.build-id/.*\.debug$' "$tmp/contents" || fail "no debugging symbols in ruhmeshalle-dbgsym"
  grep -q 'Depends:.*libqt6widgets6' "$tmp/contents" || fail "the program's package does not depend on Qt"
  # The library's package outlives a compiler version: its dependencies name
  # none.
  local dev_depends
  dev_depends=$(dpkg-deb -f "$tmp/a/libuhigh-dev_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb" Depends)
  ! grep -E '(gcc|g\+\+|libstdc\+\+)-[0-9]' <<<"$dev_depends" || fail "libuhigh-dev depends on a compiler version: $dev_depends"
  for dep in qt6-qpa-plugins qt6-translations-l10n fonts-wine; do
    grep -q "Depends:.*$dep" "$tmp/contents" || fail "the program's package does not depend on $dep"
  done
  # The library's manual, docs/library.md, with its use, errors and save
  # rule, and none of the program's documents.
  dpkg-deb -x "$tmp/a/libuhigh-dev_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb" "$tmp/dev"
  for f in copyright changelog.gz library.md.gz; do
    [ -s "$tmp/dev/usr/share/doc/libuhigh-dev/$f" ] || fail "libuhigh-dev has no usr/share/doc/libuhigh-dev/$f"
  done
  gzip -dc "$tmp/dev/usr/share/doc/libuhigh-dev/library.md.gz" > "$tmp/dev-manual"
  for heading in '## Using the table in your own program' '## Errors' '## Memory' '### Threads' \
    '## How a save reaches the disk' '### The journal' '### On Windows'; do
    grep -qxF "$heading" "$tmp/dev-manual" || fail "libuhigh-dev's manual lacks \"$heading\""
  done
  # docs/library.md as it stands, with the version under its title, and no
  # heading of the program's documents (the README, the Windows notes, the
  # window's, the packages' and the benchmarks').
  { head -n 1 "$src/docs/library.md" && printf '\nVersion %s.\n' "$version" && tail -n +2 "$src/docs/library.md"; } |
    cmp -s - "$tmp/dev-manual" || fail "libuhigh-dev's manual is not docs/library.md with its version"
  local heading
  while IFS= read -r heading; do
    ! grep -qxF "$heading" "$tmp/dev-manual" || fail "libuhigh-dev's manual holds \"$heading\" of the program's documents"
  done < <(grep -h '^#' "$src/README.md" "$src/docs/windows.md" "$src/docs/window.md" "$src/docs/packaging.md" \
    "$src/docs/benchmarks.md" | grep -vxF '## Using the table in your own program')
  echo "ok: the packages' contents, owners and modes"

  # lintian on the source and binary packages: no tag at all of any level,
  # pedantic and experimental included, that an override does not take (and
  # no override that takes none, which lintian reports as a tag itself).
  echo "lintian --display-info --pedantic --display-experimental --show-overrides:"
  local status=0
  lintian --display-info --pedantic --display-experimental --show-overrides --fail-on error,warning,info,pedantic \
    "$tmp/a"/ruhmeshalle_*.changes > "$tmp/lintian" 2>&1 || status=$?
  sed 's/^/  /' "$tmp/lintian"
  [ "$status" -eq 0 ] || fail "lintian exited with $status"
  ! grep -E '^[A-Z]: ' "$tmp/lintian" | grep -vE '^(N|O): ' >/dev/null || fail "lintian found tags that no override takes"
  grep -F 'ruhmeshalle_'"$version"'.dsc' "$tmp/a"/ruhmeshalle_*.changes >/dev/null || fail "lintian did not see the source package"
  echo "ok: source and binary packages, lintian clean"

  # The packages' own tests, as autopkgtest runs them against the installed
  # packages: each test that debian/tests/control names, from the source
  # folder, in a mount namespace of its own where the packages' files lie
  # over /usr (an overlay), so that nothing of the system changes.
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: the packages' own tests: mounting /usr for them needs root"
    return
  fi
  local installed=$tmp/installed name names
  for deb in "${debs[@]}"; do
    dpkg-deb -x "$tmp/a/$deb" "$installed"
  done
  mapfile -t names < <(sed -n 's/^Tests: *//p' "$deb_a/debian/tests/control" | tr ' ,' '\n\n' | sed '/^$/d')
  [ "${#names[@]}" -ge 2 ] || fail "debian/tests/control names ${#names[@]} tests: ${names[*]}"
  for name in "${names[@]}"; do
    mkdir -p "$tmp/autopkgtest/$name"
    unshare --mount --propagation private sh -c 'mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr &&
      cd "$2" && AUTOPKGTEST_TMP=$3 exec "debian/tests/$4"' _ "$installed" "$deb_a" "$tmp/autopkgtest/$name" "$name" \
      > "$tmp/autopkgtest/$name.log" 2>&1 || { sed 's/^/  /' "$tmp/autopkgtest/$name.log"; fail "debian/tests/$name failed"; }
    sed 's/^/  /' "$tmp/autopkgtest/$name.log"
    echo "ok: debian/tests/$name against the packages' files"
  done
}

# The second part alone: it takes longest, and runs beside the first.
if [ "$part" = packages ]; then
  check_packages
  exit 0
fi

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

# The library: the header pulls in the standard library alone and carries
# the project's version.
header=$(find "$root" -name uHigh.h)
[ -n "$header" ] || fail "no header installed"
! grep -E '#include *[<"](Q|file/|text/)' "$header" || fail "the installed header pulls in more than the standard library"
grep -q "#define UHIGH_VERSION_STRING \"$version\"" "$(dirname "$header")/uHighVersion.h" ||
  fail "the installed header does not say version $version"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -f "$root/usr/lib/$multiarch/libuhigh.a" ] || fail "libuhigh.a is not in the multiarch folder lib/$multiarch"
# The headers' folder (include/uhigh) holds the public headers and nothing else.
headers=$(cd "$(dirname "$header")" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./uHigh.h ./uHighError.h ./uHighVersion.h " ] || fail "the headers' folder holds: $headers"

# A shared object that links the library exports none of its symbols, nor
# the standard library's that the library's code instantiates: only what
# the consumer's own object defines and marks for export itself.
check_exports() {  # name shared-object the-consumer's-object
  nm -D --defined-only "$2" | awk '{print $NF}' | sort -u > "$tmp/exports-$1"
  nm -g --defined-only "$3" | awk '{print $NF}' | sort -u > "$tmp/own-$1"
  echo "nm -D --defined-only of $1's $(basename "$2"), demangled:"
  c++filt < "$tmp/exports-$1" | sed 's/^/  /'
  foreign=$(comm -23 "$tmp/exports-$1" "$tmp/own-$1" | c++filt)
  [ -z "$foreign" ] || fail "$1's shared object exports symbols that are not its own: $foreign"
  c++filt < "$tmp/exports-$1" | grep -xF 'print_ranking(char const*)' >/dev/null ||
    fail "$1's shared object does not export its own print_ranking"
}

# A consumer runs and prints the ranking of the scores it saved and loaded.
check_run() {  # name program
  (cd "$tmp" && "$2" "$tmp/scores-$1") > "$tmp/ranking-$1"
  cmp "$tmp/ranking-$1" "$src/tests/consumer/expected.txt" || fail "$1 printed another ranking"
  [ "$(stat -c %s "$tmp/scores-$1")" -eq 75 ] || fail "$1's file is not three records"
}

# Through find_package of the installed copy, as a program and as a shared
# library.
cmake -S "$src/tests/consumer" -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
check_run find_package "$tmp/consumer/app"
check_run shared_library "$tmp/consumer/app_shared"
check_exports find_package "$tmp/consumer/libranking.so" "$tmp/consumer/CMakeFiles/ranking.dir/ranking.cpp.o"
echo "ok: consumer through find_package, as a program and as a shared library"

# Through add_subdirectory of the checkout: the library alone, no Qt, no
# tests, no program, no CPack settings of its own, and none of the parent's
# cache variables set. The parent installs to /opt/x, exporting its static
# library that links the table: the table joins the parent's export set and
# goes into the parent's own folders.
cmake -S "$src/tests/consumer" -B "$tmp/subdir" -G Ninja -DUHIGH_SOURCE_DIR="$src" \
  -DCMAKE_INSTALL_PREFIX=/opt/x -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$tmp/subdir.log"
cmake --build "$tmp/subdir" >/dev/null
check_run add_subdirectory "$tmp/subdir/app"
check_run add_subdirectory_shared "$tmp/subdir/app_shared"
check_exports add_subdirectory "$tmp/subdir/libranking.so" "$tmp/subdir/CMakeFiles/ranking.dir/ranking.cpp.o"
! grep -qE '^(Qt6_DIR|GTest_DIR|benchmark_DIR):' "$tmp/subdir/CMakeCache.txt" || fail "the subproject looked for Qt, GoogleTest or Google Benchmark"
[ ! -e "$tmp/subdir/CPackConfig.cmake" ] || fail "the subproject set CPack up"
# The parent's cache, less what the parent set up itself (the find_package
# build's), holds only the subproject's own options and project names.
cache_keys() { sed -n 's/^\([A-Za-z_][A-Za-z0-9_.+-]*\):[A-Z]*=.*/\1/p' "$1" | sort; }
added=$(comm -13 <(cache_keys "$tmp/consumer/CMakeCache.txt") <(cache_keys "$tmp/subdir/CMakeCache.txt") |
  grep -vE '^(HOF_|UHIGH_|ruhmeshalle_|CMAKE_EXPORT_COMPILE_COMMANDS$)' || true)
[ -z "$added" ] || fail "the subproject set cache variables of its parent: $added"
grep -qx 'CMAKE_INSTALL_LIBDIR:PATH=lib' "$tmp/subdir/CMakeCache.txt" || fail "the parent's library folder is not its own lib"
# The parent's sources see the public headers' root, not the platform layer.
! grep -F "tests/consumer/main.cpp" -B3 -A3 "$tmp/subdir/compile_commands.json" | grep -F -- "-I$src/src " >/dev/null ||
  fail "the parent's sources see the library's private headers"
DESTDIR=$tmp/subdir-root cmake --install "$tmp/subdir" >/dev/null
installed=$(cd "$tmp/subdir-root" && find . -type f | sort | tr '\n' ' ')
expected="./opt/x/bin/app ./opt/x/bin/app_shared ./opt/x/include/ranking.h ./opt/x/include/uhigh/uHigh.h \
./opt/x/include/uhigh/uHighError.h ./opt/x/include/uhigh/uHighVersion.h \
./opt/x/lib/cmake/consumer/consumerTargets-noconfig.cmake ./opt/x/lib/cmake/consumer/consumerTargets.cmake \
./opt/x/lib/libranking.so ./opt/x/lib/libranking_static.a ./opt/x/lib/libuhigh.a "
[ "$installed" = "$expected" ] || fail "the parent's install holds: $installed"
# A third project links the parent's installed static library, and with it
# the table, through the parent's exported targets alone.
cmake -S "$src/tests/consumer/downstream" -B "$tmp/downstream" -G Ninja \
  -DCONSUMER_TARGETS="$tmp/subdir-root/opt/x/lib/cmake/consumer/consumerTargets.cmake" >/dev/null
cmake --build "$tmp/downstream" >/dev/null
check_run exported_static_library "$tmp/downstream/downstream"
echo "ok: consumer through add_subdirectory, as a program, a shared and an exported static library"

# Through pkg-config, which finds the installed module by its folder; its
# paths are the install's plain ones, found in the staged tree through the
# sysroot.
export PKG_CONFIG_PATH=$root/usr/lib/$multiarch/pkgconfig
[ "$(pkg-config --modversion uhigh)" = "$version" ] || fail "pkg-config gives another version"
flags=$(pkg-config --cflags --libs uhigh)
echo "pkg-config --cflags --libs uhigh: $flags"
[ "$flags" = "-I/usr/include/uhigh -luhigh -Wl,--exclude-libs,libuhigh.a " ] || fail "pkg-config gives other flags: $flags"
# Both include roots, for <uhigh/uHigh.h> and <uHigh.h>: /usr/include, which
# pkg-config leaves out as the compiler's own, is named as well for the
# staged tree, where it is not.
export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1
flags=$(pkg-config --cflags uhigh)
[ "$flags" = "-I/usr/include/uhigh -I/usr/include " ] || fail "pkg-config gives other include roots: $flags"
export PKG_CONFIG_SYSROOT_DIR=$root
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 -o "$tmp/pc_app" "$src/tests/consumer/main.cpp" "$src/tests/consumer/ranking.cpp" \
  "$src/tests/consumer/include_root.cpp" $(pkg-config --cflags --libs uhigh)
check_run pkg-config "$tmp/pc_app"
# A shared object built with hidden visibility, with no help from CMake.
# shellcheck disable=SC2046
c++ -std=c++20 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -c -o "$tmp/pc_ranking.o" \
  "$src/tests/consumer/ranking.cpp" $(pkg-config --cflags uhigh)
# shellcheck disable=SC2046
c++ -shared -o "$tmp/libpc_ranking.so" "$tmp/pc_ranking.o" $(pkg-config --libs uhigh)
check_exports pkg-config "$tmp/libpc_ranking.so" "$tmp/pc_ranking.o"
# Linked with the archive's path alone, and none of those flags, it still
# exports nothing of the library's own classes and namespace, which are
# built with hidden visibility (the standard library's templates that the
# library instantiates only the flags keep in).
c++ -shared -o "$tmp/libplain_ranking.so" "$tmp/pc_ranking.o" "$root/usr/lib/$multiarch/libuhigh.a"
nm -D --defined-only "$tmp/libplain_ranking.so" | awk '{print $NF}' | c++filt > "$tmp/exports-plain"
! grep -E '(^| )(tHighscore|tEintrag|mystr|uhigh)::' "$tmp/exports-plain" ||
  fail "a shared object that links libuhigh.a exports the library's symbols"
# Below C++20 the header says what it needs, and nothing else.
# shellcheck disable=SC2046
! echo '#include <uhigh/uHigh.h>' | c++ -std=c++17 -fsyntax-only -x c++ - $(pkg-config --cflags uhigh) 2> "$tmp/cxx17.err" ||
  fail "the header compiles as C++17"
grep -F 'uHigh.h needs C++20 or later' "$tmp/cxx17.err" >/dev/null || fail "as C++17 the header says: $(cat "$tmp/cxx17.err")"
[ "$(grep -c 'error:' "$tmp/cxx17.err")" -eq 1 ] || fail "as C++17 the header gives more errors than its own: $(cat "$tmp/cxx17.err")"
echo "ok: consumer through pkg-config"

# The library manual's example, exactly as docs/library.md shows it.
awk '/^## Using the table/ {in_part = 1} in_part && /^```cpp$/ {code = 1; next}
     code && /^```$/ {exit} code {print}' "$src/docs/library.md" > "$tmp/readme.cpp"
[ -s "$tmp/readme.cpp" ] || fail "no C++ example found in docs/library.md"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Wextra -Werror -o "$tmp/readme" "$tmp/readme.cpp" $(pkg-config --cflags --libs uhigh)
mkdir "$tmp/readme-run"
(cd "$tmp/readme-run" && "$tmp/readme") > "$tmp/readme.out"
printf '30 J\303\274rgen\n50 Anna\n2 entries, library %s\n' "$version" | cmp -s - "$tmp/readme.out" ||
  fail "the library manual's example printed: $(cat "$tmp/readme.out")"
[ "$(stat -c %s "$tmp/readme-run/scores.dat")" -eq 50 ] || fail "the library manual's example did not save two records"
echo "ok: the library manual's example compiles and runs"

# The program and its desktop integration.
program=$root/usr/games/ruhmeshalle
if [ -x "$program" ]; then
  desktop=$(find "$root/usr/share/applications" -name '*.desktop')
  metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml')
  echo "desktop-file-validate: $(desktop-file-validate "$desktop" 2>&1 && echo clean)"
  echo "appstreamcli validate --pedantic:"
  appstreamcli validate --no-net --pedantic "$metainfo" | sed 's/^/  /'
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 16x16 24x24 32x32 48x48 256x256; do
    [ -f "$root/usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon"
  done
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
  for man in man6 de/man6; do
    [ -f "$root/usr/share/man/$man/ruhmeshalle.6.gz" ] || fail "no manual page in $man"
  done
  grep -q '^Keywords\[de\]=' "$desktop" || fail "the desktop entry has no German keywords"
  grep -q '<ul xml:lang="de">' "$metainfo" || fail "the AppStream data has no German release notes"
  echo "ok: desktop entry, metainfo, icons and manual pages"

  # The entry names the program by its absolute path, and GIO launches it
  # with a PATH that lacks the games folder (root's, some session
  # managers'). Installed afresh under a prefix of the test's own, so that
  # the path is a real one; the program runs on the offscreen platform until
  # it is ended here.
  prefix=$tmp/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  mkdir -p "$tmp/home" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  launched=$prefix/games/ruhmeshalle
  status=0
  env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_DIRS="$prefix/share" \
    XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config" \
    DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=offscreen \
    timeout 30 gio launch "$prefix/share/applications/$(basename "$desktop")" > "$tmp/gio.log" 2>&1 || status=$?
  pid=
  for _ in $(seq 100); do
    pid=$(pgrep -f -x "$launched" || true)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -z "$pid" ] || kill "$pid"
  [ "$status" -eq 0 ] || fail "gio launch failed ($status): $(cat "$tmp/gio.log")"
  [ -n "$pid" ] || fail "gio launch did not start $launched"
  exec_line=$(sed -n 's/^Exec=//p' "$desktop")
  [ "$exec_line" = /usr/games/ruhmeshalle ] || fail "the entry installed for /usr runs $exec_line"
  echo "ok: GIO launches the installed entry ($(sed -n 's/^Exec=//p' "$prefix/share/applications/$(basename "$desktop")")) without the games folder on PATH"

  # It starts and keeps running on the offscreen platform...
  status=0
  QT_QPA_PLATFORM=offscreen timeout 3 "$program" || status=$?
  [ "$status" -eq 124 ] || fail "the program ended by itself on the offscreen platform (status $status)"
  # ...and shows its window on a real X server. Xvfb picks a free display
  # itself and names it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  [ -s "$tmp/display" ] || fail "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$tmp/display")
  "$program" 2>/dev/null &
  pid=$!
  # It takes well under a second, but far longer on a loaded machine: wait
  # for as long as the program runs, up to a minute.
  window=
  for _ in $(seq 600); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Form1\":" {print $1; exit}' || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  wm_class=
  [ -z "$window" ] || wm_class=$(xprop -id "$window" WM_CLASS 2>/dev/null || true)
  kill "$pid" "$xvfb" 2>/dev/null || true
  wait "$pid" "$xvfb" 2>/dev/null || true
  unset DISPLAY
  [ -n "$window" ] || fail "no window named Form1 appeared"
  echo "ok: the installed program shows its window Form1"
  # A dock matches the window to its entry by the class part of WM_CLASS.
  startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
  echo "$wm_class; StartupWMClass=$startup_class"
  [ -n "$startup_class" ] || fail "the desktop entry has no StartupWMClass"
  case $wm_class in
    *", \"$startup_class\"") ;;
    *) fail "the window's WM_CLASS ($wm_class) does not match StartupWMClass=$startup_class" ;;
  esac
  echo "ok: the window's WM_CLASS matches the desktop entry"

  # Uninstalled as the README says, through the build's uninstall target's
  # script (the target itself names the configured prefix): no file is left,
  # and no folder but the prefix's own ones, which others' files share.
  # Another program's files in two of the folders that the install made (an
  # icon, and a hidden file alone in a folder) stay, and so do their
  # folders.
  other_icon=share/icons/hicolor/48x48/apps/other.png other_mark=share/metainfo/.other
  touch "$prefix/$other_icon" "$prefix/$other_mark"
  cmake -DMANIFEST="$build/install_manifest.txt" -DPREFIX="$prefix" \
    -DKEEP="games|bin|include|lib/$multiarch|share|share/man|share/doc" -P "$src/cmake/uninstall.cmake" >/dev/null
  [ -f "$prefix/$other_icon" ] && [ -f "$prefix/$other_mark" ] || fail "the uninstall removed another program's files"
  rm "$prefix/$other_icon" "$prefix/$other_mark"
  left=$(cd "$prefix" && find . -mindepth 1 \( -type d -printf '%p/\n' -o -printf '%p\n' \) | sort | tr '\n' ' ')
  [ "$left" = "./games/ ./include/ ./lib/ ./lib/$multiarch/ ./share/ ./share/doc/ ./share/icons/ ./share/icons/hicolor/ \
./share/icons/hicolor/48x48/ ./share/icons/hicolor/48x48/apps/ ./share/man/ ./share/metainfo/ " ] ||
    fail "the uninstall left: $left"
  echo "ok: the uninstall removes every file of its own and the folders it leaves empty, and keeps others' files"
fi

if [ "$part" = all ]; then
  check_packages
fi
