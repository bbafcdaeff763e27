#!/usr/bin/env bash
# with-keyring.sh COMMAND...: runs COMMAND inside a private D-Bus session with an unlocked
# gnome-keyring (Secret Service), so that credential-store tests use a real keyring and never
# touch the user's own.
set -euo pipefail
if [ "${VONTU_IN_KEYRING_SESSION:-}" = 1 ]; then exec "$@"; fi
export VONTU_IN_KEYRING_SESSION=1
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
export VONTU_KEYRING_HOME="$runtime/home"
mkdir -p "$VONTU_KEYRING_HOME/.local/share/keyrings"
trap 'rm -rf "$runtime"' EXIT
exec dbus-run-session -- bash -c '
  # The keyring lives in a private home; the password on stdin creates the login keyring and
  # unlocks it (an empty one would make the daemon prompt).
  printf "vontu-test-keyring" | HOME="$VONTU_KEYRING_HOME" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 \
    || echo "with-keyring: gnome-keyring-daemon did not start; credential-store tests will fail" >&2
  exec "$@"' with-keyring "$@"
