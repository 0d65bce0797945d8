#!/bin/sh
# Installs every Debian package that building, running and testing Corvane
# needs. Non-interactive; runs as root or through sudo.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config ccache git
  qt6-base-dev qt6-svg-dev qt6-websockets-dev libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
  libgl-dev
  nlohmann-json3-dev
  libasound2-dev alsa-utils
  libsodium-dev
  libx11-dev libxext-dev x11-utils xvfb xdotool imagemagick
  libsystemd-dev dbus-daemon
  libcodec2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  g++-mingw-w64-x86-64 wine wine64
  openssl sox python3 python3-markdown
  espeak-ng
  locales
  fonts-liberation fonts-dejavu-core fonts-noto-color-emoji
  lintian appstream desktop-file-utils man-db
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ -n "$missing" ]; then
  $SUDO apt-get update -q
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $missing </dev/null
fi

# A Spanish locale (decimal comma), so that the tests can show that numbers
# are read the same on a Spanish desktop.
if ! locale -a 2>/dev/null | grep -qix 'es_ES\.utf-\?8'; then
  if grep -q '^# *es_ES\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^# *es_ES\.UTF-8 UTF-8/es_ES.UTF-8 UTF-8/' /etc/locale.gen
  else
    echo 'es_ES.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi
