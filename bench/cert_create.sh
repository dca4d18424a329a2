#!/usr/bin/env bash
# Times `kvctl -cert-create` against the openssl command line doing the same
# job (an RSA-2048 key with a self-signed certificate, then a legacy PKCS#12
# export with the CA entry) and against a bare RSA-2048 key generation, the
# floor of all three. The runs are interleaved so that load on the machine
# falls on every command alike; medians are printed side by side.
#
#   bench/cert_create.sh [path/to/kvctl] [runs]
#
# Goal: kvctl is no slower than the openssl pipeline.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kvctl=${1:-$here/build/src/kvctl/kvctl}
runs=${2:-${RUNS:-15}}
[ -x "$kvctl" ] || { echo "no kvctl binary at $kvctl (build it first)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "the openssl command is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password=vawnk83

# The certificate the tool makes: CN "*" alone, one critical keyUsage.
cat > "$work/req.cnf" <<'CNF'
[req]
distinguished_name = dn
x509_extensions = ext
prompt = no
[dn]
CN = *
[ext]
keyUsage = critical, keyEncipherment
CNF

run_kvctl() {
  KVCTL_PKCS12_PASSWORD=$password "$kvctl" -cert-create > "$work/kvctl.p12"
}
run_openssl() {
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -config "$work/req.cnf" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  openssl pkcs12 -export -legacy -in "$work/cert.pem" -inkey "$work/key.pem" \
    -certfile "$work/cert.pem" -passout "pass:$password" -out "$work/openssl.p12"
}
run_floor() {
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/floor.pem" 2>/dev/null
}

# Milliseconds taken by one call of a function.
time_ms() {
  local start=$EPOCHREALTIME
  "$1"
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One warm-up round, not counted, so that every binary and library is cached.
run_kvctl && run_openssl && run_floor
openssl pkcs12 -legacy -in "$work/kvctl.p12" -passin "pass:$password" -noout \
  || { echo "kvctl output does not open with the password" >&2; exit 1; }

: > "$work/kvctl.ms"; : > "$work/openssl.ms"; : > "$work/floor.ms"
for ((i = 0; i < runs; i++)); do
  time_ms run_kvctl >> "$work/kvctl.ms"
  time_ms run_openssl >> "$work/openssl.ms"
  time_ms run_floor >> "$work/floor.ms"
done

k=$(median < "$work/kvctl.ms")
o=$(median < "$work/openssl.ms")
f=$(median < "$work/floor.ms")
printf 'cert_create: median wall time of %d runs, in milliseconds\n' "$runs"
printf '  %-44s %10.1f\n' "kvctl -cert-create" "$k"
printf '  %-44s %10.1f\n' "openssl req -x509 + pkcs12 -export -legacy" "$o"
printf '  %-44s %10.1f\n' "openssl genpkey rsa:2048 (floor)" "$f"
awk -v k="$k" -v o="$o" -v f="$f" 'BEGIN {
  printf "  kvctl / openssl pipeline: %.2f   kvctl / floor: %.2f\n", k / o, k / f
  if (k > o) { print "  goal missed: kvctl is slower than the openssl pipeline"; exit 1 }
  print "  goal met: kvctl is no slower than the openssl pipeline"
}'
