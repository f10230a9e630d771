#!/bin/sh
# Runs the bad-input matrix in octave-cli under valgrind's memcheck and fails
# on any invalid read or write, or use of uninitialised memory, whose stack
# passes through the modules. Octave's own reports are not ours to judge.
# Usage: valgrind_matrix.sh <module folder> <test folder>
set -eu
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
valgrind --tool=memcheck --error-limit=no --num-callers=30 --log-file="$log" \
  octave-cli --norc --no-history --quiet \
  --eval "addpath('$2'); bad_input_matrix('$1')" || status=$?
ours=$(awk '
  /^==[0-9]+== [A-Z]/ { if (block != "" && mine) print block; block = $0; mine = 0; next }
  /^==[0-9]+== +(at|by) / { block = block "\n" $0; if ($0 ~ /mexFunction|select_matches|project_elastic_net|nearest_candidates|pairsift\.mex|pairsift_candidates\.mex|ballcast\.mex|ballcast_columns\.mex/) mine = 1; next }
  END { if (block != "" && mine) print block }
' "$log" | grep -A30 -E "Invalid (read|write)|uninitialised|Invalid free" || true)
grep -E "ERROR SUMMARY" "$log" || true
if [ -n "$ours" ]; then
  echo "memcheck found errors in the modules:"
  echo "$ours"
  exit 1
fi
exit "$status"
