#!/usr/bin/env bash
# Rewrites a large request list from one file configuration to another, as
# a user does with
#
#   kvctl -from-file-configuration in.plist -to-file-configuration out.plist
#
# beside plistutil (libplist-utils) and python3's plistlib converting the
# same files, in the same run: every run pinned to one CPU, the tools
# interleaved run by run, and the medians of wall time and peak memory
# (maximum resident set) printed with the ratios against the goals.
#
#   bench/file_configuration.sh [--kvctl PATH] [--records N] [--runs N]
#                               [--cpu C] [--data DIR] [--check] [--large N]
#
#   --kvctl    the kvctl binary (default build/src/kvctl/kvctl; build it
#              Release for figures)
#   --records  records in the list (default 100000)
#   --runs     interleaved runs of each command (default 5)
#   --cpu      the CPU every run is pinned to (default 1)
#   --data     where the request files live; missing ones are generated
#              with bench/gen_requests.py (default $TMPDIR/kv-list-bench)
#   --check    also check, with plistlib, that kvctl's output holds the
#              values of the input (slow: plistlib reads both files)
#   --large    also run kvctl alone (binary->XML) on an N-record list, e.g.
#              1000000 (its 266 MB input is generated once, binary form
#              only, which takes a while), interleaved with the other runs,
#              and print both sizes side by side: time per record and peak
#              memory beyond the input's bytes show how each grows
#
# Rows:
#   binary->XML  the generated binary list to an XML file configuration,
#                which kvctl writes straight from the binary object table
#                once the whole list is checked; goals: at least 10x
#                plistutil's speed, peak memory at most 4x the input file
#   XML->XML     the XML file kvctl wrote in the first row, read back and
#                written again; goals: at most 0.1 of plistlib's time, peak
#                memory at most 2x the input file
#   growth       with --large: kvctl's binary->XML at both sizes
# Throughput (MB/s) is the input's size over the wall time. plistutil is
# optional: without it the other figures are printed alone.
# Installs nothing. Not run by CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kvctl=$root/build/src/kvctl/kvctl
records=100000
runs=5
cpu=1
data=${TMPDIR:-/tmp}/kv-list-bench
check=0
large=
while [ $# -gt 0 ]; do
  case $1 in
    --kvctl) kvctl=$2; shift ;;
    --records) records=$2; shift ;;
    --runs) runs=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    --data) data=$2; shift ;;
    --check) check=1 ;;
    --large) large=$2; shift ;;
    *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done
[ -x "$kvctl" ] || { echo "no kvctl at $kvctl (cmake --build <dir> --target kvctl)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (bash scripts/deps.sh)" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset is missing" >&2; exit 1; }
python=/usr/bin/python3
[ -x $python ] || python=python3
have_plistutil=1
if ! command -v plistutil >/dev/null; then
  have_plistutil=0
  echo "plistutil is missing (libplist-utils, bash scripts/deps.sh): kvctl and plistlib figures only" >&2
fi

mkdir -p "$data"
bin=$data/requests-$records.bplist
if [ ! -s "$bin" ]; then
  echo "generating $records records in $data ..." >&2
  $python "$root/bench/gen_requests.py" --records "$records" --out "$data" >&2
fi
if [ -n "$large" ]; then
  large_bin=$data/requests-$large.bplist
  if [ ! -s "$large_bin" ]; then
    echo "generating $large records in $data (binary only) ..." >&2
    $python "$root/bench/gen_requests.py" --records "$large" --formats binary --out "$data" >&2
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The XML input of the second row: the list as kvctl writes it.
xml=$work/list.plist
"$kvctl" -from-file-configuration "$bin" -to-file-configuration "$xml"

cat > "$work/plistlib_convert.py" <<'PY'
import plistlib, sys
src, dst = sys.argv[1:]
with open(src, "rb") as f:
    value = plistlib.load(f)
with open(dst, "wb") as f:
    plistlib.dump(value, f, fmt=plistlib.FMT_XML, sort_keys=True)
PY

# run_once TOOL IN OUT: one run; appends "wall peak_kb" to $work/TOOL-ROW.
run_once() {
  local tool=$1 in=$2 out=$3 row=$4 cmd=()
  case $tool in
    kvctl) cmd=("$kvctl" -from-file-configuration "$in" -to-file-configuration "$out") ;;
    plistutil) cmd=(plistutil -i "$in" -o "$out" -f xml) ;;
    plistlib) cmd=("$python" "$work/plistlib_convert.py" "$in" "$out") ;;
  esac
  rm -f "$out"
  local start=$EPOCHREALTIME
  if ! /usr/bin/time -f '%M' -o "$work/time" taskset -c "$cpu" "${cmd[@]}" 2>"$work/err"; then
    echo "$tool failed on $in: $(head -c 300 "$work/err")" >&2
    exit 1
  fi
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" -v p="$(tail -n 1 "$work/time")" 'BEGIN { printf "%.3f %d\n", b - a, p }' \
    >> "$work/$tool-$row"
  rm -f "$out"
}

median() {  # median COLUMN FILE
  awk -v c="$1" '{ print $c }' "$2" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

tools=(kvctl plistlib)
[ "$have_plistutil" = 1 ] && tools=(kvctl plistutil plistlib)
echo "load before: $(uptime)"
for ((i = 1; i <= runs; i++)); do
  for row in binary xml; do
    in=$bin
    [ $row = xml ] && in=$xml
    for tool in "${tools[@]}"; do run_once "$tool" "$in" "$work/out.plist" "$row"; done
  done
  if [ -n "$large" ]; then run_once kvctl "$large_bin" "$work/out.plist" large; fi
done
echo "load after:  $(uptime)"

bin_size=$(stat -c %s "$bin") xml_size=$(stat -c %s "$xml")
echo
printf '%d records; binary input %.1f MB, XML input %.1f MB; %d interleaved runs on CPU %s, medians\n' \
  "$records" "$(awk -v b="$bin_size" 'BEGIN { print b / 1e6 }')" "$(awk -v b="$xml_size" 'BEGIN { print b / 1e6 }')" \
  "$runs" "$cpu"
printf '%-12s %-10s %8s %8s %9s %8s\n' row tool "wall s" "MB/s" "peak MB" "peak/in"
for row in binary xml; do
  size=$bin_size name="binary->XML"
  [ $row = xml ] && size=$xml_size name="XML->XML"
  for tool in "${tools[@]}"; do
    w=$(median 1 "$work/$tool-$row") p=$(median 2 "$work/$tool-$row")
    declare "W_${tool}_$row=$w" "P_${tool}_$row=$p"
    awk -v n="$name" -v t="$tool" -v w="$w" -v p="$p" -v s="$size" \
      'BEGIN { printf "%-12s %-10s %8.2f %8.0f %9.0f %7.2fx\n", n, t, w, s / 1e6 / w, p / 1024, p * 1024 / s }'
  done
done

if [ -n "$large" ]; then
  large_size=$(stat -c %s "$large_bin")
  echo
  echo "growth: kvctl binary->XML, medians"
  printf '%-9s %9s %8s %11s %8s %12s %8s\n' records "input MB" "wall s" "us/record" "peak MB" "peak-in MB" "peak/in"
  for r in "$records binary $bin_size" "$large large $large_size"; do
    set -- $r
    w=$(median 1 "$work/kvctl-$2") p=$(median 2 "$work/kvctl-$2")
    awk -v n="$1" -v w="$w" -v p="$p" -v s="$3" 'BEGIN {
      printf "%-9d %9.1f %8.2f %11.2f %8.0f %12.0f %7.2fx\n", n, s / 1e6, w, w * 1e6 / n, p / 1024,
        (p * 1024 - s) / 1048576, p * 1024 / s }'
  done
fi

echo
verdict() {  # verdict TEXT VALUE OP GOAL
  awk -v t="$1" -v v="$2" -v op="$3" -v g="$4" 'BEGIN {
    ok = (op == ">=" ? v >= g : v <= g)
    printf "%-52s %8.2f (goal %s %s): %s\n", t, v, op, g, ok ? "met" : "NOT met"
  }'
}
if [ "$have_plistutil" = 1 ]; then
  verdict "binary->XML: speed against plistutil (x)" \
    "$(awk -v a="$W_plistutil_binary" -v b="$W_kvctl_binary" 'BEGIN { print a / b }')" ">=" 10
fi
verdict "binary->XML: peak memory over the input (x)" \
  "$(awk -v p="$P_kvctl_binary" -v s="$bin_size" 'BEGIN { print p * 1024 / s }')" "<=" 4
verdict "XML->XML: time over plistlib's" \
  "$(awk -v a="$W_kvctl_xml" -v b="$W_plistlib_xml" 'BEGIN { print a / b }')" "<=" 0.1
verdict "XML->XML: peak memory over the input (x)" \
  "$(awk -v p="$P_kvctl_xml" -v s="$xml_size" 'BEGIN { print p * 1024 / s }')" "<=" 2

if [ "$check" = 1 ]; then
  "$kvctl" -from-file-configuration "$bin" -to-file-configuration "$work/out.plist"
  if $python - "$bin" "$work/out.plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], "rb") as a, open(sys.argv[2], "rb") as b:
    sys.exit(0 if plistlib.load(a) == plistlib.load(b) else 1)
PY
  then echo "kvctl's XML holds the values of the binary input (plistlib)"; else echo "kvctl's XML DIFFERS from the input"; exit 1; fi
fi
