#!/usr/bin/env bash
# What --html DIR and --json DIR cost a batch, by hand and never by CTest: the
# same batch with and without them, alternately, RUNS times each, over copies of
# the MTZ files of KESTRIN_DATA and the bundled example; prints each run's wall
# time and the pages' size on disk.
# Usage: bench/batch_pages.sh [BUILD_DIR]
# Environment:
#   KESTRIN_BENCH_DIR  folder for the copies and the pages (/tmp/kestrin-bench)
#   KESTRIN_DATA       the real files copied (tests/data)
#   COPIES             copies of each file (50)
#   RUNS               runs of each kind (3)
#   JOBS               -j of the batch (8)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
scratch=${KESTRIN_BENCH_DIR:-/tmp/kestrin-bench}/batch-pages
data=${KESTRIN_DATA:-$here/../tests/data}
copies=${COPIES:-50}
runs=${RUNS:-3}
jobs=${JOBS:-8}
report=$build/driver/hoarscan-report

rm -rf "$scratch"
mkdir -p "$scratch/in"
for i in $(seq 1 "$copies"); do
  for file in "$data"/*.mtz "$here"/../examples/*.mtz; do
    cp "$file" "$scratch/in/$i-$(basename "$file")"
  done
done
files=$(ls "$scratch/in" | wc -l)
echo "$files files, -j $jobs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

seconds() {
  local start=$EPOCHREALTIME
  "$@" 2>/dev/null || true
  awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.2f", end - start }'
}
for run in $(seq 1 "$runs"); do
  rm -rf "$scratch/pages" "$scratch/reports"
  plain=$(seconds "$report" "$scratch/in" -j "$jobs" --summary "$scratch/summary.tsv")
  pages=$(seconds "$report" "$scratch/in" -j "$jobs" --summary "$scratch/summary.tsv" \
    --html "$scratch/pages" --json "$scratch/reports")
  echo "run $run: tables only ${plain} s, with --html and --json ${pages} s"
done
echo "pages: $(du -sb "$scratch/pages" | cut -f1) bytes in $(ls "$scratch/pages" | wc -l) files" \
     "(index.html $(stat -c %s "$scratch/pages/index.html") bytes);" \
     "reports: $(du -sb "$scratch/reports" | cut -f1) bytes"
rm -rf "$scratch"
