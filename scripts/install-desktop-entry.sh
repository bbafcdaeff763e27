#!/usr/bin/env bash
# install-desktop-entry.sh [PROGRAM]: installs the desktop entry of Vontu for the current user and
# makes it the handler of "vontu:" links, so that the desktop (xdg-open, browsers) hands invite
# links to the program. PROGRAM defaults to build/release/bin/vontu. Honours XDG_DATA_HOME and
# XDG_CONFIG_HOME.
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/release/bin/vontu}")
[ -x "$program" ] || { echo "install-desktop-entry: $program is not a program" >&2; exit 1; }
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
applications="$data_home/applications"
mkdir -p "$applications" "$data_home/icons/hicolor/256x256/apps"

# The entry names the program by its full path: the build folder is not on PATH. Such a path is
# written as it is; one with characters the entry would have to quote is refused (xdg-open's
# own reader of entries does not unquote).
case "$program" in
  *[!A-Za-z0-9/._+-]*) echo "install-desktop-entry: move the program to a path without spaces or quotes: $program" >&2; exit 1 ;;
esac
sed -e "s|^Exec=vontu %u|Exec=$program %u|" -e "s|^TryExec=vontu|TryExec=$program|" \
  src/app/vontu.desktop > "$applications/vontu.desktop"
cp src/shell/assets/logo_rounded.png "$data_home/icons/hicolor/256x256/apps/vontu.png"
desktop-file-validate "$applications/vontu.desktop"
update-desktop-database "$applications" >/dev/null 2>&1 || true
xdg-mime default vontu.desktop x-scheme-handler/vontu
echo "install-desktop-entry: vontu: links open $program"
