#!/usr/bin/env bash
# Builds the plug-in natively with clang (native/) and checks it: the Linux
# plug-in qarvtc.wcx as shipped, exporting exactly the WCX functions, with
# its options dialog in a real host (options-dialog-linux-test.sh); the unit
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
  # The shipped build has no tests of its own; its exports are checked below.
  [ "${build#*:}" = none ] || ctest --test-dir "$dir" --output-on-failure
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

# The options dialog in a real Linux host, the shipped plug-in loaded.
"$root/tools/options-dialog-linux-test.sh" "$builds/native-release" "$builds/screenshots"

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
