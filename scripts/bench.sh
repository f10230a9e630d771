#!/usr/bin/env bash
# Builds everything and runs both benchmarks: the cores against their literal
# forms (Google Benchmark; extra arguments go to it), then the Octave modules
# against plain Octave code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
# Debian's Google Benchmark is built as a debug library and says so in a
# warning; the cores and the benchmark themselves are built for release.
echo "Note: a warning that the benchmark library was built as DEBUG concerns the library only."
build/bench/core_bench "$@"
octave-cli --norc --no-history --quiet \
  --eval "addpath(fullfile(pwd, 'build', 'octave')); run('bench/octave_bench.m');"
