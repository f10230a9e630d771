#!/bin/sh
# Installs the cores from a build into a temporary prefix, then builds and
# runs a consumer project that finds them with find_package.
# Usage: consumer_check.sh <build folder> <consumer source folder>
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work/prefix" >/dev/null
cmake -S "$2" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
