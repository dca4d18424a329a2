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
# What kvctl and kvd-sim keep between runs (kvctl's known daemons, kvd-sim's
# identity) stays in the temporary folder too.
export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
daemon=
guarded=
stop() {
  for pid in $daemon $guarded; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap stop EXIT
wait_ready() {
  for _ in $(seq 100); do [ -f "$1" ] && break; sleep 0.1; done
  [ -f "$1" ] || { echo "kvd-sim did not start" >&2; exit 1; }
}

./build/src/kvd_sim/kvd-sim -socket "$socket" -ready "$dir/ready" >/dev/null &
daemon=$!
wait_ready "$dir/ready"

run() { echo "\$ kvctl $*"; "$kvctl" "$@"; echo; }
run -url "kv://$socket" build.version
run -url "kv://$socket" build.version build.revision scheduler.enabled
run -url "kv://$socket" -format json scheduler.setenabled enabled:boolean=true scheduler.enabled
run -url "kv://$socket" -format json store.set key=greeting value=hello store.get key=greeting
echo "\$ kvctl -verbose -url kv://$socket scheduler.setenabled enabled=yes   # a failing request"
"$kvctl" -verbose -url "kv://$socket" scheduler.setenabled enabled=yes || echo "(exit status $?)"

# A daemon that asks for a password: a second kvd-sim protects every request
# but build.* behind a throwaway PAM service in the temporary folder, which
# lets in the user demo with the password kept in a file beside it (mode
# 0600). kvctl answers the conversation from the URL's credentials here; a
# netrc file or the terminal prompt are the better choices in real use.
pam="$dir/pam"
mkdir -m 700 "$pam"
printf 'demo\ndemo-Pa55\n' >"$pam/expected"
chmod 600 "$pam/expected"
cat >"$pam/check.sh" <<CHECK
#!/bin/sh
IFS= read -r pw
[ "\$PAM_USER" = "\$(sed -n 1p '$pam/expected')" ] && [ "\$pw" = "\$(sed -n 2p '$pam/expected')" ]
CHECK
chmod 700 "$pam/check.sh"
printf 'auth requisite pam_succeed_if.so user notin root quiet\nauth [success=1 default=ignore] pam_exec.so expose_authtok quiet %s/check.sh\nauth requisite pam_deny.so\nauth required pam_permit.so\naccount required pam_permit.so\n' "$pam" >"$pam/kvd-sim"
./build/src/kvd_sim/kvd-sim -socket "$dir/kvd-auth" -ready "$dir/ready-auth" \
  -protect all -auth-methods PAM -pam-dir "$pam" >/dev/null &
guarded=$!
wait_ready "$dir/ready-auth"
run -url "kv://demo:demo-Pa55@$dir/kvd-auth" -format json scheduler.enabled
