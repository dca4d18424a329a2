#!/usr/bin/env bash
# The discovery test bed: two network namespaces joined by one veth pair,
# with addresses from the documentation ranges only.
#
#   A: veth-a 192.0.2.1/24 2001:db8:1::1/64; a private D-Bus system bus and
#      avahi-daemon (with a private /run); the tool under test runs here.
#   B: veth-b 192.0.2.2/24 2001:db8:1::2/64; the advertisers (advertise.py)
#      and kvd-sim on 192.0.2.2:7000.
#
# No end of the veth pair exists in the machine's own namespace, and nothing
# is started in a namespace that holds an interface other than lo and the
# bed's veth (the guard), so no packet of the bed leaves the machine.
#
# Usage:
#   mdns-bed.sh up DIR KVD_SIM   bring a bed up; its state goes to DIR
#   mdns-bed.sh down DIR         tear down the bed recorded in DIR
#   mdns-bed.sh run DIR CMD...   run CMD in A, with the bed's bus
#                                (DBUS_SYSTEM_BUS_ADDRESS) and KV_MDNS_BED=DIR
#   mdns-bed.sh guard NS         succeed only if NS holds lo and veth-a/-b only
#   mdns-bed.sh selftest KVD_SIM check that the guards refuse a foreign interface
#
# Exit status 77: a bed cannot be built here (not root, or no network
# namespaces); the tests that need one are skipped.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
SKIP=77

say() { echo "mdns-bed: $*" >&2; }

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    say "skipped: the discovery test bed needs root (network namespaces)"
    exit $SKIP
  fi
  for tool in ip nsenter unshare dbus-daemon avahi-daemon avahi-browse; do
    command -v "$tool" >/dev/null || { say "missing $tool: run scripts/deps.sh"; exit 1; }
  done
}

# The interfaces of a namespace, one name a line.
interfaces() { ip -n "$1" -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }'; }

guard() {
  local ns=$1 n names
  [ -e "/run/netns/$ns" ] || { say "refusing: no namespace $ns"; return 1; }
  names=$(interfaces "$ns") || { say "refusing: cannot list the interfaces of $ns"; return 1; }
  for n in $names; do
    case $n in
      lo | veth-a | veth-b) ;;
      *) say "refusing: namespace $ns holds interface $n"; return 1 ;;
    esac
  done
}

# start DIR NS NAME CMD...: runs CMD in NS in the background, after the
# guard; its output goes to DIR/NAME.log.
start() {
  local dir=$1 ns=$2 name=$3
  shift 3
  guard "$ns" || return 1
  setsid nsenter --net="/run/netns/$ns" "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! >"$dir/$name.pid"
}

# wait_for SECONDS CMD...: until CMD succeeds.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}

gone() { ! alive "$1"; }
alive() { # a zombie counts as gone
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Stops every process of a namespace, then deletes it.
remove_namespace() {
  local ns=$1 pid pids
  [ -e "/run/netns/$ns" ] || return 0
  pids=$(ip netns pids "$ns" 2>/dev/null)
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null; done
  for pid in $pids; do wait_for 5 gone "$pid" || kill -KILL "$pid" 2>/dev/null; done
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  ip netns del "$ns"
}

down() {
  local dir=$1
  [ -f "$dir/env" ] || { rm -rf "$dir"; return 0; }
  # shellcheck disable=SC1091
  . "$dir/env"
  remove_namespace "$NSA"
  remove_namespace "$NSB"
  rm -rf "$dir"
}

avahi_sees_all() {
  # Four instances, each resolved ("=" lines, one per transport).
  local n
  n=$(nsenter --net="/run/netns/$NSA" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" \
      avahi-browse -rpt _kv._tcp 2>/dev/null | awk -F';' '$1 == "=" { print $4 }' | sort -u | wc -l)
  [ "$n" -ge 4 ]
}

up() {
  dir=$1
  local kvd_sim=$2
  need_root
  [ -x "$kvd_sim" ] || { say "no kvd-sim at $kvd_sim"; exit 1; }
  /usr/bin/python3 -c 'import zeroconf' 2>/dev/null || { say "python3-zeroconf missing: run scripts/deps.sh"; exit 1; }
  down "$dir"  # what a run that was killed may have left
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local id="$$-$RANDOM"
  NSA="kvbedA-$id"
  NSB="kvbedB-$id"
  printf 'NSA=%s\nNSB=%s\n' "$NSA" "$NSB" >"$dir/env"

  fail() { say "$*"; for f in "$dir"/*.log; do [ -f "$f" ] && sed "s|^|$(basename "$f"): |" "$f" >&2; done; down "$dir"; exit 1; }

  if ! ip netns add "$NSA" 2>"$dir/netns.err"; then
    say "skipped: cannot create a network namespace: $(cat "$dir/netns.err")"
    down "$dir"
    exit $SKIP
  fi
  ip netns add "$NSB" || fail "cannot create $NSB"
  local ns
  for ns in "$NSA" "$NSB"; do
    # Global IPv6 addresses usable at once, without duplicate detection.
    nsenter --net="/run/netns/$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 ||
      fail "sysctl in $ns"
    ip -n "$ns" link set lo up || fail "lo in $ns"
  done
  ip link add veth-a netns "$NSA" type veth peer name veth-b netns "$NSB" || fail "cannot create the veth pair"
  ip -n "$NSA" addr add 192.0.2.1/24 dev veth-a &&
    ip -n "$NSA" addr add 2001:db8:1::1/64 dev veth-a nodad &&
    ip -n "$NSA" link set veth-a up &&
    ip -n "$NSB" addr add 192.0.2.2/24 dev veth-b &&
    ip -n "$NSB" addr add 2001:db8:1::2/64 dev veth-b nodad &&
    ip -n "$NSB" link set veth-b up || fail "cannot address the veth pair"

  cat >"$dir/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=kvbed-$id
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=veth-a
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF

  start "$dir" "$NSA" dbus dbus-daemon --config-file="$dir/dbus.conf" --nofork --nopidfile || fail "dbus-daemon"
  wait_for 20 test -S "$dir/bus" || fail "the bus did not come up"
  # avahi-daemon's pid file and socket are fixed paths under /run: it gets
  # a /run of its own, mounted without touching the machine's mount table.
  start "$dir" "$NSA" avahi unshare --mount --propagation private sh -c \
    "mount -n -t tmpfs tmpfs /run && DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus exec avahi-daemon \
     -f $dir/avahi-daemon.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title" || fail "avahi-daemon"
  start "$dir" "$NSB" kvd-sim "$kvd_sim" -tcp 192.0.2.2:7000 -identity "$dir/kvd-sim.identity.pem" -ready "$dir/kvd-sim.ready" || fail "kvd-sim"
  start "$dir" "$NSB" advertise /usr/bin/python3 "$here/advertise.py" "$dir/advertise.ready" || fail "advertise.py"
  wait_for 30 test -s "$dir/kvd-sim.ready" || fail "kvd-sim did not come up"
  wait_for 30 test -s "$dir/advertise.ready" || fail "advertise.py did not come up"
  wait_for 60 avahi_sees_all || fail "avahi-daemon does not see the advertised instances"
  touch "$dir/ready"
}

run() {
  local dir=$1
  shift
  if [ ! -f "$dir/ready" ]; then
    say "skipped: no discovery test bed in $dir (it needs root)"
    exit $SKIP
  fi
  dir=$(cd "$dir" && pwd)
  # shellcheck disable=SC1091
  . "$dir/env"
  guard "$NSA" || exit 1
  exec nsenter --net="/run/netns/$NSA" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" KV_MDNS_BED="$dir" "$@"
}

# The guards refuse a namespace that holds a foreign interface: the bed's
# own guard, kvd-sim's check of a non-loopback listening address, and the
# advertiser's. The foreign interface is a veth pair with both ends in the
# namespace: if a guard failed, nothing could leave through it.
refused() { ! guard "$1" 2>/dev/null; }

selftest() {
  local kvd_sim=$1 ns="kvguard-$$-$RANDOM" tmp rc=0
  need_root
  tmp=$(mktemp -d)
  if ! ip netns add "$ns" 2>"$tmp/err"; then
    say "skipped: cannot create a network namespace: $(cat "$tmp/err")"
    rm -rf "$tmp"
    exit $SKIP
  fi
  # shellcheck disable=SC2064 # expanded now: ns and tmp are local
  trap "remove_namespace '$ns'; rm -rf '$tmp'" EXIT
  check() { if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; rc=1; fi; }
  name="a namespace with lo only passes" check guard "$ns"
  # The foreign interface: a pair of links named like a machine's own, both
  # ends inside the namespace.
  if ! { ip -n "$ns" link set lo up &&
    ip -n "$ns" link add eth9 type veth peer name eth8 &&
    ip -n "$ns" addr add 192.0.2.9/24 dev eth9 &&
    ip -n "$ns" link set eth9 up && ip -n "$ns" link set eth8 up; }; then
    say "cannot add the foreign interface"
    return 1
  fi
  name="a namespace with a foreign interface is refused" check refused "$ns"
  start "$tmp" "$ns" marker touch "$tmp/started" 2>/dev/null
  sleep 0.2
  name="nothing is started there" check test ! -e "$tmp/started"
  name="the advertiser refuses to run there" check bash -c \
    "timeout 10 nsenter --net=/run/netns/$ns /usr/bin/python3 $here/advertise.py $tmp/adv.ready 2>$tmp/adv.err; [ \$? -eq 3 ] && [ ! -e $tmp/adv.ready ]"
  name="the advertiser refuses to run in the machine's own namespace" check bash -c \
    "timeout 10 /usr/bin/python3 $here/advertise.py $tmp/adv2.ready 2>/dev/null; [ \$? -eq 3 ] && [ ! -e $tmp/adv2.ready ]"
  name="kvd-sim refuses a non-loopback address there" check bash -c \
    "! timeout 10 nsenter --net=/run/netns/$ns $kvd_sim -tcp 192.0.2.9:0 -ready $tmp/kvd.ready 2>$tmp/kvd.err && [ ! -e $tmp/kvd.ready ]"
  name="kvd-sim refuses a non-loopback address in the machine's own namespace" check bash -c \
    "! timeout 10 $kvd_sim -tcp 0.0.0.0:0 -ready $tmp/kvd2.ready 2>/dev/null && [ ! -e $tmp/kvd2.ready ]"
  return $rc
}

case "${1:-}" in
  up) [ $# -eq 3 ] || { say "usage: up DIR KVD_SIM"; exit 2; }; up "$2" "$3" ;;
  down) [ $# -eq 2 ] || { say "usage: down DIR"; exit 2; }; down "$2" ;;
  run) [ $# -ge 3 ] || { say "usage: run DIR CMD..."; exit 2; }; shift; run "$@" ;;
  guard) [ $# -eq 2 ] || { say "usage: guard NS"; exit 2; }; guard "$2" ;;
  selftest) [ $# -eq 2 ] || { say "usage: selftest KVD_SIM"; exit 2; }; selftest "$2" ;;
  *) say "usage: mdns-bed.sh up|down|run|guard|selftest ..."; exit 2 ;;
esac
