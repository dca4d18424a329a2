#!/usr/bin/env bash
# Lints manual pages with both formatters: mandoc -Tlint (every level, style
# included) and groff -ww must report nothing.
#   man_lint.sh PAGE...
set -uo pipefail
status=0
for page in "$@"; do
  out=$(mandoc -Tlint "$page" 2>&1) || status=1
  [ -z "$out" ] || { printf 'mandoc: %s\n' "$out" >&2; status=1; }
  out=$(groff -ww -z -man -Tutf8 "$page" 2>&1) || status=1
  [ -z "$out" ] || { printf 'groff: %s\n' "$out" >&2; status=1; }
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -Tutf8 "$page" 2>&1 >/dev/null) || status=1
  [ -z "$out" ] || { printf 'man --warnings: %s\n' "$out" >&2; status=1; }
done
[ "$status" -eq 0 ] && echo "lint clean: $*"
exit "$status"
