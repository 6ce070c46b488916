#!/bin/sh
# JSON export benchmark: `xlsconv --json` next to the CSV export of the same workbook, each one's
# median wall time and median peak resident memory over RUNS runs. The JSON is written as it goes,
# so its peak should stay near the CSV export's (both hold the workbook's model; neither holds its
# output).
#
#   bench/run_json.sh [BUILD_DIR] [RUNS]     (defaults: /tmp/build-json, 5)
#
# The workbooks come from bench/make_bench_files.py (made when missing, in $XLSB_BENCH_READ_DIR,
# default /tmp/xlsb-bench-read). Needs python3-xlwt and GNU time. Outputs go to /dev/null.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-/tmp/build-json}
runs=${2:-5}
dir=${XLSB_BENCH_READ_DIR:-/tmp/xlsb-bench-read}
py=/usr/bin/python3

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLSB_BUILD_APP=OFF >/dev/null
fi
ninja -C "$build" -j2 xlsconv >/dev/null
[ -f "$dir/c_strings.xls" ] || "$py" "$root/bench/make_bench_files.py" "$dir" >/dev/null

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

# Prints "seconds kilobytes" of one run.
measure() {
  /usr/bin/time -f "%e %M" -o "$timing" "$@" >/dev/null 2>/dev/null
  cat "$timing"
}

# Median of the numbers on standard input.
median() {
  sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf "%-16s %-6s %10s %12s %14s\n" file export "median s" "peak MB" "output MB"
for f in a_clients b_numbers c_strings; do
  in="$dir/$f.xls"
  for export in csv json; do
    times=""
    mems=""
    i=0
    while [ "$i" -lt "$runs" ]; do
      out=$(measure "$build/xlsconv" -q --to "$export" "$in" /dev/null)
      times="$times ${out% *}"
      mems="$mems ${out#* }"
      i=$((i + 1))
    done
    size=$("$build/xlsconv" -q --to "$export" "$in" - | wc -c)
    t=$(echo "$times" | tr ' ' '\n' | grep . | median)
    m=$(echo "$mems" | tr ' ' '\n' | grep . | median)
    printf "%-16s %-6s %10.3f %12.1f %14.1f\n" "$f" "$export" "$t" \
      "$(echo "$m" | awk '{ print $1 / 1024 }')" "$(echo "$size" | awk '{ print $1 / 1048576 }')"
  done
done
