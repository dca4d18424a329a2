#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. the unit and end-to-end tests (build/);
#   2. the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/);
#   3. the threaded transport under ThreadSanitizer (build-tsan/);
#   4. every fuzz target for a bounded time, KV_FUZZ_SECONDS each (default 25).
# With --quick only step 1 runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
jobs=$(nproc)

configure() { cmake -S . -B "$1" -G Ninja "${@:2}" >/dev/null; }

configure build
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
[ "${1:-}" = "--quick" ] && exit 0

configure build-asan -DKV_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

configure build-tsan -DKV_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target tsan_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan --no-tests=ignore

if [ -f fuzz/CMakeLists.txt ]; then
  CC=clang-16 CXX=clang++-16 configure build-fuzz -DKV_FUZZ=ON
  cmake --build build-fuzz -j "$jobs" --target fuzz_all
  bash fuzz/run.sh build-fuzz "${KV_FUZZ_SECONDS:-25}"
fi
