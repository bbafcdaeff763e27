#!/usr/bin/env bash
# Builds Vontu in Release, starts the local test server with the seed accounts and starts the
# client pointed at it. Without a display the client runs on a virtual display (Xvfb) and a
# screenshot of the window is saved to build/run-screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVONTU_UNITY=ON -DVONTU_BUILD_TESTS=OFF -DVONTU_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target vontu vontu-devserver

bin=build/release/bin
data=build/devserver-data
mkdir -p "$data"
log=$(mktemp)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$bin/vontu-devserver" --listen 127.0.0.1:0 --data "$data" >"$log" &
pids+=($!)
for _ in $(seq 100); do
  grep -q 'listening on' "$log" && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "run: the test server did not start" >&2; exit 1; }
  sleep 0.1
done
base=$(sed -n 's/^vontu-devserver listening on //p' "$log")
[ -n "$base" ] || { echo "run: the test server did not report its address" >&2; exit 1; }
echo "Test server: $base (state in $data)"
echo "Sign in with one of the seed accounts (devserver/seed.json):"
"$bin/vontu-devserver" --list-accounts
export VONTU_NODE_CONFIG_URL="$base/config/cdn.json"
# Users without an avatar show the test server's placeholder pictures.
export VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST="$base"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the client on a virtual display (Xvfb)."
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  export DISPLAY=$display
  export QT_QPA_PLATFORM=xcb
  "$bin/vontu" &
  client=$!
  pids+=($client)
  sleep 4
  shot=build/run-screenshot.png
  if import -display "$display" -window root "$shot" 2>/dev/null; then
    echo "Screenshot of the window: $PWD/$shot"
  else
    echo "run: could not take a screenshot" >&2
  fi
  echo "The client keeps running on $display; press Ctrl-C to stop."
  wait "$client"
else
  "$bin/vontu"
fi
