#!/usr/bin/env bash
# Installs what is missing, builds the program in Release (build/release: the programs the
# end-to-end tests run, and the benchmarks) and everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test: the tests), and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
# The sanitizer build did not show faults that the Release build has (freed memory reused at
# once): the end-to-end tests run the program as people get it.
# Only the two programs the tests run: the benchmarks are built and run by scripts/bench.sh.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVONTU_BUILD_TESTS=OFF -DVONTU_BUILD_BENCH=ON -DVONTU_UNITY=ON
cmake --build build/release -j "$jobs" --target vontu vontu-devserver

# Line tables are enough for the sanitizers' reports and cost less to compile and link than full
# debug information.
cmake -S . -B build/test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVONTU_SANITIZE=ON -DVONTU_WERROR=ON -DVONTU_UNITY=ON \
  -DVONTU_BUILD_TESTS=ON -DVONTU_BUILD_BENCH=OFF -DVONTU_E2E_BIN_DIR="$PWD/build/release/bin"
cmake --build build/test -j "$jobs"

export QT_QPA_PLATFORM=offscreen
# A frame that returned is kept poisoned for a while: a test's lambda left connected to an object
# that outlives it once wrote into the frame of a test long finished, unseen until it crashed.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_init_order=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Tests that use the credential store need a session bus with an unlocked keyring; the
# end-to-end tests also reach the accessibility bus through it.
exec ./scripts/with-keyring.sh ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300
