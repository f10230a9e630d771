#!/usr/bin/env bash
# Builds everything and runs both benchmarks: the cores against their literal
# forms (Google Benchmark; extra arguments go to it), then the Octave modules
# against plain Octave code. Usage: bash scripts/bench.sh [--previous REV] [benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
# --previous REV: the cores of revision REV run beside today's, in one run.
previous=""
if [ "${1:-}" = "--previous" ]; then
  previous=$2
  shift 2
fi
bash scripts/build.sh >/dev/null
if [ -n "$previous" ]; then
  rm -rf build/previous-src && mkdir -p build/previous-src
  git archive "$previous" | tar -x -C build/previous-src
  cmake -S . -B build -DBENCH_PREVIOUS_SOURCE="$PWD/build/previous-src" >/dev/null
else
  cmake -S . -B build -DBENCH_PREVIOUS_SOURCE= >/dev/null
fi
cmake --build build -j "$(nproc)" --target core_bench >/dev/null
# Debian's Google Benchmark is built as a debug library and says so in a
# warning; the cores and the benchmark themselves are built for release.
echo "Note: a warning that the benchmark library was built as DEBUG concerns the library only."
build/bench/core_bench "$@"
octave-cli --norc --no-history --quiet \
  --eval "addpath(fullfile(pwd, 'build', 'octave')); run('bench/octave_bench.m');"
# With --previous, pairsift in Octave against the earlier revision's module,
# built the same way from its own tree.
if [ -n "$previous" ]; then
  cmake -S build/previous-src -B build/previous-octave -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/previous-octave -j "$(nproc)" --target pairsift_octave >/dev/null
  octave-cli --norc --no-history --quiet \
    --eval "addpath(fullfile(pwd, 'build', 'octave')); previous = fullfile(pwd, 'build', 'previous-octave', 'octave'); run('bench/octave_previous.m');"
fi
