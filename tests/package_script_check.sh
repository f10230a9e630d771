#!/bin/sh
# Runs scripts/package.sh with nothing on the PATH but the shell tools it
# needs, Octave and a compiler (no CMake), then installs the package it
# wrote into a temporary prefix and runs pkg test on it (pkg calls tools of
# its own, so that step has the usual PATH; the build is mkoctfile's).
# Usage: package_script_check.sh <project folder> <test folder>
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in bash sh sed awk tar gzip date head mkdir cp rm mktemp cat dirname id pwd \
            octave-cli mkoctfile g++ make; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
archive=$(PATH="$work/bin" bash "$1/scripts/package.sh" --no-install "$work/out")
echo "package.sh wrote $archive"
octave-cli --norc --no-history --quiet --eval "addpath('$2'); package_check('$archive')"
