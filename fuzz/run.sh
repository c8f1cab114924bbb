#!/usr/bin/env bash
# Fuzzes every target for SECONDS each, one after the other: builds the
# targets (native/, ASan + UBSan), makes the seed corpus, and runs libFuzzer
# over the target's growing corpus (kept in the build folder between runs)
# and the seeds (past findings are replayed by tools/native-test.sh, not
# fuzzed from). A run that fails saves its input in
# fuzz/findings/<target>/ and the target goes on fuzzing for the rest of its
# time. Prints, per target, the executions and how many a second, the
# coverage (libFuzzer's cov: and ft: at the end) and the new findings.
# Usage: fuzz/run.sh SECONDS [TARGET...] (every target when none is named).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
builds=${QARV_BUILD_DIR:-$root/build}
seconds=${1:-}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 SECONDS [TARGET...]" >&2; exit 2; }
shift
all=(tar_header zstd_reader api_walk api_rewrite)
targets=("${@:-${all[@]}}")
for target in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $target "* ]] || { echo "$0: no target $target (${all[*]})" >&2; exit 2; }
done

"$root/tools/setup.sh" native
asan=$builds/native-asan
if [ ! -f "$asan/build.ninja" ]; then
  CXX=clang++-14 cmake -S "$root/native" -B "$asan" -G Ninja -DQARV_SANITIZER=address >/dev/null
fi
cmake --build "$asan" -j2 >/dev/null
"$root/fuzz/make-corpus.sh" "$asan/seed_archives" "$builds/native-corpus" >/dev/null

# One libFuzzer run after another while the target's time lasts: each ends
# at its first failure.
summary=()
for target in "${targets[@]}"; do
  corpus=$builds/fuzz-corpus/$target
  findings=$root/fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  before=$(ls "$findings")
  log=$builds/fuzz-$target.log
  : >"$log"
  execs=0
  cov=? ft=?
  end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    part=$log.part
    "$asan/${target}_fuzzer" "$corpus" "$builds/native-corpus/$target" \
      -max_total_time=$((end - SECONDS)) -rss_limit_mb=2048 -max_len=1048576 -timeout=30 \
      -print_final_stats=1 -artifact_prefix="$findings/" >"$part" 2>&1 || true
    cat "$part" >>"$log"
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$part" | tail -n 1)
    # A run that stopped at a failure prints no final stats: its last status
    # line counts.
    [ -n "$n" ] || n=$(grep -oE '^#[0-9]+' "$part" | tail -n 1 | tr -d '#')
    execs=$((execs + ${n:-0}))
    line=$(grep -E '^#[0-9]+.* cov: ' "$part" | tail -n 1 || true)
    if [ -n "$line" ]; then
      cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$line")
      ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$line")
    fi
    grep -q 'Test unit written to' "$part" || break
  done
  rm -f "$log.part"
  new=$(comm -13 <(echo "$before") <(ls "$findings") | grep -v '^$' || true)
  summary+=("$(printf '%-13s executions %-9s per second %-6s cov %-6s ft %-6s findings %s' "$target" \
    "$execs" "$((execs / seconds))" "$cov" "$ft" "$(echo "$new" | grep -c . || true)")")
  while read -r f; do
    [ -n "$f" ] && summary+=("    fuzz/findings/$target/$f")
  done <<<"$new"
done
printf '%s\n' "${summary[@]}"
