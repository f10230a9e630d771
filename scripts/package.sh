#!/usr/bin/env bash
# Writes the Octave package, <out>/siftcast-<version>.tar.gz (out: build/ by
# default), which `pkg install` builds from source with mkoctfile. It needs
# only what that build needs, Octave's development files and a C++
# compiler, and installs those through apt-get when they are missing (with
# sudo unless run as root); --no-install skips that step.
# Usage: bash scripts/package.sh [--no-install] [out]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
install=yes
if [ "${1:-}" = "--no-install" ]; then install=no; shift; fi
out=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)

[ "$install" = no ] || bash "$root/scripts/deps.sh" octave-dev g++ make

version=$(head -n 1 "$root/VERSION")
archive="$out/siftcast-$version.tar.gz"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/siftcast"
mkdir -p "$pkg/src/help"

sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@PACKAGE_DATE@/$(date -u +%Y-%m-%d)/" \
  "$root/packaging/octave/DESCRIPTION.in" > "$pkg/DESCRIPTION"
cp "$root/packaging/octave/INDEX" "$root/packaging/octave/CITATION" "$root/NEWS" "$pkg/"
cp "$root/LICENSE" "$pkg/COPYING"
cp "$root/packaging/octave/Makefile" "$root/modules.txt" "$pkg/src/"
cp -r "$root/host" "$root/common" "$pkg/src/"
# The modules of the list; FILES names what pkg install takes from src/.
modules=$(awk '/^[a-z]/ { print $1 }' "$root/modules.txt")
: > "$pkg/src/FILES"
for module in $modules; do echo "$module.mex"; done >> "$pkg/src/FILES"
for module in $modules; do
  mkdir -p "$pkg/src/$module"
  cp "$root/$module"/*.cpp "$root/$module"/*.h "$pkg/src/$module/"
  # A kernel included once for each set of vector lanes, where a module has one.
  for kernel in "$root/$module"/*.inc; do [ -e "$kernel" ] && cp "$kernel" "$pkg/src/$module/"; done
  # The help file, with the module's tests after it and the reference
  # function that they call (where there is one) folded in as a test
  # function: test <module> and pkg test look for a module's tests in the
  # .m file beside it, as they do for Octave's own functions.
  reference="$root/tests/octave/ref_$module.m"
  {
    cat "$root/$module/$module.m"
    echo
    if [ -f "$reference" ]; then
      sed -e 's/^/%! /' -e 's/^%! function/%!function/' -e 's/^%! endfunction/%!endfunction/' \
        -e 's/ *$//' "$reference"
      echo
    fi
    cat "$root/tests/octave/$module.tst"
  } > "$pkg/src/help/$module.m"
done

rm -f "$archive"
tar -C "$stage" -czf "$archive" siftcast
echo "$archive"
