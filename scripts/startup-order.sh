#!/usr/bin/env bash
# startup-order.sh [PROGRAM] [OUT]: writes the list of the program's functions that its start runs,
# until its first frame and then until the login page is drawn and quiet, for the linker to put side
# by side at the front of the program's code (src/app/CMakeLists.txt). The kernel maps a program's
# code around every page that is touched; spread over the whole code, the start's few hundred
# kilobytes of functions made most of it resident.
#
# PROGRAM is a Release build of vontu (default build/release/bin/vontu), OUT the list (default
# src/app/startup_order.txt). Run it again when the start changes much: a name no longer in the
# program is skipped, a function the list lacks is only placed with the others.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/release/bin/vontu}")
out=${2:-$root/src/app/startup_order.txt}
# Under the tool the start runs some fifty times slower; this much more covers the login page's
# fade and its first paints.
settle_s=${VONTU_ORDER_SETTLE_S:-20}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/tmp"
export HOME=$work/home TMPDIR=$work/home/tmp XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export QT_QPA_PLATFORM=offscreen
# Nothing listens there: the node lookup fails at once instead of reaching the internet.
export VONTU_NODE_CONFIG_URL=http://127.0.0.1:9/config/cdn.json

# Part 1 is written when the first frame is signalled, part 2 on request once the page is quiet.
"$root/scripts/with-keyring.sh" valgrind --tool=callgrind --demangle=no --dump-instr=no \
  --dump-before=_ZN5vontu5MyApp15firstFrameShownEv --callgrind-out-file="$work/cg.%p" "$program" \
  >"$work/stdout" 2>"$work/stderr" &
runner=$!
first=
for _ in $(seq 1 1200); do
  first=$(ls "$work"/cg.*.1 2>/dev/null | head -1 || true)
  [ -n "$first" ] && break
  sleep 0.25
done
if [ -z "$first" ]; then
  echo "startup-order: no first frame under callgrind (see $work/stderr)" >&2
  kill "$runner" 2>/dev/null || true
  exit 1
fi
pid=${first#"$work"/cg.}
pid=${pid%.1}
sleep "$settle_s"
callgrind_control -d "$pid" >/dev/null 2>&1
for _ in $(seq 1 120); do
  [ -e "$work/cg.$pid.2" ] && break
  sleep 0.25
done
kill -9 "$pid" 2>/dev/null || true
wait "$runner" 2>/dev/null || true

# The functions of the program's own object in each part, each name once, sorted within its part
# so that a new list differs from the old one only where the start did.
functions_of() {
  awk -v program="$program" '
    /^c?ob=\(/ {
      call = substr($0, 1, 1) == "c"
      id = $0; sub(/^c?ob=/, "", id); name = id
      sub(/\).*/, ")", id); sub(/^\([0-9]+\) ?/, "", name)
      if (name != "") objects[id] = name
      if (!call) current = objects[id]
      next
    }
    /^c?fn=\(/ {
      call = substr($0, 1, 1) == "c"
      id = $0; sub(/^c?fn=/, "", id); name = id
      sub(/\).*/, ")", id); sub(/^\([0-9]+\) ?/, "", name)
      if (name != "") functions[id] = name
      if (!call && current == program && functions[id] ~ /^[A-Za-z_][A-Za-z0-9_.$]*$/) print functions[id]
    }' "$1" | sort -u
}
functions_of "$work/cg.$pid.1" >"$work/part1"
functions_of "$work/cg.$pid.2" | comm -23 - "$work/part1" >"$work/part2" || true
cat "$work/part1" "$work/part2" >"$out"
echo "startup-order: $(wc -l <"$work/part1") functions until the first frame, $(wc -l <"$work/part2") more until the page was quiet: $out"
