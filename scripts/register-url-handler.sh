#!/usr/bin/env bash
# Registers the built app for the current user as the handler of its sign-in callback scheme, so the browser hands
# "zantoc-mac://auth/callback?..." (or "zantoc-mac-beta://...") to it.
#
#   scripts/register-url-handler.sh [--beta] /path/to/zantoc
#
# Writes $XDG_DATA_HOME/applications/zantoc.desktop (zantoc-beta.desktop for --beta) and makes it the default for
# x-scheme-handler/<scheme> with xdg-mime. Safe to run again.
set -euo pipefail

scheme=zantoc-mac
desktop=zantoc.desktop
name=Zantoc
if [ "${1:-}" = "--beta" ]; then
  scheme=zantoc-mac-beta
  desktop=zantoc-beta.desktop
  name="Zantoc (Beta)"
  shift
fi
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 [--beta] /path/to/zantoc" >&2
  exit 2
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="$(realpath "$1")"
# The path goes into Exec= in double quotes; characters that would need desktop-entry escaping are refused.
case "$binary" in
  *[\"\`\$\\%\|\&]* | *$'\n'*)
    echo "$0: please use a path without \" \` \$ \\ % | & or line breaks: $binary" >&2
    exit 2 ;;
esac
exec_sed="\"$binary\""

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
sed -e "s|@EXEC@|$exec_sed|" -e "s|@SCHEME@|$scheme|" -e "s|@NAME@|$name|" \
  "$here/../Zantoc/Resources/zantoc.desktop.in" > "$apps/$desktop.tmp"
mv "$apps/$desktop.tmp" "$apps/$desktop"

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$apps/$desktop"
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" 2>/dev/null || true
fi
xdg-mime default "$desktop" "x-scheme-handler/$scheme"
echo "registered $apps/$desktop for x-scheme-handler/$scheme"
