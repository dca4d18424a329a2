#!/usr/bin/env bash
# Checks that a library calls none of the functions that other libraries
# define: the transport (kv_client) must not reach into the daemon's
# vocabulary (kv_api), which its caller hands it instead.
#
#   uses_none_of.sh LIBRARY-ARCHIVE OTHER-ARCHIVE...
set -euo pipefail
fail() { echo "uses_none_of: $*" >&2; exit 1; }
[ $# -ge 2 ] || fail "usage: uses_none_of.sh LIBRARY-ARCHIVE OTHER-ARCHIVE..."
library=$1
shift
[ -f "$library" ] || fail "no library at $library"
# The symbols the library needs from elsewhere.
needed=$(nm -C --undefined-only "$library" 2>/dev/null | awk '$1 == "U" { $1 = ""; sub(/^ /, ""); print }' | sort -u)
[ -n "$needed" ] || fail "no undefined symbols read from $library"
for archive in "$@"; do
  [ -f "$archive" ] || fail "no library at $archive"
  own=$(nm -C --defined-only "$archive" 2>/dev/null | awk '$2 == "T" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u)
  [ -n "$own" ] || fail "no functions read from $archive"
  both=$(comm -12 <(echo "$own") <(echo "$needed"))
  [ -z "$both" ] || fail "$(basename "$library") calls functions of $(basename "$archive"): $(tr '\n' ';' <<<"$both")"
  echo "$(basename "$library"): none of the $(wc -l <<<"$own") functions of $(basename "$archive")"
done
