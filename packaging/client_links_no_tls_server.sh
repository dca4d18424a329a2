#!/usr/bin/env bash
# Checks that kvctl carries none of the server side of TLS: no function that
# the kv_tls_server library defines (src/net/tls_server) is defined in the
# program. Only the reference daemon and the test peers link that library.
#
#   client_links_no_tls_server.sh PROGRAM LIBRARY-ARCHIVE
set -euo pipefail
fail() { echo "client_links_no_tls_server: $*" >&2; exit 1; }
[ $# -eq 2 ] || fail "usage: client_links_no_tls_server.sh PROGRAM LIBRARY-ARCHIVE"
program=$1 archive=$2
[ -f "$program" ] || fail "no program at $program"
[ -f "$archive" ] || fail "no library at $archive"
# The library's own functions: strong definitions in its text section.
server=$(nm -C --defined-only "$archive" 2>/dev/null | awk '$2 == "T" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u)
grep -q 'ServerStream::Accept' <<<"$server" || fail "no server functions read from $archive"
defined=$(nm -C --defined-only "$program" 2>/dev/null | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u)
[ -n "$defined" ] || fail "$program: no symbols read (stripped?)"
both=$(comm -12 <(echo "$server") <(echo "$defined"))
[ -z "$both" ] || fail "$(basename "$program") defines server-side TLS functions: $(tr '\n' ';' <<<"$both")"
echo "$(basename "$program"): none of the $(wc -l <<<"$server") functions of $(basename "$archive")"
