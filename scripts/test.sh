#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. the unit and end-to-end tests, built with g++ (build/); the cases that
#      wait out a limit at its real length are labelled real_wait and run
#      here only;
#   2. the same under AddressSanitizer and UndefinedBehaviorSanitizer, built
#      with clang, which also checks the locking rules of every target
#      (-Wthread-safety, an error) (build-asan/);
#   3. the threaded packages under ThreadSanitizer, built with g++
#      (build-tsan/);
#   4. every fuzz target for a bounded time, KV_FUZZ_SECONDS each (default 25).
# Each stage's wall time is printed when it ends. With --quick only step 1
# runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
jobs=$(nproc)

configure() { cmake -S . -B "$1" -G Ninja "${@:2}" >/dev/null; }
started=$SECONDS
stage_started=$SECONDS
stage() {
  echo "test.sh: $1 took $((SECONDS - stage_started)) s (all so far: $((SECONDS - started)) s)" >&2
  stage_started=$SECONDS
}

configure build
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
stage "the plain stage"
[ "${1:-}" = "--quick" ] && exit 0

# A build-asan/ configured with another compiler (by an older test.sh) is
# made anew: CMake keeps a folder's first compiler.
if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-16$' build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi
CC=clang-16 CXX=clang++-16 configure build-asan -DKV_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE real_wait
stage "the AddressSanitizer stage"

configure build-tsan -DKV_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target tsan_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan --no-tests=ignore
stage "the ThreadSanitizer stage"

if [ -f fuzz/CMakeLists.txt ]; then
  CC=clang-16 CXX=clang++-16 configure build-fuzz -DKV_FUZZ=ON
  cmake --build build-fuzz -j "$jobs" --target fuzz_all
  bash fuzz/run.sh build-fuzz "${KV_FUZZ_SECONDS:-25}"
  stage "the fuzz stage"
fi
