#!/usr/bin/env bash
# Checks that a program carries none of the functions that some libraries
# define: kvctl must not hold the server side of TLS (kv_tls_server, linked
# only by the reference daemon and the test peers) nor test support
# (kv_testing and kv_testing_net, linked only by tests).
#
#   links_none_of.sh PROGRAM LIBRARY-ARCHIVE...
set -euo pipefail
fail() { echo "links_none_of: $*" >&2; exit 1; }
[ $# -ge 2 ] || fail "usage: links_none_of.sh PROGRAM LIBRARY-ARCHIVE..."
program=$1
shift
[ -f "$program" ] || fail "no program at $program"
defined=$(nm -C --defined-only "$program" 2>/dev/null | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u)
[ -n "$defined" ] || fail "$program: no symbols read (stripped?)"
for archive in "$@"; do
  [ -f "$archive" ] || fail "no library at $archive"
  # The library's own functions: strong definitions in its text section.
  own=$(nm -C --defined-only "$archive" 2>/dev/null | awk '$2 == "T" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u)
  [ -n "$own" ] || fail "no functions read from $archive"
  both=$(comm -12 <(echo "$own") <(echo "$defined"))
  [ -z "$both" ] || fail "$(basename "$program") defines functions of $(basename "$archive"): $(tr '\n' ';' <<<"$both")"
  echo "$(basename "$program"): none of the $(wc -l <<<"$own") functions of $(basename "$archive")"
done
