#!/usr/bin/env bash
# Builds the plug-in natively with clang (native/) and checks it: the Linux
# plug-in qarvtc.wcx as shipped, exporting exactly the WCX functions, with
# its options dialog in a real host (options-dialog-linux-test.sh), and its
# peak memory on archives of a million entries; the unit
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, those with
# threads under ThreadSanitizer; and every fuzz target run once over each
# seed of the corpus (fuzz/make-corpus.sh) and each past finding in
# fuzz/findings/. No open-ended fuzzing: that is fuzz/run.sh. Builds go to
# $QARV_BUILD_DIR (default build/) as native-release, native-asan and
# native-tsan.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
builds=${QARV_BUILD_DIR:-$root/build}
"$root/tools/setup.sh" native

for build in release:none asan:address tsan:thread; do
  dir=$builds/native-${build%%:*}
  if [ ! -f "$dir/build.ninja" ]; then
    CXX=clang++-14 cmake -S "$root/native" -B "$dir" -G Ninja -DQARV_SANITIZER="${build#*:}" >/dev/null
  fi
  cmake --build "$dir" -j2
  # The shipped build runs its memory test (archives of a million entries);
  # its exports are checked below.
  ctest --test-dir "$dir" --output-on-failure
done

# The shipped plug-in shows hosts the WCX functions and nothing else.
exported=$(nm -D --defined-only "$builds/native-release/qarvtc.wcx" | awk '{print $3}' | sort)
expected=$(tr -d ' \t' <"$root/native/qarvtc.map" | grep -v -e global: -e local: -e '^[{}]' |
  tr ';' '\n' | grep . | sort)
if [ "$exported" != "$expected" ]; then
  echo "native-test: qarvtc.wcx exports differ from native/qarvtc.map:" >&2
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  exit 1
fi

# An entry over 4 GiB packed, extracted and compared byte for byte by the
# shipped plug-in: a sparse file of zeros with marks at its start, around
# 4 GiB and at its end, on tmpfs where there is one, so that it costs seconds.
big_base=/dev/shm
[ -w "$big_base" ] || big_base=${TMPDIR:-/tmp}
big=$(mktemp -d "$big_base/qarv-big.XXXXXX")
trap 'rm -rf "$big"' EXIT
mkdir "$big/src" "$big/out"
big_size=$(((4 << 30) + 4099))
truncate -s "$big_size" "$big/src/big.bin"
for at in 0 $(((4 << 30) - 2)) $((big_size - 5)); do
  printf 'mark' | dd of="$big/src/big.bin" bs=1 seek="$at" conv=notrunc status=none
done
release=$builds/native-release
"$release/wcxhost" -p "$release/qarvtc.wcx" a "$big/big.qarv" "$big/src" big.bin >/dev/null
"$release/wcxhost" -p "$release/qarvtc.wcx" x "$big/big.qarv" "$big/out" >/dev/null
if ! cmp "$big/src/big.bin" "$big/out/big.bin"; then
  echo "native-test: the entry over 4 GiB came back different" >&2
  exit 1
fi
rm -rf "$big"
echo "native-test: an entry over 4 GiB came back byte for byte"

asan=$builds/native-asan
corpus=$builds/native-corpus
"$root/fuzz/make-corpus.sh" "$asan/seed_archives" "$corpus"
failed=()
for target in tar_header zstd_reader api_walk api_rewrite; do
  inputs=("$corpus/$target"/*)
  if [ -d "$root/fuzz/findings/$target" ]; then
    inputs+=($(find "$root/fuzz/findings/$target" -type f ! -name '*.md'))
  fi
  printf 'native-test: replaying %d inputs through %s\n' "${#inputs[@]}" "$target"
  log=$asan/replay-$target.log
  if ! "$asan/${target}_fuzzer" -rss_limit_mb=2048 -timeout=60 "${inputs[@]}" >"$log" 2>&1; then
    grep -E 'Running: |ERROR|SUMMARY|check failed' "$log" | tail -n 20 >&2
    failed+=("$target (see $log)")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'native-test: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "native-test: all passed"
