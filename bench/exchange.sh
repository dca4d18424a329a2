#!/usr/bin/env bash
# Times kvctl's request exchange against its floor. kvd-sim listens on a
# Unix-domain socket; one kvctl run sends N build.version requests (one at a
# time, each waiting for its reply) and the whole run is timed, start-up and
# handshake included. In the same run bench/tls_pingpong exchanges N frames
# of the same sizes between two bare OpenSSL endpoints over a socket pair.
# The runs are interleaved so that load on the machine falls on both alike;
# medians of the per-request times are printed with their ratio.
#
#   bench/exchange.sh [build-dir] [N] [runs]
#
# Goal: kvctl within 2x of the floor. Not run by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
n=${2:-10000}
runs=${3:-${RUNS:-5}}
kvctl=$build/src/kvctl/kvctl
sim=$build/src/kvd_sim/kvd-sim
floor=$build/bench/tls_pingpong
for b in "$kvctl" "$sim" "$floor"; do
  [ -x "$b" ] || { echo "missing $b (cmake --build $build --target kvctl kvd-sim tls_pingpong)" >&2; exit 1; }
done

work=$(mktemp -d)
daemon=
stop() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT
"$sim" -socket "$work/kvd" -ready "$work/ready" >/dev/null &
daemon=$!
for _ in $(seq 100); do [ -f "$work/ready" ] && break; sleep 0.1; done
[ -S "$work/kvd" ] || { echo "kvd-sim did not start" >&2; exit 1; }

args=()
for ((i = 0; i < n; i++)); do args+=(build.version); done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >"$work/kvctl.times"
: >"$work/floor.times"
for ((r = 0; r < runs; r++)); do
  start=$(date +%s%N)
  out=$("$kvctl" -format json -url "kv://$work/kvd" "${args[@]}")
  end=$(date +%s%N)
  [ "$out" = '"5.10"' ] || { echo "unexpected kvctl output: $out" >&2; exit 1; }
  awk -v ns=$((end - start)) -v n="$n" 'BEGIN { printf "%.3f\n", ns / 1000 / n }' >>"$work/kvctl.times"
  "$floor" "$n" >>"$work/floor.times"
done
k=$(median <"$work/kvctl.times")
f=$(median <"$work/floor.times")
printf 'requests per run: %d, runs: %d\n' "$n" "$runs"
printf 'kvctl against kvd-sim: %8.1f us per request\n' "$k"
printf 'bare TLS ping-pong:    %8.1f us per round trip\n' "$f"
printf 'ratio:                 %8.2f (goal: at most 2)\n' "$(awk -v k="$k" -v f="$f" 'BEGIN { print k / f }')"
