#!/usr/bin/env bash
# Builds the benchmarks in Release (build/release) and runs each of them. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVONTU_UNITY=ON -DVONTU_BUILD_TESTS=OFF -DVONTU_BUILD_BENCH=ON
cmake --build build/release -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
status=0
for bench in build/release/bin/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  # The start-up benchmark needs a credential store, as the program has at every start.
  case "$(basename "$bench")" in
    bench_first_frame) ./scripts/with-keyring.sh "$bench" "$@" || status=1 ;;
    *) "$bench" "$@" || status=1 ;;
  esac
done
exit $status
