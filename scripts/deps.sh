#!/usr/bin/env bash
# Installs, from Debian's or Ubuntu's packages, whatever the build, the demo
# and the tests need and the machine lacks; or, given package names, those
# of them that it lacks. Uses sudo unless run as root.
# Usage: bash scripts/deps.sh [package ...]
set -euo pipefail

# Octave with its headers, a compiler and CMake, GoogleTest and Google
# Benchmark; clang with its sanitizer and fuzzer runtimes, and valgrind, for
# the hardening tests; clang-format for the formatting check; octave-doctest
# for the help texts' examples and gnuplot for the demo's picture; python3
# for the Ctrl-C test at the prompt.
packages=(g++ make cmake octave octave-dev libgtest-dev libgmock-dev libbenchmark-dev
          binutils clang clang-format valgrind octave-doctest gnuplot-nox fonts-freefont-otf
          python3)
# Named differently across releases: installed where the release has them.
optional=(libclang-rt-dev)
if [ $# -gt 0 ]; then
  packages=("$@")
  optional=()
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
for p in ${optional[@]+"${optional[@]}"}; do installed "$p" || missing+=("?$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -q
wanted=()
for p in "${missing[@]}"; do
  case "$p" in
    \?*) apt-cache show "${p#\?}" >/dev/null 2>&1 && wanted+=("${p#\?}") ;;
    *) wanted+=("$p") ;;
  esac
done
[ ${#wanted[@]} -eq 0 ] && exit 0
echo "Installing: ${wanted[*]}"
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${wanted[@]}"
