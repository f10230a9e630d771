#!/bin/sh
# No symbol compiled inside a target region of the vector lanes may be
# external or weak: the linker could otherwise take an AVX-512 copy of a
# function for a caller on a processor without it. Checks a core's static
# library for symbols whose names match the regions' namespaces (by
# default the columns core's sse2, avx2 and avx512), other than the
# accessors that pick a region's kernels, which are compiled outside it.
# Usage: check_lane_symbols.sh <library.a> [pattern [allowed]]
set -eu
pattern=${2:-'ballcast_columns::(sse2|avx2|avx512)::'}
allowed=${3:-'^$'}
escaped=$(nm -C --defined-only "$1" |
  awk 'NF >= 3 && $2 ~ /^[A-Zu]$/ { $1 = ""; print }' |
  grep -E "$pattern" | grep -Ev "$allowed" || true)
if [ -n "$escaped" ]; then
  echo "symbols of a target region reach outside it:" >&2
  echo "$escaped" >&2
  exit 1
fi
echo "no symbol of a target region is external or weak in $1"
