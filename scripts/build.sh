#!/usr/bin/env bash
# Configures and builds the cores, the Octave modules, the tests and the
# benchmarks in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON
cmake --build build -j "$(nproc)"
