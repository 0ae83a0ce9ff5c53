#!/usr/bin/env bash
# Runs the README's commands the way a new user meets them: in a freshly bootstrapped Debian 12
# root (debootstrap --variant=minbase bookworm) holding a copy of this checkout, first as an
# ordinary user on the bare system (the demo and the test command must each stop with the one
# command to run as root; root then runs the demo's, as printed), then the user's demo, then the
# demo as root (then `--remove`), the whole suite as root with only `bash scripts/test.sh`
# (which installs the rest), and the suite as the ordinary user with a build directory of their
# own. After each pass nothing may be left running in the root (no service a package started).
# Needs root on the host and a reachable Debian mirror (debootstrap is installed when missing).
#
#   sudo bash scripts/fresh-root-test.sh [--mirror URL] [--dir DIR] [--keep] [--reuse]
#                                        [--passes LIST] [-- CTEST-ARGS...]
#
#   --mirror URL  Debian mirror (default: the first Debian URI in the host's apt sources,
#                 else http://deb.debian.org/debian; ZODBC_DEBIAN_MIRROR overrides both)
#   --dir DIR     where to build the root (default: a new directory under /var/tmp)
#   --keep        leave the root in place afterwards (its path is printed)
#   --reuse       reuse DIR when it already holds a bootstrapped root (not a fresh machine:
#                 for repeating a run after a fix; the checkout copy is refreshed)
#   --passes LIST  the passes to run, in order, separated by commas: first, demo-user, demo,
#                 root, user (default all five; a user pass without an earlier root pass or
#                 first pass installs the packages first); --root-only and --user-only are
#                 short for one of them
#
# ZODBC_JOBS is passed to the suite. The exit status is 0 when every pass that ran was green.
# Each pass's output goes to LOGS/zodbc-fresh-root-PASS.log (ZODBC_FRESH_ROOT_LOGS, default
# /var/tmp).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(cd "$here/.." && pwd)"

mirror="${ZODBC_DEBIAN_MIRROR:-}"
dir=""
keep=0
reuse=0
passes="first demo-user demo root user"
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --mirror) mirror="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --reuse) reuse=1; shift ;;
    --passes) passes="${2//,/ }"; shift 2 ;;
    --root-only) passes="root"; shift ;;
    --user-only) passes="user"; shift ;;
    --) shift; ctest_args=("$@"); break ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "fresh-root: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
for pass in $passes; do
  case "$pass" in first|demo-user|demo|root|user) ;; *) echo "fresh-root: unknown pass $pass" >&2; exit 2 ;; esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root: needs root (debootstrap, chroot and mounts): sudo bash $0" >&2
  exit 2
fi
bash "$here/install-deps.sh" fresh-root || exit 2

host_mirror() {
  # The first Debian archive URI in apt's sources, one-line or deb822 form; not the security archive.
  local f uri
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    uri="$(sed -n -E 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+bookworm([[:space:]].*)?$/\2/p; s/^URIs:[[:space:]]*([^[:space:]]+).*/\1/p' "$f" |
      grep -v -e security -e '^$' | grep -i debian | head -n1 || true)"
    if [ -n "$uri" ]; then echo "$uri"; return; fi
  done
  echo "http://deb.debian.org/debian"
}
[ -n "$mirror" ] || mirror="$(host_mirror)"

if [ -z "$dir" ]; then
  dir="$(mktemp -d /var/tmp/zodbc-fresh-root.XXXXXX)"
  # mktemp makes the directory owner-only; as the chroot's / it must be searchable by the
  # ordinary user of the user pass and by the service accounts packages create (postgres).
  chmod 0755 "$dir"
else
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
fi
case "$dir" in
  /|/bin|/boot|/dev|/etc|/home|/lib*|/proc|/root|/run|/sbin|/sys|/tmp|/usr|/var|/var/tmp)
    echo "fresh-root: refusing to use $dir as the root" >&2; exit 2 ;;
esac

mounted=()
mount_into() { # SOURCE TARGET [mount options...]
  local source="$1" target="$dir$2"; shift 2
  mkdir -p "$target"
  mount "$@" "$source" "$target"
  mounted+=("$target")
}

left_running() { # the commands of processes whose root is this chroot
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null || true)" = "$dir" ] || continue
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | cut -c1-100
    echo
  done | sed '/^$/d'
}

kill_inside() {
  # Processes whose root is this chroot: only ones this run started (services left by a test).
  local p r signal="$1" found=0
  for p in /proc/[0-9]*; do
    r="$(readlink "$p/root" 2>/dev/null || true)"
    if [ "$r" = "$dir" ]; then
      kill "-$signal" "${p#/proc/}" 2>/dev/null || true
      found=1
    fi
  done
  return $((1 - found))
}

cleanup() {
  local status=$?
  set +e
  if kill_inside TERM; then sleep 2; kill_inside KILL; sleep 1; fi
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[$i]}" 2>/dev/null || umount -R -l "${mounted[$i]}"
  done
  if [ "$keep" -eq 1 ]; then
    echo "fresh-root: kept the root in $dir"
  elif findmnt -rn -o TARGET | grep -q "^$dir"; then
    echo "fresh-root: something is still mounted under $dir; not deleting it" >&2
  else
    rm -rf --one-file-system "$dir"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$reuse" -eq 1 ] && [ -f "$dir/etc/debian_version" ]; then
  echo "fresh-root: reusing the root in $dir (not a fresh machine)"
else
  echo "fresh-root: debootstrap --variant=minbase bookworm $dir $mirror"
  debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 || {
    tail -n 30 "$dir.debootstrap.log" >&2
    echo "fresh-root: debootstrap failed (log: $dir.debootstrap.log)" >&2
    exit 1
  }
  rm -f "$dir.debootstrap.log"
fi

cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
# Certificate authorities the host's administrator added (a network whose HTTPS goes through a
# proxy of its own, say) are trusted in the root as on the host, for npm's downloads from the
# registry (node reads NODE_EXTRA_CA_CERTS); the root's own trust store stays Debian's.
host_ca_env=()
rm -f "$dir/etc/zodbc-host-ca.pem"
for ca in /usr/local/share/ca-certificates/*.crt; do
  [ -f "$ca" ] && cat "$ca" >>"$dir/etc/zodbc-host-ca.pem"
done
[ -s "$dir/etc/zodbc-host-ca.pem" ] && host_ca_env=(NODE_EXTRA_CA_CERTS=/etc/zodbc-host-ca.pem)
mount_into proc /proc -t proc
mount_into sysfs /sys -t sysfs
mount_into /dev /dev --rbind
mount --make-rslave "$dir/dev"

# The checkout as a user would have it: tracked and untracked files, not build trees.
chroot "$dir" /bin/sh -c 'id tester >/dev/null 2>&1 || useradd --create-home --shell /bin/bash tester'
rm -rf "$dir/home/tester/zodbc"
mkdir -p "$dir/home/tester/zodbc"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -xf - -C "$dir/home/tester/zodbc"
else
  tar -C "$src" --exclude='./build*' -cf - . | tar -xf - -C "$dir/home/tester/zodbc"
fi
chroot "$dir" chown -R tester:tester /home/tester/zodbc

jobs="${ZODBC_JOBS:-$(nproc)}"
quoted_args=""
if [ "${#ctest_args[@]}" -gt 0 ]; then quoted_args="$(printf ' %q' "${ctest_args[@]}")"; fi
logs="${ZODBC_FRESH_ROOT_LOGS:-/var/tmp}"
mkdir -p "$logs"
run_pass() { # NAME USERSPEC HOME COMMAND [VAR=VALUE...]
  local name="$1" user="$2" home="$3" command="$4" log="$logs/zodbc-fresh-root-$1.log" status=0
  shift 4
  echo "fresh-root: pass '$name' as ${user%%:*}: $command (log: $log)"
  chroot --userspec="$user" "$dir" /usr/bin/env -i HOME="$home" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb ZODBC_JOBS="$jobs" "${host_ca_env[@]}" "$@" \
    /bin/bash -c "cd /home/tester/zodbc && $command" \
    >"$log" 2>&1 </dev/null || status=$?
  grep -E '^[0-9]+% tests passed|^The following tests|^[[:space:]]+[0-9]+ - |^demo: ' "$log" || true
  # Nothing a pass installed or started may stay running (a service started on installation).
  local left
  left="$(left_running)"
  if [ -n "$left" ]; then
    echo "fresh-root: pass '$name' left running in the root:"
    printf '  %s\n' "$left"
    status=99
  fi
  echo "fresh-root: pass '$name': $([ $status -eq 0 ] && echo PASS || echo "FAIL (status $status)")"
  return $status
}

# first: an ordinary user on the bare system. The command must stop before building, with the
# one command to run as root (su -c: a minimal Debian has no sudo), and fail.
user_stops_with_root_command() { # NAME COMMAND
  local name="$1" log="$logs/zodbc-fresh-root-$1.log" status=0
  echo "fresh-root: pass '$name' as tester: $2 (log: $log)"
  chroot --userspec=tester:tester "$dir" /usr/bin/env -i HOME=/home/tester \
    PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb /bin/bash -c "cd /home/tester/zodbc && $2" \
    >"$log" 2>&1 </dev/null || status=$?
  cat "$log"
  if [ "$status" -eq 0 ] || ! grep -q "^  su -c 'apt-get update && apt-get install " "$log"; then
    echo "fresh-root: pass '$name': FAIL (status $status; no su -c command printed)"
    return 1
  fi
  echo "fresh-root: pass '$name': PASS (stopped with the command for root)"
}

result=0
installed=0
for pass in $passes; do
  case "$pass" in
    first)
      user_stops_with_root_command first-test "bash scripts/test.sh" || result=1
      user_stops_with_root_command first-demo "bash scripts/demo.sh --port 0" || result=1
      # Root pastes what the demo printed, as printed.
      line="$(sed -n "s/^  \(su -c 'apt-get update && apt-get install .*'\)$/\1/p" \
        "$logs/zodbc-fresh-root-first-demo.log" | head -n1)"
      if [ -n "$line" ]; then
        run_pass first-root-installs root:root /root "$line" || result=1
        installed=1
      fi
      ;;
    demo-user)
      run_pass demo-user tester:tester /home/tester \
        "bash scripts/demo.sh --port 0 --build-dir /home/tester/build-demo && bash scripts/demo.sh --remove" ||
        result=1
      grep -q 'Connect from isql' "$logs/zodbc-fresh-root-demo-user.log" ||
        { echo "fresh-root: the user's demo printed no connection instructions"; result=1; }
      ;;
    # demo: the README's demo command on the machine as it is, then its removal; the queries'
    # output must be there.
    demo)
      run_pass demo root:root /root \
        "bash scripts/demo.sh --port 0 --build-dir /root/build-demo && bash scripts/demo.sh --remove" ||
        result=1
      grep -q 'Connect from isql' "$logs/zodbc-fresh-root-demo.log" ||
        { echo "fresh-root: the demo printed no connection instructions"; result=1; }
      ;;
    # root: exactly what the README says, the build in the checkout's build/.
    root) run_pass root root:root /root "bash scripts/test.sh$quoted_args" || result=1; installed=1 ;;
    user)
      if [ "$installed" -eq 0 ]; then
        # Without the root pass nothing has installed the packages yet.
        chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
          /bin/bash /home/tester/zodbc/scripts/install-deps.sh
      fi
      run_pass user tester:tester /home/tester "bash scripts/test.sh$quoted_args" \
        ZODBC_BUILD_DIR=/home/tester/build || result=1
      ;;
  esac
done
exit $result
