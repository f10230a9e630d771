#!/bin/sh
# Builds every module with build_mex from the Octave prompt, then checks
# that each exports mexFunction alone, answers, and shows its help.
# Usage: build_script_check.sh <project folder>
set -eu
cd "$(mktemp -d)"
octave-cli --norc --no-history --quiet --eval "addpath('$1'); build_mex ();
  assert (pairsift ([0.9; 0.9; 0.5; 0.8], [1 1 2 3; 1 2 2 1]), [1; 3]);
  [p, it] = ballcast ([2; 0.5; 0], 0.25, 1); assert ([p; it], [1; 0; 0; 2]);
  [P, it] = ballcast_columns ([2 4; 0.5 0; 0 0], 0.25, 1); assert ([P; it], [1 1; 0 0; 0 0; 2 1]);
  assert (! isempty (strfind (evalc ('help ballcast_columns'), 'every column')));
  assert (! isempty (strfind (evalc ('help pairsift'), 'greedily')));
  assert (! isempty (strfind (evalc ('help ballcast'), 'elastic-net ball')));
  [x, c] = pairsift_candidates ([0 0; 10 10; 20 0], [10 11; 0 1; 50 50], 1); assert (c, [1 2 3; 2 1 1]);
  assert (! isempty (strfind (evalc ('help pairsift_candidates'), 'ratio test')));"
for m in $(awk '/^[a-z]/ { print $1 }' "$1/modules.txt"); do
  sh "$1/tests/check_exports.sh" "$1/$m/$m.mex"
done
