#!/usr/bin/env bash
# Checks that a program or library shares no function with some libraries:
#   none_of.sh defines PROGRAM ARCHIVE...  the program carries none of their
#       functions: kvctl must not hold the server side of TLS (kv_tls_server,
#       linked only by the reference daemon and the test peers) nor test
#       support (kv_testing, kv_testing_net, linked only by tests);
#   none_of.sh calls LIBRARY ARCHIVE...    the library calls none of them: the
#       transport (kv_client) must not reach into the daemon's vocabulary
#       (kv_api), which its caller hands it instead.
set -euo pipefail
fail() { echo "none_of: $*" >&2; exit 1; }
[ $# -ge 3 ] || fail "usage: none_of.sh defines|calls SUBJECT ARCHIVE..."
mode=$1
subject=$2
shift 2
[ -f "$subject" ] || fail "nothing at $subject"
case $mode in
  # What the program defines, or what the library needs from elsewhere.
  defines) theirs=$(nm -C --defined-only "$subject" 2>/dev/null | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u)
           verb="defines" ;;
  calls) theirs=$(nm -C --undefined-only "$subject" 2>/dev/null | awk '$1 == "U" { $1 = ""; sub(/^ /, ""); print }' | sort -u)
         verb="calls" ;;
  *) fail "usage: none_of.sh defines|calls SUBJECT ARCHIVE..." ;;
esac
[ -n "$theirs" ] || fail "$subject: no symbols read (stripped?)"
for archive in "$@"; do
  [ -f "$archive" ] || fail "no library at $archive"
  # The library's own functions: strong definitions in its text section.
  own=$(nm -C --defined-only "$archive" 2>/dev/null | awk '$2 == "T" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u)
  [ -n "$own" ] || fail "no functions read from $archive"
  both=$(comm -12 <(echo "$own") <(echo "$theirs"))
  [ -z "$both" ] || fail "$(basename "$subject") $verb functions of $(basename "$archive"): $(tr '\n' ';' <<<"$both")"
  echo "$(basename "$subject"): none of the $(wc -l <<<"$own") functions of $(basename "$archive")"
done
