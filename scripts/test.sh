#!/usr/bin/env bash
# Builds everything and runs every test: the formatting of the C++ files,
# the C++ tests of the cores and entry points, the Octave tests, the export
# checks, the bad-input matrix (also under valgrind) and the benchmark smoke
# runs; then the unit tests under
# AddressSanitizer with UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, each fuzzer for FUZZ_SECONDS (default 60) seconds, and
# the C++ tests built for 64-bit ARM and for Windows, run under qemu and wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/build.sh
# Every C++ file as the repository's .clang-format writes it.
bash scripts/format.sh --check
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DSANITIZE=address,undefined,float-cast-overflow -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Under ThreadSanitizer: the tests of every module whose core starts threads
# (modules.txt), and the test of the cores called from many threads at once.
threaded=$(awk '/^[a-z]/ && $2 ~ /(^|,)threads(,|$)/ { print $1 "_tests" }' modules.txt)
cmake -S . -B build-tsan -DSANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j "$jobs" --target threads_tests $threaded
ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -L "^($(echo threads_tests $threaded | tr ' ' '|'))\$"

CXX=clang++ cmake -S . -B build-fuzz -DBUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ_SECONDS="${FUZZ_SECONDS:-60}"
cmake --build build-fuzz -j "$jobs" \
  --target $(awk '/^[a-z]/ { print $1 "_fuzz" }' modules.txt)
ctest --test-dir build-fuzz --output-on-failure -R '_fuzz$' -j 2

bash scripts/cross.sh
