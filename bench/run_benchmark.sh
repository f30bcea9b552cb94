#!/usr/bin/env bash
# Measures hoarscan against the reading floor (Clipper alone reading the same file
# in one reader session) on three real files of typical size (12 to 36 thousand
# reflections) and on synthetic files of about 20 thousand, 0.5, 2 and 8 million
# reflections. Run by hand on a quiet machine; the 8 million file alone takes
# several minutes. Never part of the test suite.
#
# Usage: bench/run_benchmark.sh [BUILD_DIR]      (default: build/ beside bench/)
# Environment:
#   KESTRIN_BENCH_DIR  folder for the generated files and logs (/tmp/kestrin-bench)
#   RUNS               timed runs of each program per size, after one warm-up (5)
#   SIZES              the files to run, a subset of "hewl ceue cdk1 20k 500k 2m 8m"
#   KESTRIN_DATA       where the real files are (tests/data; ceue and cdk1 are
#                      read in place from its local-only/ folder and skipped if absent)
#   HOARSCAN           the program to measure (BUILD_DIR/driver/hoarscan)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
scratch=${KESTRIN_BENCH_DIR:-/tmp/kestrin-bench}
runs=${RUNS:-5}
sizes=${SIZES:-hewl ceue cdk1 20k 500k 2m 8m}
declare -A target=([20k]=20000 [500k]=500000 [2m]=2000000 [8m]=8000000)
data=${KESTRIN_DATA:-$here/../tests/data}
declare -A real=([hewl]=$data/rs_HEWL_SSAD_24IDC.mtz
                 [ceue]=$data/local-only/i2_ceue_Initial_4_LICAM.mtz
                 [cdk1]=$data/local-only/i2_CDK1CyclinBCKS2Compound23.mtz)

hoarscan=${HOARSCAN:-$build/driver/hoarscan}
floor=$build/bench/read_floor
generate=$build/bench/make_synthetic_mtz
measure=$build/bench/measure_run
for program in "$hoarscan" "$floor" "$generate" "$measure"; do
  [[ -x $program ]] || { echo "missing $program: build the project first" >&2; exit 1; }
done
for size in $sizes; do
  [[ -n ${target[$size]:-} || -n ${real[$size]:-} ]] || { echo "unknown size $size" >&2; exit 1; }
done
mkdir -p "$scratch"
log=$scratch/runs-$(date +%Y%m%d-%H%M%S).txt

median() {
  sort -g | awk '{ v[NR] = $1 }
                 END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
     "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
     "Debian $(cat /etc/debian_version 2>/dev/null || echo '?')," \
     "Clipper $(dpkg-query -W -f '${Version}' libclipper2 2>/dev/null || echo '?')"
echo "runs per program and size: $runs after one warm-up; every run: $log"
printf '%-5s %11s %11s %9s %7s %9s %13s %10s %7s\n' file reflections hoarscan_s floor_s ratio \
  cpu_ratio hoarscan_MiB floor_MiB ratio

# Median over the logged runs of one program at the current size; field 3 is
# wall seconds, field 4 KiB, field 5 CPU seconds (user + system).
figure() {
  awk -v size="$size" -v program="$1" -v field="$2" \
    '$1 == size && $2 == program { print $field }' "$log" | median
}
# Median of the CPU time ratios of the runs taken side by side, pair by pair.
cpu_ratio() {
  paste <(awk -v size="$size" '$1 == size && $2 == "hoarscan" { print $5 }' "$log") \
        <(awk -v size="$size" '$1 == size && $2 == "floor" { print $5 }' "$log") |
    awk '{ print $1 / $2 }' | median
}
# Rows of an MTZ file, from the NCOL record of its header.
mtz_rows() {
  local location
  location=$(od -An -t d4 -j 4 -N 4 "$1" | tr -d ' ')
  tail -c +$(( (location - 1) * 4 + 1 )) "$1" | head -c 8000 |
    grep -aoE 'NCOL +[0-9]+ +[0-9]+' | awk '{ print $3; exit }'
}

declare -A count hoarscan_s floor_s
for size in $sizes; do
  if [[ -n ${real[$size]:-} ]]; then
    file=${real[$size]}
    if [[ ! -r $file ]]; then
      echo "$size: $file is not here, skipped" >&2
      continue
    fi
    count[$size]=$(mtz_rows "$file")
  else
    file=$scratch/synthetic_$size.mtz
    if [[ ! -s $file || ! -s $file.count ]]; then
      "$generate" "$file" --reflections "${target[$size]}" --seed 1 > "$file.log"
      awk '{ print $1; exit }' "$file.log" > "$file.count"
    fi
    count[$size]=$(<"$file.count")
  fi

  # The warm-up also checks that both programs read the file in full.
  "$hoarscan" "$file" > "$scratch/hoarscan.out" 2> "$scratch/hoarscan.err" || true
  if ! grep -q '^IceringID' "$scratch/hoarscan.out" || [[ -s $scratch/hoarscan.err ]]; then
    echo "hoarscan did not analyse $file:" >&2
    cat "$scratch/hoarscan.err" >&2
    exit 1
  fi
  echo "# $size floor read: $("$floor" "$file")" >> "$log"

  for ((run = 1; run <= runs; ++run)); do
    echo "$size hoarscan $("$measure" "$hoarscan" "$file")" >> "$log"
    echo "$size floor $("$measure" "$floor" "$file")" >> "$log"
  done
  hoarscan_s[$size]=$(figure hoarscan 3)
  floor_s[$size]=$(figure floor 3)
  hoarscan_kib=$(figure hoarscan 4)
  floor_kib=$(figure floor 4)
  awk -v size="$size" -v n="${count[$size]}" -v ht="${hoarscan_s[$size]}" \
      -v ft="${floor_s[$size]}" -v cr="$(cpu_ratio)" -v hm="$hoarscan_kib" \
      -v fm="$floor_kib" 'BEGIN {
    printf "%-5s %11d %11.3f %9.3f %7.2f %9.3f %13.1f %10.1f %7.2f\n",
           size, n, ht, ft, ht / ft, cr, hm / 1024, fm / 1024, hm / fm }'
done

if [[ -n ${count[8m]:-} && -n ${count[500k]:-} ]]; then
  awk -v h8="${hoarscan_s[8m]}" -v f8="${floor_s[8m]}" -v n8="${count[8m]}" \
      -v h05="${hoarscan_s[500k]}" -v f05="${floor_s[500k]}" -v n05="${count[500k]}" 'BEGIN {
    printf "time per reflection, 8m relative to 500k: hoarscan %.2f, floor %.2f\n",
           (h8 / n8) / (h05 / n05), (f8 / n8) / (f05 / n05) }'
fi
