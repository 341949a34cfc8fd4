#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need. Safe to run again.
set -euo pipefail
packages=(
  # build
  ccache cmake g++ git ninja-build pkg-config
  # Qt and QCoro
  libgl-dev libqt6sql6-sqlite libxkbcommon-dev qcoro-qt6-dev qt6-base-dev qt6-base-dev-tools qt6-declarative-dev
  qt6-declarative-dev-tools qt6-httpserver-dev qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools
  libqt6svg6 qt6-svg-dev qt6-websockets-dev
  # QML runtime
  qml6-module-qt-labs-platform qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-dialogs qml6-module-qtquick-layouts
  # the file dialogs' own file list (without it, opening a file dialog crashes where no native dialog exists)
  qml6-module-qt-labs-folderlistmodel
  qml6-module-qtquick-shapes qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qttest
  # the views' shadows where Qt Quick renders through the graphics card
  qml6-module-qt5compat-graphicaleffects
  # sound
  espeak-ng libpulse-dev pulseaudio pulseaudio-utils sox
  # desktop
  at-spi2-core dbus dbus-x11 fonts-dejavu-core fonts-wqy-microhei libatspi2.0-dev libx11-dev libxcb1-dev libxi-dev libxtst-dev openbox
  x11-utils x11-xserver-utils xauth xclip xvfb
  # a standalone X11 system tray for the tray tests
  trayer
  # speech recognition of the development server
  libpocketsphinx-dev pocketsphinx pocketsphinx-en-us
  # sign-in (token checks of the development server)
  libssl-dev
  # desktop integration of the run command, and its check of the development ports
  desktop-file-utils iproute2 xdg-utils
  # tests of that integration (GLib's desktop-entry launcher)
  libglib2.0-bin
)
# Node.js and npm (for the sign-in provider) come from the machine when present; tests/oidc/install.sh adds a newer
# Node.js runtime when the machine's is too old for the provider.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
