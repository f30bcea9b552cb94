#!/usr/bin/env bash
# By hand: ThreadSanitizer over four threads analysing files at once. Debian's
# Clipper and CCP4 libraries are not instrumented, so races inside them would go
# unseen: both are built here with the sanitizer from Debian's own source
# packages (apt-get source, through the machine's apt sources read as deb-src
# into the work folder), and linked with the library's sources twice, with its
# CCP4 lock and with that lock replaced by one no two threads share. Prints, for each, the analyses that
# differ from the serial ones and the data races reported.
# Usage: tests/threads/tsan_threads.sh [work-folder]   (about 5 minutes, 4 cores)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/kestrin-tsan}
mkdir -p "$work/src/lists/partial" "$work/src/parts" "$work/inc" "$work/deps" "$work/ours"
cd "$work/src"
if [ ! -d clipper-2.1 ] || [ ! -d libccp4-8.0.0 ]; then
  # Debian's source packages come from the machine's own apt sources: each of
  # its deb entries as deb-src, in a source list of the work folder.
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] && sed 's/^Types:.*/Types: deb-src/' "$list" > "parts/$(basename "$list")"
  done
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] && sed -n 's/^deb /deb-src /p' "$list" > "parts/$(basename "$list")"
  done
  apt=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/src/parts"
       -o "Dir::State::Lists=$work/src/lists")
  apt-get "${apt[@]}" update -q
  apt-get "${apt[@]}" source --download-only clipper libccp4
  tar xzf clipper_*.orig.tar.gz
  tar xzf libccp4_*.orig.tar.gz
fi
clipper=$(echo "$work"/src/clipper-2.1)
ccp4=$(echo "$work"/src/libccp4-*/)
echo "#define FFTW2_PREFIX_S 1" > "$work/inc/config.h"  # Debian's single-precision fftw2
flags=(-O1 -g -fPIC -fsanitize=thread -w)
cd "$work/deps"
ls "$clipper"/clipper/core/*.cpp "$clipper"/clipper/ccp4/*.cpp | grep -v 'test_\|fftmap_sparse' |
  xargs -P 4 -I{} sh -c "g++ -std=gnu++11 ${flags[*]} -I$work/inc -I$clipper -c {} -o \$(basename {} .cpp)_cxx.o"
ls "$ccp4"/ccp4/*.c | grep -v vmslibrary |
  xargs -P 4 -I{} sh -c "gcc ${flags[*]} -I$ccp4/ccp4 -I$ccp4 -c {} -o \$(basename {} .c)_c.o"
cd "$work/ours"
ls "$top"/{util,reflections,analysis,export,report}/*.cpp "$top"/tests/threads/*.cpp |
  xargs -P 4 -I{} sh -c "g++ -std=c++17 ${flags[*]} -DKESTRIN_VERSION='\"tsan\"' -I$top -I$work/inc -c {} -o \$(basename {} .cpp).o"
common=$(ls "$work"/ours/*.o | grep -v 'unshared_lock\|ccp4_library_lock')
deps=$(ls "$work"/deps/*.o | grep -v fftmap)
for variant in ccp4_library_lock unshared_lock; do
  # shellcheck disable=SC2086  # object lists are meant to split
  g++ -fsanitize=thread -o "$work/threads_$variant" $common "$work/ours/$variant.o" $deps \
    -lsrfftw -lsfftw -lm
done
files=("$top"/examples/*.mtz "$top"/tests/data/*.mtz "$top"/tests/data/damaged/*.mtz)
for variant in ccp4_library_lock unshared_lock; do
  TSAN_OPTIONS=halt_on_error=0 "$work/threads_$variant" 4 "${files[@]}" \
    > "$work/$variant.out" 2> "$work/$variant.log" || true
  echo "$variant: $(cat "$work/$variant.out"), data races reported:" \
       "$(grep -c 'WARNING: ThreadSanitizer: data race' "$work/$variant.log" || true)" \
       "(reports in $work/$variant.log)"
done
