#!/usr/bin/env bash
# Runs every fuzz target of the photon file readers for a bounded time:
#   run_fuzz.sh BUILD SECONDS [REAL.pt3 [REAL.spc]]
# Seeds come from make_fuzz_seeds (the tests' writers, the real PT3
# measurement's headers with its first records, the real SPC recording with
# its set-up file); the corpus grows in
# BUILD/corpus. Any finding (a crash, a sanitizer report, a leak, a
# timeout) stops with a non-zero status and leaves the input in
# BUILD/findings.
set -euo pipefail
build=$1
seconds=$2
real=${3:-}
real_spc=${4:-}
seeds="$build/seeds"
rm -rf "$seeds"
"$build/make_fuzz_seeds" "$seeds" ${real:+"$real"} ${real_spc:+"$real_spc"}
mkdir -p "$build/findings"
for target in photon_file pt3 ptu hdf5 hydraharp spc; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/fuzz_$target.log"
  status=0
  "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" "$corpus" "$seeds/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$target: ${runs:-?} inputs in ${seconds} s, status $status"
  if [ "$status" -ne 0 ]; then
    grep -E "ERROR|SUMMARY|Test unit written" "$log" || tail -20 "$log"
    exit 1
  fi
done
