#!/bin/sh
# Read benchmark: xlsconv converting each benchmark workbook to CSV, next to the floor (a bare C
# walk of the same workbook stream's records that prints every cell, ../shared/bench-floor) and
# python3-xlrd reading every cell, in one run. The three readers take turns, run after run, so a
# drift of the machine's speed touches all of them alike. Reports the median wall time and the
# median peak resident memory of RUNS runs of each, and xlsconv's ratios to the floor's time and
# to xlrd's memory.
#
#   bench/run_read.sh [BUILD_DIR] [RUNS]     (defaults: /tmp/build-rd, 5)
#
# The workbooks come from bench/make_bench_files.py (made when missing, in $XLSB_BENCH_READ_DIR,
# default /tmp/xlsb-bench-read), their workbook streams from the floor's extract_workbook.py. The
# floor is built with cc -O2 from $XLSB_BENCH_FLOOR (default ../shared/bench-floor beside the
# repository). Needs python3-xlrd, python3-xlwt, python3-olefile and GNU time.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-/tmp/build-rd}
runs=${2:-5}
dir=${XLSB_BENCH_READ_DIR:-/tmp/xlsb-bench-read}
floor_src=${XLSB_BENCH_FLOOR:-$root/../shared/bench-floor}
py=/usr/bin/python3

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLSB_BUILD_APP=OFF >/dev/null
fi
ninja -C "$build" -j2 xlsconv >/dev/null
[ -f "$dir/c_strings.xls" ] || "$py" "$root/bench/make_bench_files.py" "$dir" >/dev/null
floor="$dir/biffwalk"
cc -O2 -o "$floor" "$floor_src/biffwalk.c"
for f in a_clients b_numbers c_strings; do
  [ -f "$dir/$f.workbook.bin" ] ||
    "$py" "$floor_src/extract_workbook.py" "$dir/$f.xls" "$dir/$f.workbook.bin" >/dev/null
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/xlrd_read.py" <<'PY'
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
n = 0
for sheet in book.sheets():
    for r in range(sheet.nrows):
        for cell in sheet.row(r):
            if cell.value != "":
                n += 1
print(n, file=sys.stderr)
PY

# Appends "seconds kilobytes" of the command to the file $1: the wall time of one run on the
# nanosecond clock (GNU time counts in hundredths, too coarse for runs of a few tens of
# milliseconds), and the peak memory of a second run under GNU time.
measure() {
  out=$1
  shift
  t0=$(date +%s%N)
  "$@" >/dev/null 2>/dev/null
  t1=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$tmp/one" "$@" >/dev/null 2>/dev/null
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", (b - a) / 1e9 }') $(cat "$tmp/one")" >>"$out"
}

# Median of column $2 of the file $1.
median() {
  awk -v c="$2" '{ print $c }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf "%-10s %-8s %9s %9s %11s %12s\n" file reader "median s" "peak MB" "s / floor" "MB / xlrd"
for f in a_clients b_numbers c_strings; do
  in="$dir/$f.xls"
  : >"$tmp/floor"
  : >"$tmp/xlsconv"
  : >"$tmp/xlrd"
  i=0
  while [ "$i" -lt "$runs" ]; do
    measure "$tmp/floor" "$floor" -c "$dir/$f.workbook.bin"
    measure "$tmp/xlsconv" "$build/xlsconv" "$in" /dev/null
    measure "$tmp/xlrd" "$py" "$tmp/xlrd_read.py" "$in"
    i=$((i + 1))
  done
  floor_s=$(median "$tmp/floor" 1)
  xlrd_kb=$(median "$tmp/xlrd" 2)
  for reader in floor xlsconv xlrd; do
    t=$(median "$tmp/$reader" 1)
    m=$(median "$tmp/$reader" 2)
    printf "%-10s %-8s %9.4f %9.1f %11.2f %12.2f\n" "$f" "$reader" "$t" \
      "$(echo "$m" | awk '{ print $1 / 1024 }')" \
      "$(awk -v a="$t" -v b="$floor_s" 'BEGIN { print (b > 0) ? a / b : 0 }')" \
      "$(awk -v a="$m" -v b="$xlrd_kb" 'BEGIN { print (b > 0) ? a / b : 0 }')"
  done
done
