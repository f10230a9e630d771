#!/bin/sh
# A MEX module's dynamic symbol table defines mexFunction and nothing else.
set -eu
defined=$(nm -D --defined-only "$1" | awk '{ print $NF }')
if [ "$defined" != "mexFunction" ]; then
  echo "$1 defines:"; echo "$defined"
  exit 1
fi
echo "$1 defines mexFunction alone"
