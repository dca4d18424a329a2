#!/usr/bin/env bash
# Installs what is missing, builds kvctl and kvd-sim, and shows kvctl at its
# main job: kvd-sim (the reference daemon) listens on a private socket in a
# temporary folder, kvctl sends it a few requests and prints the results,
# and kvd-sim is stopped again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target kvctl kvd-sim

kvctl=./build/src/kvctl/kvctl
dir=$(mktemp -d)
socket="$dir/kvd"
daemon=
stop() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap stop EXIT

./build/src/kvd_sim/kvd-sim -socket "$socket" -ready "$dir/ready" >/dev/null &
daemon=$!
for _ in $(seq 100); do [ -f "$dir/ready" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "kvd-sim did not start" >&2; exit 1; }

run() { echo "\$ kvctl $*"; "$kvctl" "$@"; echo; }
run -url "kv://$socket" build.version
run -url "kv://$socket" build.version build.revision scheduler.enabled
run -url "kv://$socket" -format json scheduler.setenabled enabled:boolean=true scheduler.enabled
run -url "kv://$socket" -format json store.set key=greeting value=hello store.get key=greeting
echo "\$ kvctl -verbose -url kv://$socket scheduler.setenabled enabled=yes   # a failing request"
"$kvctl" -verbose -url "kv://$socket" scheduler.setenabled enabled=yes || echo "(exit status $?)"
