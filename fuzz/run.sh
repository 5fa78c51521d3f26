#!/bin/sh
# Runs one fuzzing target for a set time over its seed corpus.
#   run.sh BINARY SEEDS SECONDS [WORK]
# With WORK, new inputs the fuzzer finds are kept there (make fuzz); without it the seeds are
# only read (the short run in the test suite). A crash, a sanitizer report or a failed check
# ends the run with its input saved and a non-zero status.
set -eu
binary=$1 seeds=$2 seconds=$3 work=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
trap 'rm -rf "$out"' EXIT
if [ -n "$work" ]; then
  mkdir -p "$work"
  corpus="$work $seeds"
else
  corpus="$out/corpus $seeds"
  mkdir -p "$out/corpus"
fi
# -rss_limit_mb: a run holds at most a few hundred MB; more is a leak or a runaway allocation.
# shellcheck disable=SC2086
"$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -print_final_stats=1 \
  -artifact_prefix="${work:-$out}/" $corpus 2>"$out/log" || {
  status=$?
  tail -n 60 "$out/log"
  [ -z "$work" ] && cp "$out"/crash-* "$out"/timeout-* "$out"/oom-* . 2>/dev/null || true
  exit $status
}
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE' "$out/log" || true
