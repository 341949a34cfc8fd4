#!/usr/bin/env bash
# Installs the Debian packages of one command. Safe to run again.
#
#   scripts/install-deps.sh run    what building and running the app and its two development servers needs
#   scripts/install-deps.sh test   that, and the tools of the tests
#
# It installs through scripts/apt-install.sh, which never lets apt remove a package.
set -euo pipefail
me="./scripts/install-deps.sh"
what="${1:-}"
if [ "$what" != run ] && [ "$what" != test ]; then
  echo "usage: $me run|test" >&2
  exit 2
fi

packages=(
  # build
  ccache cmake g++ ninja-build pkg-config
  # Qt and QCoro
  libgl-dev libqt6sql6-sqlite libxkbcommon-dev qcoro-qt6-dev qt6-base-dev qt6-base-dev-tools qt6-declarative-dev
  qt6-declarative-dev-tools qt6-httpserver-dev qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools
  libqt6svg6 qt6-svg-dev qt6-websockets-dev
  # the QML modules the app's views import, and those they import in turn
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-dialogs qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtquick-templates qml6-module-qtquick-window
  # the file dialogs' own file list (without it, opening a file dialog crashes where no native dialog exists)
  qml6-module-qt-labs-folderlistmodel
  # the views' shadows where Qt Quick renders through the graphics card
  qml6-module-qt5compat-graphicaleffects
  # sound (the client library only: the app uses the desktop's own sound server)
  libpulse-dev
  # desktop: X11, the accessibility bus, the session bus, fonts for Latin and Chinese texts
  at-spi2-core dbus fonts-dejavu-core fonts-wqy-microhei libatspi2.0-dev libx11-dev libxcb1-dev libxcb-xfixes0-dev libxi-dev libxtst-dev
  # speech recognition of the development server
  libpocketsphinx-dev pocketsphinx-en-us
  # sign-in (token checks of the development server)
  libssl-dev
  # desktop integration of the run command, and its check of the development ports
  desktop-file-utils iproute2 xdg-utils
)
# Node.js and npm (for the sign-in provider) come from the machine when present; tests/oidc/install.sh adds a newer
# Node.js runtime when the machine's is too old for the provider.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

# Those of the packages named that are installed, one a line.
installed() {
  dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null | sed -n 's/ installed$//p' || true
}

if [ "$what" = test ]; then
  packages+=(
    # the check of the source folders' layers
    python3
    # a private X server, window manager and system tray, and the X tools the tests drive them with
    xvfb xauth openbox trayer x11-utils x11-xserver-utils xclip dbus-x11
    # speech for the microphone, and the sound server's command-line clients
    espeak-ng sox pulseaudio-utils
    # the tests of the desktop integration (GLib's desktop-entry launcher)
    libglib2.0-bin
    # the tests' session manager, which ends the session as a logout does (X session management)
    libsm-dev
    # Qt's extra image formats, as a KDE desktop has them: the tests' Qt picture owners then offer those too
    qt6-image-formats-plugins
  )
  # The tests' private sound servers. A PipeWire desktop keeps its sound server: they run on PipeWire's PulseAudio
  # server (its daemon, modules and session manager install beside the user's own), elsewhere on PulseAudio.
  # tests/support/PulseFixture chooses the same way.
  if [ -n "$(installed pipewire-pulse pipewire-audio)" ]; then
    packages+=(pipewire-bin libpipewire-0.3-modules libspa-0.2-modules wireplumber)
  else
    packages+=(pulseaudio)
  fi
fi

have=" $(installed "${packages[@]}" | tr '\n' ' ')"
missing=()
for p in "${packages[@]}"; do
  [[ "$have" == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

exec "$(dirname "${BASH_SOURCE[0]}")/apt-install.sh" "${missing[@]}"
