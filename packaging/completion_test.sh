#!/usr/bin/env bash
# The shell completions of kvctl: what bash offers for a table of command
# lines (the completion function run in a bash subprocess with
# bash-completion loaded), the same questions put to fish, and what Tab does
# to a line in an interactive zsh.
#   completion_test.sh SOURCE_DIR
set -euo pipefail
src=$1
bash_completion=/usr/share/bash-completion/bash_completion
failures=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The completions run in $work/cwd, which holds a folder of files only.
mkdir -p "$work/cwd/files/sub" "$work/tools"
touch "$work/cwd/files/client.pem" "$work/cwd/files/client.key" "$work/cwd/files/netrc"
# Daemon sockets for -url: a socket and a plain file beside it, and a
# folder holding another socket (outside the working folder).
run=$work/run
mkdir -p "$run/sub"
touch "$run/kvd.txt"
python3 -c 'import socket, sys
for path in sys.argv[1:]:
    socket.socket(socket.AF_UNIX).bind(path)' "$run/kvd.sock" "$run/sub/inner.sock"

# The bash side: each case is a command line (ending where the cursor is)
# and what COMPREPLY must hold, sorted and joined by spaces.
bash_cases=(
  'kvctl -fo|-format'
  'kvctl --fo|--format'
  'kvctl -format |json plist'
  'kvctl -format j|json'
  'kvctl -format=j|json'
  'kvctl --format=|json plist'
  'kvctl -verbose=t|true'
  'kvctl -to-fi|-to-file-configuration'
  'kvctl -file-c|-file-configuration'
  'kvctl -u|-u -url'
  'kvctl -cl|-client-certificate -client-key'
  'kvctl -url |dnssd:// kv://'
  "kvctl -url $run/|$run/kvd.sock $run/sub/"
  "kvctl -url $run/kvd.|$run/kvd.sock"
  "kvctl -url=$run/s|$run/sub/"
  "kvctl -u $run/sub/|$run/sub/inner.sock"
  # After kv: readline replaces what follows the colon, so that is offered.
  "kvctl -url kv://$run/|//$run/kvd.sock //$run/sub/"
  "kvctl -url kv://$run/sub/i|//$run/sub/inner.sock"
  'kvctl -url kv://h:1 |'
  'kvctl -url kv://h:1 -format json -v|-v -verbose -version'
  'kvctl -client-certificate files/cl|files/client.key files/client.pem'
  'kvctl -netrc=files/ne|files/netrc'
  'kvctl -from-file-configuration |- files'
  'kvctl -to-file-configuration=files/s|files/sub'
  'kvctl build.version |'
  'kvctl build.version -fo|'
  'kvctl -url kv://h:1 build.version -v|'
  'kvctl -- -fo|'
  'kvctl - -fo|'
  'kvctl -format json store.set key=|'
  'kvctl -from-file-configuration - -fo|-format'
)

# Splits a command line into COMP_WORDS as readline does for these lines:
# at blanks, and around "=" (a word break of bash's).
cat > "$work/tools/run.bash" <<'EOF'
source "$1"
source "$2"
cd "$3"
compopt() { :; }   # only valid inside a real completion
complete_line() {
  local line=$1 tok
  COMP_WORDS=()
  for tok in $line; do
    while [[ $tok == *=* ]]; do
      [[ -n ${tok%%=*} ]] && COMP_WORDS+=("${tok%%=*}")
      COMP_WORDS+=("=")
      tok=${tok#*=}
    done
    [[ -n $tok ]] && COMP_WORDS+=("$tok")
  done
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  local spec
  spec=$(complete -p kvctl)
  [[ $spec == *"-F _kvctl"* ]] || { echo "kvctl is not completed by _kvctl: $spec" >&2; exit 1; }
  _kvctl kvctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}
while IFS= read -r line; do
  printf '%s\n' "$(complete_line "$line")"
done
EOF

printf '%s\n' "${bash_cases[@]%%|*}" |
  bash --norc --noprofile "$work/tools/run.bash" \
    "$bash_completion" "$src/completions/kvctl.bash" "$work/cwd" >"$work/bash.got"
mapfile -t got_lines <"$work/bash.got"
for i in "${!bash_cases[@]}"; do
  line=${bash_cases[i]%%|*}
  want=${bash_cases[i]#*|}
  if [ "${got_lines[i]-}" != "$want" ]; then
    echo "bash: '$line': got [${got_lines[i]-}], want [$want]" >&2
    failures=$((failures + 1))
  fi
done
[ ${#got_lines[@]} -eq ${#bash_cases[@]} ] ||
  { echo "bash: ${#got_lines[@]} answers to ${#bash_cases[@]} lines" >&2; failures=$((failures + 1)); }

# fish: the same kind of questions through `complete -C`.
fish_cases=(
  'kvctl -fo|-format'
  'kvctl --fo|--format'
  'kvctl -format |json plist'
  'kvctl -format=j|-format=json'
  'kvctl -url kv://h:1 -fo|-format'
  'kvctl -file-c|-file-configuration'
  'kvctl build.version -fo|'
  'kvctl -- -fo|'
  'kvctl -format json build.version |'
  "kvctl -url $run/|$run/kvd.sock $run/sub/"
  "kvctl -url kv://$run/|kv://$run/kvd.sock kv://$run/sub/"
)
for case in "${fish_cases[@]}"; do
  line=${case%%|*}
  want=${case#*|}
  got=$(cd "$work/cwd" && fish --no-config -c "source '$src/completions/kvctl.fish'; complete -C '$line'" |
          cut -f1 | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "fish: '$line': got [$got], want [$want]" >&2
    failures=$((failures + 1))
  fi
done
if ! (cd "$work/cwd" && fish --no-config -c "source '$src/completions/kvctl.fish'; complete -C 'kvctl -to-file-configuration '") |
     cut -f1 | grep -qx -- -; then
  echo "fish: '-' is not offered after -to-file-configuration" >&2
  failures=$((failures + 1))
fi

# zsh: the function parses, and compinit finds and loads it for kvctl.
if ! zsh -n "$src/completions/_kvctl"; then
  echo "zsh: _kvctl does not parse" >&2
  failures=$((failures + 1))
fi
got=$(ZDOTDIR=$work zsh -f -c "fpath=('$src/completions' \$fpath); autoload -Uz compinit; compinit -u -d '$work/zcompdump'; print -r -- \$_comps[kvctl]")
if [ "$got" != "_kvctl" ]; then
  echo "zsh: compinit maps kvctl to [$got], want [_kvctl]" >&2
  failures=$((failures + 1))
fi

# zsh, interactively: each case is a line typed, then Tab, and the line the
# completion leaves.
zsh_cases=(
  'kvctl -fo|kvctl -format '
  'kvctl --fo|kvctl --format '
  'kvctl -format pl|kvctl -format plist '
  'kvctl -to-f|kvctl -to-file-configuration '
  'kvctl -url kv://h:1 -form|kvctl -url kv://h:1 -format '
  'kvctl -client-key files/client.k|kvctl -client-key files/client.key '
  'kvctl build.version -fo|kvctl build.version -fo'
  'kvctl -- -fo|kvctl -- -fo'
  "kvctl -url $run/kvd.|kvctl -url $run/kvd.sock "
  "kvctl -url kv://$run/kvd.|kvctl -url kv://$run/kvd.sock "
  "kvctl -url $run/su|kvctl -url $run/sub/"
)
mkdir -p "$work/zsh"
printf '%s\n' "${zsh_cases[@]%%|*}" >"$work/zsh/lines"
if (cd "$work/cwd" && zsh -f "$src/packaging/zsh_complete.zsh" "$src/completions" "$work/zsh" \
      <"$work/zsh/lines" >"$work/zsh/got"); then
  mapfile -t got_lines <"$work/zsh/got"
  for i in "${!zsh_cases[@]}"; do
    want=${zsh_cases[i]#*|}
    if [ "${got_lines[i]-}" != "$want" ]; then
      echo "zsh: '${zsh_cases[i]%%|*}': got [${got_lines[i]-}], want [$want]" >&2
      failures=$((failures + 1))
    fi
  done
else
  echo "zsh: the interactive completion did not run" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures completion case(s) failed" >&2
  exit 1
fi
echo "completions: ${#bash_cases[@]} bash, ${#fish_cases[@]} fish and ${#zsh_cases[@]} zsh cases"
