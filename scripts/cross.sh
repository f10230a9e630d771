#!/usr/bin/env bash
# Builds the C++ tests for 64-bit ARM Linux and for 64-bit Windows with
# Debian's cross compilers and runs them there: under qemu-aarch64 and
# under wine. The cores, the entry points through the MEX stand-in, the
# range tests, the allocation tests and the known-answer table, which was
# made on x86-64. Installs what it needs (with sudo unless run as root);
# prints each run's summary and exits non-zero on any failure.
# Usage: bash scripts/cross.sh [aarch64] [mingw]   (both by default)
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(aarch64 mingw)

bash scripts/deps.sh cmake make googletest g++-aarch64-linux-gnu qemu-user \
  g++-mingw-w64-x86-64 wine64

# Wine keeps its prefix in the build tree. It is made once, before the
# tests start in parallel: several first starts at once race for the
# wineserver and can fail one of them.
export WINEPREFIX="$PWD/build-mingw/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
jobs=$(nproc)
status=0
for target in "${targets[@]}"; do
  case "$target" in
    aarch64) toolchain=aarch64-linux-gnu ;;
    mingw) toolchain=x86_64-w64-mingw32 ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
  esac
  dir="build-$target"
  # The toolchain counts only when the build folder is first configured.
  toolchain_arg=()
  [ -f "$dir/CMakeCache.txt" ] || toolchain_arg=(-DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$toolchain.cmake")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DWITH_OCTAVE=OFF -DWITH_MATLAB=OFF \
    "${toolchain_arg[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  echo "== $target =="
  if [ "$target" = mingw ]; then
    wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
    wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    # A first start can leave the prefix without its system libraries (seen
    # on a fresh clone: "could not load kernel32.dll"); made again then.
    for attempt in 1 2 3; do
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$wineserver" -w || true
      [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && break
      echo "wine's prefix came out incomplete; made again ($attempt)"
      rm -rf "$WINEPREFIX"
    done
  fi
  rc=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" > "$dir/ctest.log" 2>&1 || rc=$?
  # The failures in full, then the summary.
  [ "$rc" -eq 0 ] || grep -v '^ *[0-9]*/[0-9]* Test .* Passed' "$dir/ctest.log" | head -n 200
  grep -E 'tests passed|tests failed' "$dir/ctest.log" || tail -n 3 "$dir/ctest.log"
  [ "$rc" -eq 0 ] || status=1
done
exit "$status"
