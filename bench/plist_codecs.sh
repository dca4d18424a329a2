#!/usr/bin/env bash
# Converts large request-list property lists binary->XML and XML->binary
# with this project's codecs (bench/plist_convert), with plistutil
# (libplist-utils) and with python3's plistlib, in the same run, and prints
# wall time, throughput (MB/s of input) and peak memory (maximum resident
# set) side by side, with the ratios against plistutil.
#
#   bench/plist_codecs.sh [--quick] [--converter PATH] [--data DIR]
#                         [--timeout SECONDS] [--runs N] [--no-check]
#                         [--records SMALL,LARGE]
#
#   --quick      1e5 records only (skips the 1e6 files)
#   --records    other record counts than 100000,1000000 (for a trial run)
#   --converter  the plist_convert binary (default build/bench/plist_convert)
#   --data       where the request files live; missing ones are generated
#                with bench/gen_requests.py (default $TMPDIR/kv-plist-bench)
#   --timeout    bound on one plistutil or plistlib run at 1e6 records
#                (default 150 s; 900 s at 1e5 records, where the goals need
#                plistutil's figures). plistutil's XML->binary takes time
#                quadratic in the input (two minutes of CPU at 1e5 records,
#                so hours at 1e6): it prints "timeout", and a speed ratio
#                against it is a lower bound (">") from the time it used
#   --runs       runs of each conversion taking less than 20 s, the median
#                is shown (default 3)
#   --no-check   skip checking, at 1e5 records, that plistlib reads our
#                outputs back to the values of the inputs
#
# Goals: at 1e5 records at least 10x plistutil's throughput binary->XML and
# 20x XML->binary; the 1e6 run within 12x the 1e5 run; peak memory at most
# 4x the input file's size. The last lines say which are met.
#
# Takes about 4 minutes with --quick and 13 without on an idle machine (once
# the files exist: generating the 1e6 files takes some minutes more). Not
# run by CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
converter=$root/build/bench/plist_convert
data=${TMPDIR:-/tmp}/kv-plist-bench
timeout_s=150
runs=3
sizes=(100000 1000000)
check=1
quick=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --records) IFS=, read -r -a sizes <<<"$2"; shift ;;
    --converter) converter=$2; shift ;;
    --data) data=$2; shift ;;
    --timeout) timeout_s=$2; shift ;;
    --runs) runs=$2; shift ;;
    --no-check) check=0 ;;
    *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done
[ "$quick" = 1 ] && sizes=("${sizes[0]}")
[ -x "$converter" ] || { echo "no converter at $converter (cmake --build <dir> --target plist_convert)" >&2; exit 1; }
command -v plistutil >/dev/null || { echo "plistutil is missing (bash scripts/deps.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (bash scripts/deps.sh)" >&2; exit 1; }
python=/usr/bin/python3
[ -x $python ] || python=python3

mkdir -p "$data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for n in "${sizes[@]}"; do
  if [ ! -s "$data/requests-$n.bplist" ] || [ ! -s "$data/requests-$n.plist" ]; then
    echo "generating $n records in $data ..." >&2
    $python "$root/bench/gen_requests.py" --records "$n" --out "$data" >&2
  fi
done

cat > "$work/plistlib_convert.py" <<'PY'
import plistlib, sys
mode, src, dst = sys.argv[1:]
with open(src, "rb") as f:
    value = plistlib.load(f)
with open(dst, "wb") as f:
    plistlib.dump(value, f, fmt=plistlib.FMT_XML if mode == "to-xml" else plistlib.FMT_BINARY, sort_keys=True)
PY
cat > "$work/same.py" <<'PY'
import plistlib, sys
with open(sys.argv[1], "rb") as a, open(sys.argv[2], "rb") as b:
    sys.exit(0 if plistlib.load(a) == plistlib.load(b) else 1)
PY

# run_once TOOL MODE IN OUT LIMIT: converts once; sets wall (s, or
# "timeout"/"failed"), cpu (user and system s) and peak (KB).
run_once() {
  local tool=$1 mode=$2 in=$3 out=$4 limit=$5 fmt cmd=()
  case $tool in
    ours) cmd=("$converter" "$mode" "$in" "$out") ;;
    plistutil)
      fmt=xml; [ "$mode" = to-binary ] && fmt=bin
      cmd=(timeout "$limit" plistutil -i "$in" -o "$out" -f "$fmt") ;;
    plistlib) cmd=(timeout "$limit" "$python" "$work/plistlib_convert.py" "$mode" "$in" "$out") ;;
  esac
  rm -f "$out"
  local start=$EPOCHREALTIME status=0
  /usr/bin/time -f '%M %U %S' -o "$work/time" "${cmd[@]}" 2>"$work/err" || status=$?
  local end=$EPOCHREALTIME
  peak=$(awk 'NF == 3 && $1 ~ /^[0-9]+$/ { p = $1 } END { print p }' "$work/time")
  cpu=$(awk 'NF == 3 && $1 ~ /^[0-9]+$/ { c = $2 + $3 } END { printf "%.2f", c }' "$work/time")
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  if [ "$status" -eq 124 ]; then
    wall=timeout
    cpu=">$cpu"  # used before the limit
  elif [ "$status" -ne 0 ]; then
    wall=failed
    echo "$tool $mode $in failed (status $status): $(head -c 300 "$work/err")" >&2
  fi
}

# run TOOL MODE IN OUT LIMIT: the median of up to $runs runs (one when a run
# takes 20 s or more).
run() {
  local walls=() peaks=() cpus=() i
  for ((i = 0; i < runs; i++)); do
    run_once "$@"
    walls+=("$wall")
    peaks+=("$peak")
    cpus+=("$cpu")
    case $wall in timeout | failed) return ;; esac
    awk -v w="$wall" 'BEGIN { exit !(w >= 20) }' && break
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  peak=$(printf '%s\n' "${peaks[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
}

declare -A W P C L  # wall, peak, cpu and time limit by "n mode tool"
tools=(ours plistutil plistlib)
label() { case $1 in ours) echo "kvctl codecs" ;; *) echo "$1" ;; esac; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

for n in "${sizes[@]}"; do
  bin=$data/requests-$n.bplist xml=$data/requests-$n.plist
  bin_size=$(stat -c %s "$bin") xml_size=$(stat -c %s "$xml")
  echo
  echo "== $n records: binary $(mb "$bin_size") MB, XML $(mb "$xml_size") MB"
  printf '%-12s %-13s %9s %8s %9s %9s %8s %10s %10s\n' conversion tool "wall s" "cpu s" "MB/s" "peak MB" "peak/in" \
    "speed/pu" "memory/pu"
  for mode in to-xml to-binary; do
    if [ $mode = to-xml ]; then in=$bin size=$bin_size name="binary->XML"; else in=$xml size=$xml_size name="XML->binary"; fi
    for tool in "${tools[@]}"; do
      limit=$timeout_s
      [ "$n" = "${sizes[0]}" ] && limit=900
      run "$tool" "$mode" "$in" "$work/$tool-$mode" "$limit"
      L["$n $mode $tool"]=$limit
      W["$n $mode $tool"]=$wall
      C["$n $mode $tool"]=$cpu
      P["$n $mode $tool"]=$peak
      if [ "$tool" = ours ] && [ "$check" = 1 ] && [ "$n" = "${sizes[0]}" ] && [ "$wall" != failed ]; then
        if $python "$work/same.py" "$in" "$work/ours-$mode"; then ok="agrees with plistlib"; else ok="DIFFERS from the input (plistlib)"; fi
        echo "  ($name output $ok)" >&2
      fi
      rm -f "$work/$tool-$mode"
    done
    for tool in "${tools[@]}"; do
      wall=${W["$n $mode $tool"]} peak=${P["$n $mode $tool"]} cpu=${C["$n $mode $tool"]}
      pu_wall=${W["$n $mode plistutil"]} pu_peak=${P["$n $mode plistutil"]}
      awk -v name="$name" -v tool="$(label "$tool")" -v w="$wall" -v p="$peak" -v c="$cpu" -v size="$size" \
          -v pw="$pu_wall" -v pp="$pu_peak" -v limit="${L["$n $mode plistutil"]}" \
          -v self="$([ "$tool" = plistutil ] && echo 1 || echo 0)" '
        function num(x) { return x ~ /^[0-9.]+$/ }
        BEGIN {
          if (!num(w)) {
            printf "%-12s %-13s %9s %8s %9s %9s %8s %10s %10s\n", name, tool, w, c == "" ? "-" : c, "-", "-", "-", "-", "-"
            exit
          }
          mbs = size / 1e6 / (w > 0 ? w : 0.001)
          speed = "-"; memory = "-"
          if (self) { speed = "1.0x"; memory = "1.0x" }
          else if (num(pw)) { speed = sprintf("%.1fx", pw / (w > 0 ? w : 0.001)); memory = sprintf("%.2fx", p / pp) }
          else if (pw == "timeout") { speed = sprintf(">%.0fx", limit / (w > 0 ? w : 0.001)) }
          printf "%-12s %-13s %9.2f %8.2f %9.1f %9.0f %7.1fx %10s %10s\n", name, tool, w, c, mbs, p / 1024, p * 1024 / size, speed, memory
        }'
    done
  done
done

if [ ${#sizes[@]} -gt 1 ]; then
  small=${sizes[0]} large=${sizes[1]}
  echo
  echo "== scaling: wall time at $large records over wall time at $small records"
  for mode in to-xml to-binary; do
    for tool in "${tools[@]}"; do
      a=${W["$small $mode $tool"]} b=${W["$large $mode $tool"]}
      awk -v name="$([ $mode = to-xml ] && echo "binary->XML" || echo "XML->binary")" -v tool="$(label "$tool")" -v a="$a" -v b="$b" '
        BEGIN {
          if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/) r = sprintf("%.1fx", b / a); else r = b " / " a
          printf "%-12s %-13s %10s\n", name, tool, r
        }'
    done
  done
fi

# verdict TEXT VALUE GOAL OP: one line of the summary; VALUE "-" when not
# measured.
verdict() {
  awk -v text="$1" -v v="$2" -v goal="$3" -v op="$4" 'BEGIN {
    if (v == "-" || v == "") { printf "  %-58s not measured\n", text; exit }
    lower = v ~ /^>/; x = v; sub(/^>/, "", x)
    met = op == ">=" ? x + 0 >= goal + 0 : x + 0 <= goal + 0
    if (op == "<=" && lower) met = 0
    printf "  %-58s %8s (goal %s %s)  %s\n", text, v, op, goal, met ? "met" : "NOT MET"
  }'
}

# speedup A B [LIMIT]: B/A formatted; ">LIMIT/A" when B timed out, or
# ">B'/A" when B is ">B'"; "-" when A is not a number.
speedup() {
  awk -v a="$1" -v b="$2" -v limit="${3:-0}" 'BEGIN {
    if (a !~ /^[0-9.]+$/) { print "-"; exit }
    if (b ~ /^[0-9.]+$/) printf "%.1fx\n", b / (a > 0 ? a : 0.001)
    else if (b ~ /^>[0-9.]+$/) printf ">%.1fx\n", substr(b, 2) / (a > 0 ? a : 0.001)
    else if (b == "timeout") printf ">%.1fx\n", limit / (a > 0 ? a : 0.001)
    else print "-"
  }'
}

echo
echo "== goals"
small=${sizes[0]}
verdict "binary->XML at $small records, speed against plistutil" \
  "$(speedup "${W["$small to-xml ours"]}" "${W["$small to-xml plistutil"]}" "${L["$small to-xml plistutil"]}")" 10x ">="
echo "    (in CPU time: $(speedup "${C["$small to-xml ours"]}" "${C["$small to-xml plistutil"]}"))"
verdict "XML->binary at $small records, speed against plistutil" \
  "$(speedup "${W["$small to-binary ours"]}" "${W["$small to-binary plistutil"]}" "${L["$small to-binary plistutil"]}")" 20x ">="
echo "    (in CPU time: $(speedup "${C["$small to-binary ours"]}" "${C["$small to-binary plistutil"]}"))"
if [ ${#sizes[@]} -gt 1 ]; then
  for mode in to-xml to-binary; do
    name=$([ $mode = to-xml ] && echo "binary->XML" || echo "XML->binary")
    verdict "$name, ${sizes[1]}-record run over $small-record run" \
      "$(speedup "${W["$small $mode ours"]}" "${W["${sizes[1]} $mode ours"]}")" 12x "<="
    echo "    (in CPU time: $(speedup "${C["$small $mode ours"]}" "${C["${sizes[1]} $mode ours"]}"))"
  done
fi
for n in "${sizes[@]}"; do
  for mode in to-xml to-binary; do
    if [ $mode = to-xml ]; then in=$data/requests-$n.bplist name="binary->XML"; else in=$data/requests-$n.plist name="XML->binary"; fi
    peak=${P["$n $mode ours"]}
    v=$(awk -v p="$peak" -v size="$(stat -c %s "$in")" 'BEGIN { if (p ~ /^[0-9]+$/) printf "%.1fx\n", p * 1024 / size; else print "-" }')
    verdict "$name at $n records, peak memory over input size" "$v" 4x "<="
  done
done
