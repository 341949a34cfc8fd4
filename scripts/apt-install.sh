#!/usr/bin/env bash
# Installs Debian packages with apt, and never removes one:
#
#   scripts/apt-install.sh PACKAGE...
#
# apt is first asked what it would do, with --no-remove as the install itself. When the install would remove a package
# (one of the new packages conflicts with or breaks an installed one, or the other way round), apt refuses, and
# nothing is installed: one line says which package conflicts with which and what apt would remove, and the script
# fails. The same goes for a plan that would install, upgrade or downgrade a package held with apt-mark hold (the
# line names the held packages): apt's dry run lets it pass, and the install itself would stop.
set -euo pipefail
me="./scripts/apt-install.sh"
if [ $# -eq 0 ]; then
  echo "usage: $me PACKAGE..." >&2
  exit 2
fi

# The packages listed under a heading of apt's summary ("The following packages will be REMOVED:"), one a line.
listed_under() {
  awk -v heading="$1" '$0 == heading { inside = 1; next } inside && /^ / { for (i = 1; i <= NF; i++) print $i; next }
                       { inside = 0 }' <<<"$2"
}

# The packages a refused plan of apt-get -s --no-remove would remove, as one line: who conflicts with whom, then every
# package that would go, those that only need a removed one included.
explain_removals() {
  local plan="$1" removed installing pairs line name target heading
  removed=" $(listed_under "The following packages will be REMOVED:" "$plan" | tr '\n' ' ')"
  installing=" "
  for heading in "The following NEW packages will be installed:" "The following packages will be upgraded:" \
                 "The following packages will be DOWNGRADED:"; do
    installing+="$(listed_under "$heading" "$plan" | tr '\n' ' ')"
  done
  pairs="$({
    # The relations of the versions apt would install: a line with the name, then "  Conflicts: <other>" lines.
    while IFS= read -r line; do
      case "$line" in
        " "*) target="$(sed -n 's/^ *\(Conflicts\|Breaks\): <\{0,1\}\([^>: ]*\).*/\2/p' <<<"$line")"
              if [ -n "$target" ] && [[ "$removed" == *" $target "* ]]; then echo "$name conflicts with $target"; fi ;;
        *) name="${line%%:*}" ;;
      esac
    done < <(LC_ALL=C apt-cache depends --no-pre-depends --no-depends --no-recommends --no-suggests --no-replaces \
               --no-enhances $installing 2>/dev/null || true)
    # The relations of the installed packages that would go.
    for name in $removed; do
      for target in $(dpkg-query -W -f='${Conflicts}, ${Breaks}' "$name" 2>/dev/null \
                        | tr ',|' '\n\n' | sed -n 's/^ *\([^ :(]\{1,\}\).*/\1/p'); do
        if [[ "$installing" == *" $target "* ]]; then echo "$name conflicts with $target"; fi
      done
    done
  } | awk '!seen[$0]++' | paste -sd, - | sed 's/,/, /g')"
  [ -z "$pairs" ] || pairs="$pairs: "
  echo "${pairs}apt would remove $(sed 's/^ *//; s/ *$//; s/ /, /g' <<<"$removed"); nothing was changed"
}

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
if ! plan="$(LC_ALL=C apt-get install -s --no-install-recommends --no-remove "$@" 2>&1)"; then
  if grep -qx "The following packages will be REMOVED:" <<<"$plan"; then
    echo "$me: $(explain_removals "$plan")" >&2
    exit 1
  fi
  grep '^E:' <<<"$plan" >&2 || echo "$plan" >&2
  echo "$me: apt cannot install $*; nothing was changed" >&2
  exit 1
fi
# The packages the plan would install, upgrade or downgrade that are held, separated by ", ".
installing="$(sed -n 's/^Inst \([^ ]*\).*/\1/p' <<<"$plan")"
held=""
if [ -n "$installing" ]; then
  held="$(dpkg-query -W -f='${binary:Package} ${db:Status-Want}\n' $installing 2>/dev/null | sed -n 's/ hold$//p' \
            | paste -sd, - | sed 's/,/, /g' || true)"
fi
if [ -n "$held" ]; then
  [[ "$held" == *,* ]] && what="the held packages" || what="the held package"
  echo "$me: apt would change $what $held; nothing was changed" >&2
  exit 1
fi
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends --no-remove "$@"
