#!/usr/bin/env bash
# Builds both targets from one source tree and puts the shipped files in
# dist/win32 and dist/win64. Arguments name the CMake targets to build (all of
# them when there are none). QARV_BUILD_DIR picks another build folder (and
# then leaves dist/ alone), so that several builds can live side by side.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh"
builds=${QARV_BUILD_DIR:-$root/build}
for target in win32 win64; do
  dir="$builds/$target"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$target.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$dir" ${1:+--target "$@"}
  if [ -z "${QARV_BUILD_DIR:-}" ]; then
    cmake --install "$dir" --prefix "$root/dist/$target" >/dev/null
  fi
done
