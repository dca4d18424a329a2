#!/usr/bin/env bash
# The Debian package, end to end: build it with CPack from the build tree,
# check its control fields and contents listing, run lintian on it, install
# it with dpkg into a throwaway root, run the installed programs, their
# manual page and the bash completion from the installed paths, check both
# programs with hardening-check, and remove the package again with dpkg -r,
# which must leave no file behind.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# 1. Build the package.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/kvctl_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one kvctl_*.deb, got: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kvctl_${version}-1_${arch}.deb" ] || fail "unexpected file name $(basename "$deb")"

# 2. Control fields: the name and version, and dependencies computed from the
# linked libraries, with those the programs open at run time.
[ "$(dpkg-deb -f "$deb" Package)" = kvctl ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "${version}-1" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libssl3 libcurl4 libavahi-client3 libavahi-common3 liburiparser1; do
  [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] ||
    fail "Depends lacks $lib: $depends"
done
# The libraries opened at run time, with the first version that has what
# kvctl uses (libcurl: CURLOPT_PROTOCOLS_STR, 7.85.0; uriparser:
# uriParseSingleUriExA, 0.9.0).
for want in "libcurl4 (>= 7.85.0)" "libavahi-client3 (>= 0.6.16)" "libavahi-common3 (>= 0.6.16)" \
            "liburiparser1 (>= 0.9.0)"; do
  [[ $depends == *"$want"* ]] || fail "Depends lacks $want: $depends"
done

# 3. The contents listing: exactly these files, owned by root, nothing
# outside /usr.
dpkg-deb -c "$deb" >"$work/listing"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/listing" | LC_ALL=C sort >"$work/files"
LC_ALL=C sort >"$work/want" <<'EOF'
usr/bin/kvctl
usr/bin/kvd-sim
usr/share/bash-completion/completions/kvctl
usr/share/doc/kvctl/DEVELOPING.md
usr/share/doc/kvctl/README.md
usr/share/doc/kvctl/changelog.Debian.gz
usr/share/doc/kvctl/copyright
usr/share/fish/vendor_completions.d/kvctl.fish
usr/share/man/man1/kvctl.1.gz
usr/share/man/man1/kvd-sim.1.gz
usr/share/zsh/vendor-completions/_kvctl
EOF
diff -u "$work/want" "$work/files" >&2 || fail "contents listing differs (- wanted, + packaged)"
if awk '$2 != "root/root" { bad = 1 } END { exit !bad }' "$work/listing"; then
  fail "files not owned by root/root"
fi
grep -v '^[^ ]* [^ ]* *[0-9]* [-0-9]* [0-9:]* \./usr/\?' "$work/listing" | grep -v ' \./$' >&2 &&
  fail "entries outside /usr"
grep -q 'usr/bin/kvctl$' <(awk '$1 ~ /^-rwxr-xr-x/ { print $6 }' "$work/listing") ||
  fail "usr/bin/kvctl is not mode 0755"

# 4. lintian: no error (warnings and notes are shown, not fatal).
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
cat "$work/lintian.log"

# 5. Install into a throwaway root with its own dpkg database. The package's
# dependencies are the machine's libraries, which the programs use from
# there.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg=(dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless
      --force-not-root)
"${dpkg[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
[ "$(dpkg-query --root="$root" -W -f='${Status}' kvctl)" = "install ok installed" ] ||
  fail "dpkg does not list kvctl as installed"

# The copyright file carries the notice of every library the package
# depends on: the Debian copyright file of each dependency, whole.
for pkg in $(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/ //g' | sort -u); do
  notice=/usr/share/doc/$pkg/copyright
  [ -f "$notice" ] || fail "no copyright file of dependency $pkg on this machine"
  python3 - "$notice" "$root/usr/share/doc/kvctl/copyright" <<'EOF' ||
import sys
sys.exit(open(sys.argv[1], encoding="utf-8", errors="replace").read().strip()
         not in open(sys.argv[2], encoding="utf-8", errors="replace").read())
EOF
    fail "the copyright file lacks the notice of $pkg ($notice): add it to cmake/legal.cmake"
done

# 6. The installed programs, manual pages and completion.
out=$("$root/usr/bin/kvctl" -version)
[ "$out" = "kelvane.kvctl v${version}" ] || fail "installed kvctl -version printed [$out]"
"$root/usr/bin/kvd-sim" -h >/dev/null 2>&1 || fail "installed kvd-sim -h failed"
for page in kvctl kvd-sim; do
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -P cat -l "$root/usr/share/man/man1/$page.1.gz" 2>&1) ||
    fail "man $page failed: $text"
  grep -q '^NAME' <<<"$text" && grep -q "^ *$page - " <<<"$text" ||
    fail "man $page: no NAME line: ${text:0:300}"
done
# bash-completion looks in the bash-completion/completions folder of each
# entry of XDG_DATA_DIRS; load kvctl's from the installed root only.
got=$(XDG_DATA_DIRS=$root/usr/share bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  __load_completion kvctl || { echo "not found"; exit; }
  COMP_WORDS=(kvctl -fo); COMP_CWORD=1; COMP_LINE="kvctl -fo"; COMP_POINT=9
  $(complete -p kvctl | sed "s/.*-F \([^ ]*\) .*/\1/") kvctl -fo kvctl
  echo "${COMPREPLY[*]}"')
[ "$got" = "-format" ] || fail "installed bash completion of 'kvctl -fo' gave [$got]"

# 7. Hardening of both installed programs: PIE, stack protector, fortified
# functions, RELRO and immediate binding by hardening-check, and a stack that
# is not executable. Control-flow protection is compiled in (-fcf-protection)
# but cannot be marked: Debian 12's C start files (crt1.o, crti.o) carry no
# IBT/SHSTK property, so the linker leaves it off every program linked here.
hardening-check --nocfprotection "$root/usr/bin/kvctl" "$root/usr/bin/kvd-sim" \
    >"$work/hardening.log" 2>&1 || { cat "$work/hardening.log" >&2; fail "hardening-check failed"; }
cat "$work/hardening.log"
for program in kvctl kvd-sim; do
  stack=$(readelf -lW "$root/usr/bin/$program" | awk '$1 == "GNU_STACK" { print $7 }')
  [ "$stack" = RW ] || fail "$program: stack flags [$stack], want RW (not executable)"
done

# 8. Remove: no file of the package may be left.
"${dpkg[@]}" -r kvctl >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print)
[ -z "$left" ] || fail "left after dpkg -r: $left"
left=$(cd "$root" && find usr -depth -type d 2>/dev/null || true)
[ -z "$left" ] || fail "folders left after dpkg -r: $left"
echo "package $(basename "$deb"): built, lintian clean of errors, installed, ran, removed"
