#!/usr/bin/env bash
# `cmake --install` with a prefix and DESTDIR: every file lands below
# DESTDIR/PREFIX in its GNU place, the programs run from there, and nothing
# else is written.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

DESTDIR=$work/stage cmake --install "$build" --prefix /opt/kv >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
(cd "$work/stage" && find . ! -type d | sed 's:^\./::' | LC_ALL=C sort) >"$work/files"
LC_ALL=C sort >"$work/want" <<'LIST'
opt/kv/bin/kvctl
opt/kv/bin/kvd-sim
opt/kv/share/bash-completion/completions/kvctl
opt/kv/share/doc/kvctl/DEVELOPING.md
opt/kv/share/doc/kvctl/README.md
opt/kv/share/doc/kvctl/copyright
opt/kv/share/fish/vendor_completions.d/kvctl.fish
opt/kv/share/man/man1/kvctl.1.gz
opt/kv/share/man/man1/kvd-sim.1.gz
opt/kv/share/zsh/vendor-completions/_kvctl
LIST
diff -u "$work/want" "$work/files" >&2 || fail "installed files differ (- wanted, + installed)"

out=$("$work/stage/opt/kv/bin/kvctl" -version)
[ "$out" = "kelvane.kvctl v5.10.0" ] || fail "installed kvctl -version printed [$out]"
# The page is the source page, compressed.
cmp <(gzip -dc "$work/stage/opt/kv/share/man/man1/kvctl.1.gz") \
    "$(dirname "$0")/../man/kvctl.1" || fail "installed kvctl.1.gz is not man/kvctl.1"
# The copyright file names every library of `kvctl -legal`.
for lib in OpenSSL libcurl uriparser pugixml nlohmann-json libstdc++ "GNU C Library"; do
  grep -q -- "$lib" "$work/stage/opt/kv/share/doc/kvctl/copyright" || fail "copyright lacks $lib"
done
echo "cmake --install: $(wc -l <"$work/files") files in place"
