#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Ondrel needs.
# Safe to run again: packages already present are left alone, and the package
# lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git python3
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
  # orvex test peers: an HTTP proxy and a reference HTTPS client
  tinyproxy curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
