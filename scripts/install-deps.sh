#!/usr/bin/env bash
# Installs, only when missing, the Debian packages of the lists named (scripts/packages/NAME.txt,
# one package a line, '#' starts a comment); each list's header says who installs it.
#
#   bash scripts/install-deps.sh [--check] [LIST...]
#     LIST     build, tests, demo, reliability, bench, fresh-root (default: build tests demo,
#              what `bash scripts/test.sh` needs)
#     --check  install nothing: list what is missing and fail when something is
#
# Installing needs root once. Run by root it installs; run by a user with passwordless sudo it
# installs through sudo; run by any other user it prints the one command to run as root and
# fails. No service starts while it installs (a policy-rc.d refuses them for the time of the
# installation): the tests start what they need themselves, on ports of their own.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

check_only=0
lists=()
for arg in "$@"; do
  case "$arg" in
    --check) check_only=1 ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
    *) lists+=("$arg") ;;
  esac
done
[ "${#lists[@]}" -gt 0 ] || lists=(build tests demo)

# Every package once, in the order the lists name them.
wanted=()
declare -A seen=()
for name in "${lists[@]}"; do
  list="$here/packages/$name.txt"
  [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 2; }
  while IFS= read -r line || [ -n "$line" ]; do
    line="${line%%#*}"
    line="${line//[[:space:]]/}"
    if [ -n "$line" ] && [ -z "${seen[$line]:-}" ]; then
      seen[$line]=1
      wanted+=("$line")
    fi
  done <"$list"
done

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: this is not a Debian system (no dpkg-query); install the packages of" \
    "$(printf 'scripts/packages/%s.txt ' "${lists[@]}")by hand" >&2
  exit 1
fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all ${#wanted[@]} packages present (${lists[*]})"
  exit 0
fi

apt_command="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
echo "install-deps: missing Debian packages: ${missing[*]}"
if [ "$check_only" -eq 1 ]; then
  echo "install-deps: installing them needs root, once. Run as root:" >&2
  echo "  $apt_command" >&2
  exit 1
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo)
  else
    echo "install-deps: installing them needs root, once. Run this as root, then your command again:" >&2
    if command -v sudo >/dev/null 2>&1; then
      echo "  sudo sh -c '$apt_command'" >&2
    else
      echo "  su -c '$apt_command'" >&2
    fi
    exit 1
  fi
fi

# policy-rc.d answers 101 ("not allowed") to every service start the packages' scripts ask for
# (invoke-rc.d and deb-systemd-invoke read it); one already in place is left as it is.
install_script='
set -e
guard=
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf "#!/bin/sh\n# scripts/install-deps.sh: no service starts during its installation\nexit 101\n" \
    >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  guard=1
fi
trap "[ -z \"\$guard\" ] || rm -f /usr/sbin/policy-rc.d" EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "$@"
'
"${as_root[@]}" sh -c "$install_script" install-deps "${missing[@]}"
echo "install-deps: installed ${#missing[@]} packages"
