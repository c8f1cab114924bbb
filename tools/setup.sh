#!/usr/bin/env bash
# Installs everything QARV's build and tests need on a Debian 12 machine, from
# Debian's own packages, and builds the static libraries the Windows targets
# link against (zstd from Debian's source package, GoogleTest from
# /usr/src/googletest). Safe to run again: each step is skipped when its result
# is already there, so a second run takes a moment. `setup.sh native` installs
# only what the native build of the archive core needs (tools/native-test.sh);
# `setup.sh filemanager` adds to that the file manager, virtual X server and
# X tools that tools/filemanager-test.sh drives; `setup.sh bench` adds to the
# whole set-up what bench/run.sh runs besides QARV: the peer tools, matplotlib
# for its chart, and zstd.exe for win64, built from the same zstd source as
# the library the plug-in links.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$root/.deps"

step() { printf 'setup: %s\n' "$*" >&2; }
fail() { printf 'setup: FAILED: %s\n' "$*" >&2; exit 1; }

# Installs those of the given packages that are missing; with need_update=1
# it runs apt-get update even when none is.
need_update=0
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
    [ "$(id -u)" = 0 ] || fail "packages missing (${missing[*]}); run as root so apt-get can install them"
    step "apt-get update"
    apt-get update -qq >/dev/null 2>&1 || step "apt-get update reported problems; trying to install anyway"
    if [ ${#missing[@]} -gt 0 ]; then
      step "installing: ${missing[*]}"
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
        || fail "apt-get install ${missing[*]}"
    fi
  fi
}

# The native build of the archive core: clang with its sanitizer and libFuzzer
# runtimes, the system's libzstd, xxHash's header (every build compiles it in
# whole, the Windows ones included), GoogleTest's sources, the tools the seed
# corpus is made with, and the other tar writers the interop tests read
# archives of.
native_packages=(
  clang-14 libclang-rt-14-dev libfuzzer-14-dev libzstd-dev libxxhash-dev cmake ninja-build googletest
  zstd libarchive-tools tar python3 busybox pax cpio
)
# A real file manager that loads WCX plug-ins, run under a virtual X server
# and driven by keystrokes (tools/filemanager-test.sh), with what it needs to
# find its windows, read the clipboard and take screenshots.
filemanager_packages=(doublecmd-qt xvfb xdotool xclip imagemagick)
case "${1:-}" in
  native) install_missing "${native_packages[@]}"; exit 0 ;;
  filemanager) install_missing "${native_packages[@]}" "${filemanager_packages[@]}"; exit 0 ;;
esac
mode=${1:-}

# The Windows builds and their tests: the cross compilers, Wine, and for the
# options dialog's test under Wine a display of its own, keys typed at it and
# screenshots.
packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine64 locales gzip xz-utils time dpkg-dev xvfb xdotool imagemagick
  "${native_packages[@]}"
)
[ "$mode" != bench ] || packages+=(python3-matplotlib binutils-mingw-w64-x86-64)

src_list=/etc/apt/sources.list.d/qarv-deb-src.sources
if [ ! -f "$src_list" ]; then
  [ "$(id -u)" = 0 ] || fail "run as root once, to add Debian's source entry ($src_list)"
  step "adding a deb-src entry for bookworm and bookworm-updates"
  cat >"$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi
install_missing "${packages[@]}"

# Code page 932 under Wine needs a Japanese locale on the Linux side.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  step "generating the ja_JP.UTF-8 locale"
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 || fail "localedef ja_JP.UTF-8"
fi

# zstd for both Windows targets, from Debian's source package.
mkdir -p "$deps"
if [ ! -d "$deps/zstd-src" ]; then
  step "fetching Debian's libzstd source package"
  rm -rf "$deps/dl" && mkdir -p "$deps/dl"
  if ! (cd "$deps/dl" && apt-get source --download-only libzstd >/dev/null 2>&1); then
    apt-get update -qq >/dev/null 2>&1 || true
    (cd "$deps/dl" && apt-get source --download-only libzstd >/dev/null 2>&1) \
      || fail "apt-get source --download-only libzstd (is the deb-src entry in $src_list reachable?)"
  fi
  orig=$(ls "$deps"/dl/libzstd_*.orig.tar.* | head -n 1)
  [ -n "$orig" ] || fail "no orig tarball in $deps/dl"
  mkdir -p "$deps/zstd-src.tmp"
  tar -xf "$orig" -C "$deps/zstd-src.tmp" --strip-components=1 || fail "unpacking $orig"
  mv "$deps/zstd-src.tmp" "$deps/zstd-src"
fi

# Configures, builds and installs a CMake project for a Windows target into
# .deps/TARGET: cmake_lib NAME TARGET SOURCE_DIR [CMAKE_OPTION...]
cmake_lib() {
  local name=$1 target=$2 src=$3
  shift 3
  local dir=$deps/build-$name-$target log=$deps/$name-$target.log
  step "building $name for $target"
  rm -rf "$dir"
  cmake -S "$src" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$target.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps/$target" "$@" \
    >"$log" 2>&1 || fail "configuring $name for $target (see $log)"
  cmake --build "$dir" >>"$log" 2>&1 && cmake --install "$dir" >>"$log" 2>&1 \
    || fail "building $name for $target (see $log)"
  rm -rf "$dir"
}

# zstd, and GoogleTest: the tests run on both targets, win64's under wine64
# and win32's under the 32-bit runner (tools/run32-setup.sh).
for target in win32 win64; do
  [ -f "$deps/$target/lib/libzstd.a" ] || cmake_lib zstd "$target" "$deps/zstd-src/build/cmake" \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON -DZSTD_LEGACY_SUPPORT=OFF
  [ -f "$deps/$target/lib/libgtest.a" ] || cmake_lib gtest "$target" /usr/src/googletest \
    -Dgtest_disable_pthreads=OFF
done

# zstd.exe for win64, the benchmark's peer under Wine: the same library and
# level as the plug-in, threads on, linked statically so that it imports only
# Windows' own DLLs. The source tarball has no resource script, so no
# version resource is linked in. Built aside and moved into place whole, so
# that two benchmarks starting at once never run a half-written file.
if [ "$mode" = bench ] && [ ! -x "$deps/win64/bin/zstd.exe" ]; then
  step "building zstd.exe for win64 (about a minute)"
  tmp=$(mktemp -d "$deps/build-zstd-exe.XXXXXX")
  log=$deps/zstd-exe.log
  if cp -r "$deps/zstd-src/." "$tmp/" &&
    make -C "$tmp/programs" -j2 zstd CC=x86_64-w64-mingw32-gcc-posix OS=Windows_NT RES_FILE= \
      HAVE_ZLIB=0 HAVE_LZMA=0 HAVE_LZ4=0 MOREFLAGS=-static >"$log" 2>&1 &&
    grep -q 'building with threading support' "$log" &&
    mkdir -p "$deps/win64/bin" && mv "$tmp/programs/zstd.exe" "$deps/win64/bin/zstd.exe"; then
    rm -rf "$tmp"
  else
    rm -rf "$tmp"
    fail "building zstd.exe for win64 with x86_64-w64-mingw32-gcc-posix from $deps/zstd-src (see $log)"
  fi
fi
