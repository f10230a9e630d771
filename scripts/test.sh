#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests of the cores and entry
# points, the Octave tests of the built modules and the export checks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
