#!/bin/sh
# Fails when the earlier version's cores (the static library given) define a
# symbol of ours that is not prefixed by previous_: that symbol would be
# linked in place of today's, or today's in its place, and the benchmark
# would time a hybrid. Instances of the standard library's templates are
# the same code either way and are let through.
# Usage: previous_symbols.sh <libprevious_cores.a>
set -eu
left=$(nm -C --defined-only --extern-only "$1" 2>/dev/null |
  awk 'NF >= 3 && $2 ~ /^[TWVDBRSGiu]$/ { $1 = ""; $2 = ""; print }' |
  grep -v 'previous_' | grep -v 'DW\.ref\.' | grep -Ev '^ *(std::|__gnu_cxx::|operator (new|delete)|void std::|typeinfo|vtable|guard variable)' |
  grep -Ev '^ *[a-zA-Z_:<>, *&]* ?std::' || true)
if [ -n "$left" ]; then
  echo "the earlier version's cores define symbols of today's names:" >&2
  echo "$left" >&2
  exit 1
fi
