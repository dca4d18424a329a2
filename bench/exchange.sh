#!/usr/bin/env bash
# Times kvctl's request exchange against its floor, in one run:
#   1. one request, whole process: `kvctl -url kv://SOCKET build.version`
#      beside a bare OpenSSL client process (bench/tls_pingpong SOCKET 1)
#      doing the same handshake and one round trip (goal: at most 1.05x);
#   2. N requests in one kvctl run, per request beyond the first: the run
#      with N requests less the run with one, over N-1, beside the bare
#      client's time per round trip over N (goal: at most 1.25x);
#   3. kvd-sim's own cost per request, apart: the same N-request kvctl run
#      against kvd-sim less the run against the reply server, over N.
# Both clients talk to bench/reply_server, a minimal TLS server that answers
# every frame at once, so that only the client's own cost differs. Clients
# are pinned to one CPU and the servers to another; the runs are
# interleaved, and medians printed with their ratios.
#
#   bench/exchange.sh [build-dir] [N] [runs]
#
# Not run by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
n=${2:-10000}
runs=${3:-${RUNS:-15}}
cpu=${CPU:-1}
server_cpu=${SERVER_CPU:-0}
kvctl=${KVCTL:-$build/src/kvctl/kvctl}  # KVCTL: another kvctl to time, such as an earlier build
sim=$build/src/kvd_sim/kvd-sim
floor=$build/bench/tls_pingpong
server=$build/bench/reply_server
timer=$build/bench/spawn_timer
for b in "$kvctl" "$sim" "$floor" "$server" "$timer"; do
  [ -x "$b" ] || { echo "missing $b (cmake --build $build --target kvctl kvd-sim tls_pingpong reply_server spawn_timer)" >&2; exit 1; }
done

work=$(mktemp -d)
# kvctl's known daemons and kvd-sim's identity stay in the work folder.
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
taskset -c "$server_cpu" "$server" "$work/reply" "$work/reply.ready" &
pids+=($!)
taskset -c "$server_cpu" "$sim" -socket "$work/kvd" -ready "$work/kvd.ready" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -f "$work/reply.ready" ] && [ -f "$work/kvd.ready" ] && break; sleep 0.1; done
[ -S "$work/reply" ] && [ -S "$work/kvd" ] || { echo "the servers did not start" >&2; exit 1; }

args=()
for ((i = 0; i < n; i++)); do args+=(build.version); done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Wall time of one pinned run in microseconds; the output must be the
# version.
run_us() {
  local start end out
  start=$(date +%s%N)
  out=$(taskset -c "$cpu" "$kvctl" -format json -url "kv://$1" "${@:2}")
  end=$(date +%s%N)
  [ "$out" = '"5.10"' ] || { echo "unexpected kvctl output: $out" >&2; exit 1; }
  echo $(((end - start) / 1000))
}

echo "load before: $(uptime)"
# 1. One request, whole process.
taskset -c "$cpu" "$timer" "$((runs * 20))" \
  "kvctl	-	$kvctl -format json -url kv://$work/reply build.version" \
  "floor	-	$floor $work/reply 1" >"$work/one"
one_k=$(awk -F'\t' '$1 == "kvctl" { print $2 }' "$work/one")
one_f=$(awk -F'\t' '$1 == "floor" { print $2 }' "$work/one")

# 2 and 3. N requests, interleaved.
: >"$work/per"; : >"$work/floor"; : >"$work/sim"
for ((r = 0; r < runs; r++)); do
  t1=$(run_us "$work/reply" build.version)
  tn=$(run_us "$work/reply" "${args[@]}")
  ts=$(run_us "$work/kvd" "${args[@]}")
  awk -v a="$tn" -v b="$t1" -v n="$n" 'BEGIN { printf "%.3f\n", (a - b) / (n - 1) }' >>"$work/per"
  awk -v a="$ts" -v b="$tn" -v n="$n" 'BEGIN { printf "%.3f\n", (a - b) / n }' >>"$work/sim"
  taskset -c "$cpu" "$floor" "$work/reply" "$n" >>"$work/floor"
done
echo "load after:  $(uptime)"
per=$(median <"$work/per"); fl=$(median <"$work/floor"); sim_cost=$(median <"$work/sim")

printf 'exchange: clients on CPU %s, servers on CPU %s; medians\n' "$cpu" "$server_cpu"
printf '  one request, whole process (%d interleaved runs each)\n' "$((runs * 20))"
printf '    %-44s %9.3f ms\n' "kvctl -url kv://... build.version" "$one_k" "bare OpenSSL client, one round trip" "$one_f"
printf '    %-44s %9.2f (goal: at most 1.05)\n' "ratio" "$(awk -v a="$one_k" -v b="$one_f" 'BEGIN { print a / b }')"
printf '  %d requests in one run (%d interleaved runs each)\n' "$n" "$runs"
printf '    %-44s %9.2f us\n' "kvctl, per request beyond the first" "$per" "bare TLS ping-pong, per round trip" "$fl"
printf '    %-44s %9.2f (goal: at most 1.25)\n' "ratio" "$(awk -v a="$per" -v b="$fl" 'BEGIN { print a / b }')"
printf '  %-46s %9.2f us per request (kvd-sim less the reply server)\n' "kvd-sim's own cost" "$sim_cost"
