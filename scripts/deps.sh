#!/usr/bin/env bash
# Installs the Debian packages that are missing:
#   scripts/deps.sh          what building and running need (scripts/packages.txt);
#   scripts/deps.sh --tests  that and what the tests add (scripts/packages-test.txt).
# Idempotent and non-interactive; needs root (or sudo) only when something is
# missing. The machine is left as it was found, but for the new packages: no
# service starts because of the install, and the guard that keeps them from
# starting is there only while apt runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
say() { echo "deps: $*" >&2; }

lists=("$here/packages.txt")
case "${1:-}" in
  "") ;;
  --tests) lists+=("$here/packages-test.txt") ;;
  *) say "usage: $0 [--tests]"; exit 2 ;;
esac

missing=()
for list in "${lists[@]}"; do
  while read -r pkg; do
    pkg=${pkg%%#*}
    pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$pkg")
  done <"$list"
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    say "missing packages: ${missing[*]}"
    say "installing them needs root: run this again as root, or install sudo, or install them by hand"
    exit 1
  fi
  sudo=(sudo)
fi
as_root() { "${sudo[@]}" "$@"; }
say "installing: ${missing[*]}"

# Installing a service package (avahi-daemon, dbus) would start its daemon in
# the machine's own network namespace; the discovery test bed starts its
# daemons in network namespaces of its own. While apt runs, a policy-rc.d
# that refuses every start keeps them from starting; it goes again when this
# script ends, however it ends. One that was there before is left untouched.
guard=/usr/sbin/policy-rc.d
placed=
remove_guard() {
  if [ -n "$placed" ]; then as_root rm -f "$guard" || say "could not remove $guard: remove it by hand"; fi
}
trap remove_guard EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ ! -e "$guard" ] && [ ! -L "$guard" ]; then
  placed=1
  printf '#!/bin/sh\n# Placed by kvctl scripts/deps.sh while it installs packages: no service starts.\nexit 101\n' |
    as_root tee "$guard" >/dev/null
  as_root chmod 755 "$guard"
fi

# The daemons those packages hold, as running now: any that runs after the
# install but not before, in this network namespace, was started by it.
own_ns=$(readlink /proc/self/ns/net)
service_pids() {
  { pgrep -x avahi-daemon || true; pgrep -f '^(/usr/bin/)?dbus-daemon .*--system' || true; } | sort -u
}
before=$(service_pids)

export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -qq
as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

started=$(comm -13 <(echo "$before") <(service_pids))
status=0
for pid in $started; do
  ns=$(as_root readlink "/proc/$pid/ns/net" 2>/dev/null) || continue  # gone again
  [ "$ns" = "$own_ns" ] || continue
  name=$(cat "/proc/$pid/comm" 2>/dev/null || echo "a daemon")
  say "installing started $name (pid $pid) in the machine's own network namespace; stop it: ${sudo[*]}${sudo:+ }kill $pid"
  status=1
done
exit "$status"
