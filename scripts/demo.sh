#!/usr/bin/env bash
# Builds the modules and runs the demo in Octave. Installs only what that
# needs: Octave with its development files, a compiler, CMake and gnuplot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh g++ make cmake octave octave-dev gnuplot-nox fonts-freefont-otf
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" >/dev/null
octave-cli --norc --no-history --quiet \
  --eval "addpath(fullfile(pwd, 'build-demo', 'octave')); run('demo/demo.m');"
