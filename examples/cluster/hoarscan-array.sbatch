#!/usr/bin/env bash
# One task of a Slurm job array over a list of reflection files: task i takes
# lines i*CHUNK+1 to (i+1)*CHUNK of the list and writes its own two tables,
# OUT/summary.NNNNN.tsv and OUT/rings.NNNNN.tsv. Submit and join with:
#
#   n=$(wc -l < files.txt); chunk=500
#   job=$(sbatch --parsable --array=0-$(( (n + chunk - 1) / chunk - 1 )) \
#         examples/cluster/hoarscan-array.sbatch files.txt out $chunk)
#   sbatch --dependency=afterany:$job --wrap \
#     'hoarscan-report --merge out/summary.*.tsv > summary.tsv &&
#      hoarscan-report --merge out/rings.*.tsv > rings.tsv'
#
# The chunk numbers are zero-padded, so the shell's sorted glob joins the
# chunks in list order. A task that is requeued or resubmitted resumes its
# chunk (--resume) instead of starting again. Exit status 1 of a task means
# that some of its files failed (their rows say why) or that it could not
# write its tables (its log says so).
#SBATCH --job-name=hoarscan
#SBATCH --cpus-per-task=4
#SBATCH --time=01:00:00
#SBATCH --output=hoarscan-%A_%a.log
set -euo pipefail
list=${1:?usage: sbatch --array=0-N hoarscan-array.sbatch FILE_LIST OUT_DIR [CHUNK]}
out=${2:?output folder missing}
chunk=${3:-500}
task=${SLURM_ARRAY_TASK_ID:?submit with sbatch --array}
program=${HOARSCAN_REPORT:-hoarscan-report}

mkdir -p "$out"
name=$(printf '%05d' "$task")
first=$(( task * chunk + 1 ))
sed -n "${first},$(( first + chunk - 1 ))p" "$list" > "$out/list.$name"
exec "$program" --files-from "$out/list.$name" -j "${SLURM_CPUS_PER_TASK:-1}" \
  --summary "$out/summary.$name.tsv" --table "$out/rings.$name.tsv" --resume
