#!/usr/bin/env bash
# Builds everything and runs both benchmarks: the cores against their literal
# forms (Google Benchmark; extra arguments go to it), then the Octave modules
# against plain Octave code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
build/bench/core_bench "$@"
octave-cli --norc --no-history --quiet \
  --eval "addpath(fullfile(pwd, 'build', 'octave')); run('bench/octave_bench.m');"
