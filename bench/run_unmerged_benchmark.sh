#!/usr/bin/env bash
# Unmerged input, side by side: hoarscan-report reading, merging and analysing
# the file itself (the whole sweep and its image ranges) against the two-step
# route of `gemmi merge` to a file and hoarscan-report on that file. On a
# synthetic sweep of about 2 million observations made from a real merged file
# (bench/make_unmerged_sweep: symmetry mates, multiplicity, noise, 100 images;
# as MTZ and as XDS_ASCII) and on the real unmerged files. Run by hand on a
# quiet machine; never part of the test suite.
#
# Usage: bench/run_unmerged_benchmark.sh [BUILD_DIR]   (default: build/ beside bench/)
# Environment:
#   KESTRIN_BENCH_DIR  folder for the generated files and logs (/tmp/kestrin-unmerged-bench)
#   RUNS               timed runs of each route per file, alternating, after one warm-up (5)
#   KESTRIN_DATA       the data folder (tests/data): the sweep is made from its
#                      qfit_1G8A.mtz, the real files are its unmerged/ ones and,
#                      when present, those of its local-only/unmerged/
#   OBSERVATIONS       size of the synthetic sweep (2000000)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
scratch=${KESTRIN_BENCH_DIR:-/tmp/kestrin-unmerged-bench}
runs=${RUNS:-5}
data=${KESTRIN_DATA:-$here/../tests/data}
observations=${OBSERVATIONS:-2000000}
report=$build/driver/hoarscan-report
measure=$build/bench/measure_run
sweep=$build/bench/make_unmerged_sweep
for program in "$report" "$measure" "$sweep"; do
  [[ -x $program ]] || { echo "missing $program: build the project first" >&2; exit 1; }
done
command -v gemmi > /dev/null || { echo "needs Debian's gemmi (apt-get install gemmi)" >&2; exit 1; }
mkdir -p "$scratch"
log=$scratch/runs-$(date +%Y%m%d-%H%M%S).txt

"$sweep" "$data/qfit_1G8A.mtz" "$scratch/sweep.mtz" --observations "$observations" \
  --xds "$scratch/sweep.HKL" 2> "$scratch/sweep.txt"
files=("$scratch/sweep.mtz" "$scratch/sweep.HKL")
for file in "$data"/unmerged/*.mtz "$data"/unmerged/*.HKL "$data"/local-only/unmerged/*; do
  [[ -f $file ]] || continue
  # Only what gemmi itself reads: MTZ with batch headers and XDS_ASCII.
  gemmi merge "$file" "$scratch/probe.mtz" > /dev/null 2>&1 && files+=("$file")
done

median() {
  sort -g | awk '{ v[NR] = $1 }
                 END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
     "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), gemmi $(gemmi --version | awk '{print $2}')"
echo "sweep: $(cat "$scratch/sweep.txt"); $runs runs per route after one warm-up; every run: $log"
printf '%-52s %10s %10s %6s %10s %10s %6s %9s %9s %6s\n' file one_wall_s two_wall_s ratio \
  one_cpu_s two_cpu_s ratio one_MiB two_MiB ratio

for file in "${files[@]}"; do
  name=$(basename "$file")
  one=("$report" "$file" --json /dev/null)
  two=(sh -c "gemmi merge '$file' '$scratch/merged.mtz' > /dev/null && '$report' '$scratch/merged.mtz' --json /dev/null")
  "$measure" "${one[@]}" > /dev/null
  "$measure" "${two[@]}" > /dev/null
  for ((run = 0; run < runs; ++run)); do
    echo "$name one $("$measure" "${one[@]}")" >> "$log"
    echo "$name two $("$measure" "${two[@]}")" >> "$log"
  done
  figure() {
    awk -v name="$name" -v route="$1" -v field="$2" '$1 == name && $2 == route { print $field }' \
      "$log" | median
  }
  awk -v name="$name" -v w1="$(figure one 3)" -v w2="$(figure two 3)" \
      -v c1="$(figure one 5)" -v c2="$(figure two 5)" \
      -v m1="$(figure one 4)" -v m2="$(figure two 4)" 'BEGIN {
    printf "%-52s %10.3f %10.3f %6.2f %10.3f %10.3f %6.2f %9.0f %9.0f %6.2f\n",
           name, w1, w2, w1 / w2, c1, c2, c1 / c2, m1 / 1024, m2 / 1024, m1 / m2 }'
done
