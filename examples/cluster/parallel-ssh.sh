#!/usr/bin/env bash
# The same batch spread over machines with GNU parallel and SSH, for sites
# without a scheduler. Every host must see the files and OUT under the same
# paths (a shared file system) and have hoarscan-report on its PATH; each host
# runs one chunk at a time, with all its cores.
#
#   examples/cluster/parallel-ssh.sh files.txt out host1,host2,host3 [CHUNK]
#
# ':' as a host name is this machine, without SSH. The joined tables are
# OUT/summary.tsv and OUT/rings.tsv. Rerunning the same command resumes every
# chunk that was cut short.
set -euo pipefail
list=${1:?usage: parallel-ssh.sh FILE_LIST OUT_DIR HOSTS [CHUNK]}
mkdir -p "${2:?output folder missing}/lists"
out=$(cd "$2" && pwd)
hosts=${3:?hosts missing, e.g. host1,host2 or :}
chunk=${4:-500}
program=${HOARSCAN_REPORT:-hoarscan-report}

split -l "$chunk" -d -a 5 "$list" "$out/lists/"
# One job per host at a time (-j 1): hoarscan-report itself uses the host's cores.
# The status of hoarscan-report is 1 when some file failed; that chunk's rows
# say which, so parallel goes on with the others.
ls "$out"/lists/* | parallel -S "$hosts" -j 1 --workdir "$PWD" \
  "$program --files-from {} --summary $out/summary.{/}.tsv --table $out/rings.{/}.tsv \
   --resume || [ \$? -eq 1 ]"
"$program" --merge "$out"/summary.*.tsv > "$out/summary.tsv"
"$program" --merge "$out"/rings.*.tsv > "$out/rings.tsv"
