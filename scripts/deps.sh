#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing.
# Idempotent and non-interactive; needs root (or sudo) only when something
# is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  pkg=${pkg%%#*}
  pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < "$here/packages.txt"
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Installing a service package (avahi-daemon, dbus) would start its daemon in
# the machine's own network namespace: a policy-rc.d that refuses every start
# keeps it from doing so. The discovery tests start their daemons in network
# namespaces of their own.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\n# Installed by kvctl scripts/deps.sh: no service starts on install.\nexit 101\n' |
    $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod 755 /usr/sbin/policy-rc.d
fi
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# Check that no avahi-daemon runs outside a test bed's namespace.
for pid in $(pgrep -x avahi-daemon || true); do
  if [ "$(readlink /proc/$pid/ns/net)" = "$(readlink /proc/self/ns/net)" ]; then
    echo "deps: avahi-daemon (pid $pid) runs in the machine's own network namespace; stop it" >&2
    exit 1
  fi
done
