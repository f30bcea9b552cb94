#!/usr/bin/env bash
# Throughput of hoarscan-report's batch against one hoarscan process per file
# started by GNU parallel, on the same 1000 small files, at several -j: files per
# second, the batch's own cost per file and the peak memory of the whole run.
# Beside them, the list in chunks, each analysed by bench/analysis_cost --fork
# (a forked process per file and nothing else), j chunks at a time: what the
# machine gives for process-per-file work at that -j, with no batch at all.
# Run by hand on a quiet machine; never part of the test suite.
#
# Usage: bench/run_throughput.sh [BUILD_DIR]      (default: build/ beside bench/)
# Environment:
#   KESTRIN_BENCH_DIR  folder for the logs and, while running, the files (/tmp/kestrin-bench)
#   KESTRIN_DATA       the real data files copied into the set (tests/data)
#   FILES              files in the set (1000)
#   RUNS               timed runs of each program at each -j, interleaved (3)
#   JOBS               the -j values ("1 2 4 8 <cores>")
#   MEMORY_JOBS        the -j values whose peak memory is sampled ("1 <cores>")
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
scratch=${KESTRIN_BENCH_DIR:-/tmp/kestrin-bench}
data=${KESTRIN_DATA:-$here/../tests/data}
files=${FILES:-1000}
runs=${RUNS:-3}
cores=$(nproc)
jobs=${JOBS:-1 2 4 8 $cores}
memory_jobs=${MEMORY_JOBS:-1 $cores}

report=$build/driver/hoarscan-report
hoarscan=$build/driver/hoarscan
generate=$build/bench/make_synthetic_mtz
measure=$build/bench/measure_run
analysis=$build/bench/analysis_cost
for program in "$report" "$hoarscan" "$generate" "$measure" "$analysis"; do
  [[ -x $program ]] || { echo "missing $program: build the project first" >&2; exit 1; }
done
command -v parallel > /dev/null || { echo "GNU parallel is missing (apt install parallel)" >&2; exit 1; }
shopt -s nullglob
real=("$data"/*.mtz)  # the files that may be copied; local-only/ is not read
(( ${#real[@]} > 0 )) || { echo "no MTZ files in $data" >&2; exit 1; }

mkdir -p "$scratch"
set_dir=$(mktemp -d "$scratch/throughput-XXXXXX")
trap 'rm -rf "$set_dir"' EXIT
log=$scratch/throughput-$(date +%Y%m%d-%H%M%S).txt

# The set: two files in five are copies of the real files, taken in turn; the
# others synthetic, 10 to 50 thousand reflections (the sizes of a survey's
# typical files), each with its own seed.
list=$set_dir/files.txt
: > "$list"
for ((i = 0; i < files; ++i)); do
  if (( i % 5 < 2 )); then
    source=${real[$(( (i / 5 * 2 + i % 5) % ${#real[@]} ))]}
    target=$set_dir/real_$i.mtz
    cp "$source" "$target"
  else
    target=$set_dir/synthetic_$i.mtz
    echo "$target --reflections $(( 10000 + (i * 7919) % 40001 )) --seed $i"
  fi
  echo "$target" >> "$list"
done | xargs -P 4 -L 1 "$generate" > /dev/null

median() {
  sort -g | awk '{ v[NR] = $1 }
                 END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "machine: $cores cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
     "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
     "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "set: $files files ($(du -sh "$set_dir" | cut -f1)), every run: $log"

# The work of a worker in this one process, and in a process forked for each
# file: the floors of the batch's cost with and without a fresh process.
"$report" --files-from "$list" -j "$cores" --summary "$set_dir/warm.tsv" 2> /dev/null  # fills the page cache
for ((run = 1; run <= runs; ++run)); do
  echo "analysis $("$analysis" "$list")" >> "$log"
  echo "forked $("$analysis" --fork "$list")" >> "$log"
done
analysis_wall=$(awk '$1 == "analysis" { print $3 }' "$log" | median)
analysis_cpu=$(awk '$1 == "analysis" { print $4 }' "$log" | median)
forked_wall=$(awk '$1 == "forked" { print $3 }' "$log" | median)
forked_cpu=$(awk '$1 == "forked" { print $4 }' "$log" | median)
if awk '($1 == "analysis" || $1 == "forked") && $5 != 0 { bad = 1 } END { exit !bad }' "$log"; then
  echo "some files of the set could not be analysed" >&2
  exit 1
fi

# Interleaved: at each -j the batch and GNU parallel run alternately, the one
# starting swapping from run to run.
batch_run() {
  echo "$1 batch $("$measure" "$report" --files-from "$list" -j "$1" \
                   --summary "$set_dir/summary.tsv")" >> "$log"
}
parallel_run() {
  echo "$1 parallel $("$measure" parallel --will-cite -u -j "$1" "$hoarscan" :::: "$list")" \
    >> "$log"
}
# Eight chunks a job, handed out as jobs finish, so that no job is left with
# the slow files while the others wait.
shards_run() {
  rm -f "$set_dir"/shard.*
  split -n "r/$(( 8 * $1 ))" -d -a 4 "$list" "$set_dir/shard."
  echo "$1 shards $("$measure" sh -c 'ls "$1"/shard.* | xargs -P "$2" -n 1 "$3" --fork' sh \
                    "$set_dir" "$1" "$analysis")" >> "$log"
}
for ((run = 1; run <= runs; ++run)); do
  for j in $jobs; do
    if (( run % 2 )); then
      batch_run "$j"; parallel_run "$j"; shards_run "$j"
    else
      shards_run "$j"; parallel_run "$j"; batch_run "$j"
    fi
  done
done
for j in $memory_jobs; do
  echo "$j batch-memory $("$here/peak_memory.py" -- "$report" --files-from "$list" -j "$j" \
                          --summary "$set_dir/summary.tsv")" >> "$log"
  echo "$j parallel-memory $("$here/peak_memory.py" -- parallel --will-cite -u -j "$j" \
                             "$hoarscan" :::: "$list")" >> "$log"
done

# Field 3 of a logged run is its wall time in seconds, 5 its CPU time.
figure() {
  awk -v j="$1" -v program="$2" -v field="$3" '$1 == j && $2 == program { print $field }' \
    "$log" | median
}
# Median over the runs of batch rate / parallel rate, pair by pair.
pair_ratio() {
  paste <(awk -v j="$1" '$1 == j && $2 == "batch" { print $3 }' "$log") \
        <(awk -v j="$1" '$1 == j && $2 == "parallel" { print $3 }' "$log") |
    awk '{ print $2 / $1 }' | median
}

echo "the work in one process: $(printf '%.2f' "$analysis_wall") ms wall," \
     "$(printf '%.2f' "$analysis_cpu") ms CPU per file; in a process forked for each file:" \
     "$(printf '%.2f' "$forked_wall") ms wall, $(printf '%.2f' "$forked_cpu") ms CPU" \
     "(bench/analysis_cost, medians of $runs)"
printf '%4s %12s %15s %13s %13s %12s %15s\n' -j batch_files/s parallel_files/s \
  batch/parallel shards_files/s batch_cpu_ms parallel_cpu_ms
declare -A rate
for j in $jobs; do
  batch_s=$(figure "$j" batch 3)
  parallel_s=$(figure "$j" parallel 3)
  rate[$j]=$(awk -v n="$files" -v s="$batch_s" 'BEGIN { print n / s }')
  awk -v j="$j" -v n="$files" -v b="$batch_s" -v p="$parallel_s" -v r="$(pair_ratio "$j")" \
      -v sh="$(figure "$j" shards 3)" -v bc="$(figure "$j" batch 5)" \
      -v pc="$(figure "$j" parallel 5)" 'BEGIN {
    printf "%4d %12.1f %15.1f %13.2f %13.1f %12.2f %15.2f\n", j, n / b, n / p, r, n / sh,
           1000 * bc / n, 1000 * pc / n }'
done
if [[ -n ${rate[1]:-} ]]; then
  awk -v n="$files" -v b="$(figure 1 batch 3)" -v bc="$(figure 1 batch 5)" \
      -v aw="$analysis_wall" -v ac="$analysis_cpu" -v fw="$forked_wall" -v fc="$forked_cpu" \
      'BEGIN {
    printf "batch overhead per file at -j 1: %.2f ms wall, %.2f ms CPU beyond a forked process" \
           " per file; %.2f ms wall, %.2f ms CPU beyond the same work in one process\n",
           1000 * b / n - fw, 1000 * bc / n - fc, 1000 * b / n - aw, 1000 * bc / n - ac }'
  for j in $jobs; do
    (( j > 1 )) || continue
    awk -v j="$j" -v r1="${rate[1]}" -v rj="${rate[$j]}" -v n="$files" \
        -v s1="$(figure 1 shards 3)" -v sj="$(figure "$j" shards 3)" 'BEGIN {
      printf "-j %d: batch %.2f x its -j 1 rate, %.2f of j x it; shards %.2f of j x theirs\n",
             j, rj / r1, rj / (j * r1), (n / sj) / (j * n / s1) }'
  done
fi
for j in $memory_jobs; do
  for program in batch parallel; do
    awk -v j="$j" -v program="$program" '$1 == j && $2 == program "-memory" {
      printf "peak memory at -j %d, %s: %.1f MiB Pss summed over its processes (%.1f MiB Rss),"\
             " at most %d processes, %d samples\n", j, program, $3 / 1024, $4 / 1024, $5, $6 }' \
      "$log"
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
