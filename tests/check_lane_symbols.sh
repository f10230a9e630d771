#!/bin/sh
# No symbol compiled inside a target region of the vector lanes (namespaces
# sse2, avx2 and avx512 of ballcast_columns) may be external or weak: the
# linker could otherwise take an AVX-512 copy of a function for a caller on
# a processor without it. Checks the columns core's static library.
# Usage: check_lane_symbols.sh <libballcast_columns_core.a>
set -eu
escaped=$(nm -C --defined-only "$1" |
  awk 'NF >= 3 && $2 ~ /^[A-Zu]$/ { $1 = ""; print }' |
  grep -E 'ballcast_columns::(sse2|avx2|avx512)::' || true)
if [ -n "$escaped" ]; then
  echo "symbols of a target region reach outside it:" >&2
  echo "$escaped" >&2
  exit 1
fi
echo "no symbol of a target region is external or weak in $1"
