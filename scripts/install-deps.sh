#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Vontu needs.
# Returns at once when all of them are present already.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache mold pkg-config git curl ca-certificates
  # the program's link, which places its start-up functions together (src/app/CMakeLists.txt), and
  # the tool that lists them (scripts/startup-order.sh)
  lld valgrind
  # Qt 6.4 and coroutines
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-websockets-dev qt6-httpserver-dev qt6-svg-dev qt6-pdf-dev
  qt6-qpa-plugins qt6-image-formats-plugins libqt6svg6 qcoro-qt6-dev
  # GLib, whose event loop Qt runs (the program spares it the wake-ups a thread sends itself)
  libglib2.0-dev
  # storage, wire, crypto
  # the allocator of the program
  libjemalloc-dev
  libsqlite3-dev libprotobuf-dev protobuf-compiler libssl-dev nlohmann-json3-dev
  # media and content
  libmpv-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavdevice-dev libswresample-dev
  # video thumbnails in the benchmark, voice recordings of the tests made from WAV files
  ffmpeg sox
  libmd4c-dev libmd4c-html0-dev libsource-highlight-dev libqrencode-dev libzxing-dev
  libicu-dev libarchive-dev qtkeychain-qt6-dev
  # the X11 connection, to bring the window forward on a notification's click (and the tests' drag source)
  libxcb1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-apps libgl1-mesa-dri imagemagick dbus dbus-x11 gnome-keyring libsecret-1-0 libsecret-tools
  # the end-to-end tests drive the program through its accessibility tree and the mouse
  at-spi2-core xdotool
  # the TLS tests make their certificates with the openssl program
  openssl
  fonts-noto-cjk fonts-noto-color-emoji
  # the desktop entry and the "vontu:" link handler (scripts/install-desktop-entry.sh)
  xdg-utils desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: missing packages and neither root nor sudo is available" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
