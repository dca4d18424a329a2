# Completes command lines in an interactive zsh on a pseudo-terminal, as a
# user pressing Tab would, and prints the line each one leaves, one per line.
#   zsh -f zsh_complete.zsh COMPLETIONS_DIR WORK_DIR < lines
zmodload zsh/zpty
dir=$1 work=$2
out=$work/zsh.out
lines=("${(@f)$(cat)}")
: >| $out
zpty kv zsh -f -i
zpty -w kv "PS1='> '; fpath=($dir \$fpath); autoload -Uz compinit; compinit -u -d $work/zcompdump"
# Ctrl-X writes the line to the output file and clears it.
zpty -w kv "show() { print -r -- \"\$BUFFER\" >> $out; BUFFER=''; }; zle -N show; bindkey '^X' show"
zpty -w kv "print ready >| $work/zsh.ready"

# Waits until the file $1 has $2 lines, for at most a minute.
wait_lines() {
  local i
  local -a have
  for i in {1..600}; do
    [[ -f $1 ]] && have=("${(@f)$(<$1)}") && (( $#have >= $2 )) && return 0
    sleep 0.1
  done
  print -u2 "zsh did not answer in time"
  exit 1
}
wait_lines $work/zsh.ready 1
n=0
for line in $lines; do
  zpty -w -n kv "$line"$'\t'$'\x18'
  wait_lines $out $((++n))
done
zpty -d kv
cat $out
