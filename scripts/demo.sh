#!/usr/bin/env bash
# Builds both modules and runs the demo in Octave.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
octave-cli --norc --no-history --quiet \
  --eval "addpath(fullfile(pwd, 'build', 'octave')); run('demo/demo.m');"
