#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Ondrel needs.
# Safe to run again: packages already present are left alone, and the package
# lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git python3 lld time
  clang-14 libclang-rt-14-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # foundation
  libicu-dev nlohmann-json3-dev libfmt-dev libspdlog-dev unicode-data
  # engine: database, tags, decoding, pictures, archives
  libsqlite3-dev sqlite3 libtag1-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  qt6-base-dev libzip-dev zlib1g-dev
  # networking, crypto, protocols (never the default libboost-dev: it conflicts with 1.81)
  libboost1.81-dev libboost-url1.81-dev libssl-dev openssl libcurl4-openssl-dev
  libprotobuf-dev protobuf-compiler libpugixml-dev libqrencode-dev libsecret-1-dev
  # sound and desktop, also for the integration tests
  libpulse-dev pulseaudio pulseaudio-utils sox xvfb openbox x11-utils imagemagick
  dbus dbus-x11 socat
  # the media-control tests drive the player's MPRIS object
  playerctl
  # the library's mount tests: private mount namespaces, loop-mounted ext4 images
  util-linux mount e2fsprogs
  # windows: EWMH through xcb; the window tests drive X with these tools
  libxcb1-dev libxcb-ewmh-dev xdotool wmctrl x11-xserver-utils
  # the screen saver (xcb-screensaver: its notices, and full-screen views suspend it) and an XEmbed tray for the tray icon's tests
  libxcb-screensaver0-dev trayer
  # the full-screen tests ask the X server which cursor it shows (XFixes)
  libx11-dev libxfixes-dev
  # test tools: memory checks, a second locale
  valgrind locales
  # the radio plugin's tests: a local stream server
  icecast2
  # the skinned lists' "Arial" (Liberation Sans stands in)
  fonts-liberation2
  # orvex test peers: an HTTP proxy and a reference HTTPS client; nginx as an honest audio CDN
  tinyproxy curl nginx-light
  # the orvex audio fixtures' encoders (tests/fixtures/orvex/audio/make-fixtures.sh)
  lame vorbis-tools flac
  # the connect tests: Protocol Buffers JSON mapping reference (json_format)
  python3-protobuf
  # the move into an applications folder: an independent reader of the freedesktop Trash
  trash-cli
  # the phone remote: its page in headless Chromium, QR codes read back, network namespaces,
  # a Secret Service for its key and a reader of that store
  chromium zbar-tools iproute2 gnome-keyring libsecret-tools
  # the visualizer: Qt's OpenGL widgets, Mesa's software renderer (llvmpipe) under Xvfb, the X
  # server's power-saving extension and a font the lyrics tests lay out with
  libqt6opengl6-dev libgl1-mesa-dri libxcb-dpms0-dev fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
else
  export DEBIAN_FRONTEND=noninteractive
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "install-deps: done"
fi

# A locale with a decimal comma, for the tests that show the process locale changes nothing.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "install-deps: generating the de_DE.UTF-8 locale"
  $sudo sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi
