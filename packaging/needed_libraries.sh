#!/usr/bin/env bash
# Checks that the programs load libcurl, the Avahi client library and
# liburiparser only when a run needs them (they are opened with dlopen, see
# src/dynload/dynload.h): none of them, nor D-Bus which the Avahi client
# brings, may be among a program's NEEDED entries. The programs must also
# not export the functions they define in place of those libraries', or
# the libraries' own calls would be bound to them.
#
#   needed_libraries.sh program...
set -euo pipefail
fail() { echo "needed_libraries: $*" >&2; exit 1; }
[ $# -gt 0 ] || fail "usage: needed_libraries.sh program..."
for program in "$@"; do
  [ -f "$program" ] || fail "no program at $program"
  dynamic=$(readelf -d -W "$program") || fail "readelf -d $program failed"
  needed=$(sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p' <<<"$dynamic")
  [ -n "$needed" ] || fail "$program: no NEEDED entries read (not a dynamic program?)"
  bad=$(grep -E '^lib(curl|avahi|dbus|uriparser)' <<<"$needed" || true)
  [ -z "$bad" ] || fail "$(basename "$program") names $(tr '\n' ' ' <<<"$bad")among its NEEDED entries"
  exported=$(readelf --dyn-syms -W "$program" |
             awk '$7 != "UND" && $8 ~ /^(curl_|avahi_|uri[A-Z])/ { print $8 }')
  [ -z "$exported" ] || fail "$(basename "$program") exports $(tr '\n' ' ' <<<"$exported")"
  echo "$(basename "$program"): $(tr '\n' ' ' <<<"$needed")"
done
