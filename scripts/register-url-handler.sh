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

# The program path as the desktop-entry rules write it in Exec: as it is when it holds no reserved character (the
# form xdg-open's generic mode, used under a plain window manager, can start), otherwise in double quotes with " ` $
# and \ escaped by a backslash. Then "%" doubles (field codes), and every backslash doubles again, because Exec is a
# string value whose own escape character is the backslash.
case "$binary" in
  *[[:cntrl:]]*)
    echo "$0: please use a path without control characters or line breaks" >&2
    exit 2 ;;
esac
reserved=$' \t"\'\\><~|&;$*?#()`'
if [[ "$binary" == *["$reserved"]* ]]; then
  arg="$binary"
  arg="${arg//\\/\\\\}"
  arg="${arg//\"/\\\"}"
  arg="${arg//\`/\\\`}"
  arg="${arg//\$/\\\$}"
  arg="\"$arg\""
  echo "$0: note: xdg-open without a desktop environment cannot start a program whose path holds spaces or" \
    "shell characters; the sign-in callback then needs a desktop environment, or a build folder without them" >&2
else
  arg="$binary"
fi
arg="${arg//%/%%}"
arg="${arg//\\/\\\\}"

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
entry="$(<"$here/../Zantoc/Resources/zantoc.desktop.in")"
entry="${entry//@EXEC@/"$arg"}"
entry="${entry//@SCHEME@/"$scheme"}"
entry="${entry//@NAME@/"$name"}"
printf '%s\n' "$entry" > "$apps/$desktop.tmp"
mv "$apps/$desktop.tmp" "$apps/$desktop"

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$apps/$desktop"
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" 2>/dev/null || true
fi
xdg-mime default "$desktop" "x-scheme-handler/$scheme"
echo "registered $apps/$desktop for x-scheme-handler/$scheme"
