#!/usr/bin/env bash
# Times kvctl's start-up against its peers, whole runs from spawn to exit:
#   - `kvctl -version` beside a C++ hello linked with OpenSSL only (the peer)
#     and a plain C++ hello (the floor);
#   - `kvctl -sun-trigger` answering one question beside the OpenSSL hello.
# Every command runs pinned to one CPU, the rounds interleaved so that load on
# the machine falls on all alike (bench/spawn_timer); medians are printed
# with their ratios.
#
#   bench/startup.sh [build-dir] [rounds]
#
# Goals: each kvctl run within 1.05x of the OpenSSL hello. Not run by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rounds=${2:-${ROUNDS:-400}}
cpu=${CPU:-1}
kvctl=$build/src/kvctl/kvctl
for b in "$kvctl" "$build/bench/hello" "$build/bench/hello_openssl" "$build/bench/spawn_timer"; do
  [ -x "$b" ] || { echo "missing $b (cmake --build $build --target kvctl hello hello_openssl spawn_timer)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s' '{"at":"sunset","lat":52.52,"long":13.405,"time":"2024-06-01T12:00:00+02:00"}' > "$work/question.json"
"$kvctl" -sun-trigger < "$work/question.json" > /dev/null || { echo "kvctl -sun-trigger failed" >&2; exit 1; }

echo "load before: $(uptime)"
taskset -c "$cpu" "$build/bench/spawn_timer" "$rounds" \
  "kvctl -version	-	$kvctl -version" \
  "kvctl -sun-trigger	$work/question.json	$kvctl -sun-trigger" \
  "hello (OpenSSL)	-	$build/bench/hello_openssl" \
  "hello	-	$build/bench/hello" > "$work/medians"
echo "load after:  $(uptime)"

m() { awk -F'\t' -v l="$1" '$1 == l { print $2 }' "$work/medians"; }
version=$(m "kvctl -version"); sun=$(m "kvctl -sun-trigger")
peer=$(m "hello (OpenSSL)"); floor=$(m "hello")
printf 'startup: median wall time of %d interleaved runs on CPU %s, in milliseconds\n' "$rounds" "$cpu"
printf '  %-40s %8.3f\n' "kvctl -version" "$version" "kvctl -sun-trigger (one question)" "$sun" \
  "C++ hello linked with OpenSSL (peer)" "$peer" "plain C++ hello (floor)" "$floor"
printf '  loaded by kvctl: %d shared libraries\n' "$(LD_TRACE_LOADED_OBJECTS=1 "$kvctl" | grep -c '=>\|ld-linux')"
awk -v v="$version" -v s="$sun" -v p="$peer" -v f="$floor" 'BEGIN {
  printf "  -version / OpenSSL hello: %.2f (goal <= 1.05)   -version / plain hello: %.2f\n", v / p, v / f
  printf "  -sun-trigger / OpenSSL hello: %.2f (goal <= 1.05)\n", s / p
  met = v / p <= 1.05 && s / p <= 1.05
  print met ? "  goals met" : "  goal missed"
  exit met ? 0 : 1
}'
