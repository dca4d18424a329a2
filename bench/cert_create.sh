#!/usr/bin/env bash
# Times `kvctl -cert-create` against its floor, a bare RSA-2048 key
# generation (`openssl genpkey`: key generation is most of the work), and
# against its peer, the openssl command line doing the same job (an RSA-2048
# key with a self-signed certificate, then a legacy PKCS#12 export with the
# CA entry). RSA key generation takes a very different time from one run to
# the next (the primes are searched at random), so many rounds are run,
# interleaved and pinned to one CPU (bench/spawn_timer), and medians
# compared.
#
#   bench/cert_create.sh [build-dir] [rounds]
#
# Goal: kvctl within 1.05x of the key generation floor. Not run by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rounds=${2:-${ROUNDS:-61}}
cpu=${CPU:-1}
kvctl=$build/src/kvctl/kvctl
timer=$build/bench/spawn_timer
for b in "$kvctl" "$timer"; do
  [ -x "$b" ] || { echo "missing $b (cmake --build $build --target kvctl spawn_timer)" >&2; exit 1; }
done
openssl=$(command -v openssl) || { echo "the openssl command is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KVCTL_PKCS12_PASSWORD=vawnk83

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

cat > "$work/pipeline.sh" <<SH
set -e
"$openssl" req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -config "$work/req.cnf" \\
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
"$openssl" pkcs12 -export -legacy -in "$work/cert.pem" -inkey "$work/key.pem" \\
  -certfile "$work/cert.pem" -passout "pass:$KVCTL_PKCS12_PASSWORD" -out "$work/openssl.p12"
SH

"$kvctl" -cert-create > "$work/kvctl.p12"
"$openssl" pkcs12 -legacy -in "$work/kvctl.p12" -passin "pass:$KVCTL_PKCS12_PASSWORD" -noout \
  || { echo "kvctl output does not open with the password" >&2; exit 1; }

echo "load before: $(uptime)"
taskset -c "$cpu" "$timer" "$rounds" \
  "kvctl	-	$kvctl -cert-create" \
  "floor	-	$openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048" \
  "pipeline	-	/bin/bash $work/pipeline.sh" > "$work/medians"
echo "load after:  $(uptime)"

m() { awk -F'\t' -v l="$1" '$1 == l { print $2 }' "$work/medians"; }
k=$(m kvctl); f=$(m floor); o=$(m pipeline)
printf 'cert_create: median wall time of %d interleaved runs on CPU %s, in milliseconds\n' "$rounds" "$cpu"
printf '  %-48s %10.1f\n' "kvctl -cert-create" "$k" \
  "openssl genpkey RSA-2048 (floor)" "$f" \
  "openssl req -x509 + pkcs12 -export -legacy (peer)" "$o"
awk -v k="$k" -v o="$o" -v f="$f" 'BEGIN {
  printf "  kvctl / floor: %.3f (goal <= 1.05)   kvctl / openssl pipeline: %.3f\n", k / f, k / o
  met = k / f <= 1.05
  print met ? "  goal met" : "  goal missed"
  exit met ? 0 : 1
}'
