#!/bin/sh
# Writing three workbooks from their CSV form: xlsconv (IN.csv OUT.xls) next to the xlsconv of an
# earlier commit (the base, default a980289) and python3-xlwt writing the same cells, in one run.
# xlsconv and the base take turns, run after run. Reports the median wall time and the peak
# resident memory of each program on each file, and xlsconv's time as a share of the base's.
#
#   bench/run_write.sh [BUILD_DIR]      (default /tmp/build-wr-bench; Release, benchmarks on)
#
# The base is built once from `git archive $XLSB_BASE_COMMIT` (default a980289) in
# $XLSB_BASE_BUILD (default /tmp/build-base; Release, no tool, no tests). The CSV files are made
# once in $XLSB_BENCH_DIR (default /tmp/xlsb-bench-write-csv).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-/tmp/build-wr-bench}
dir=${XLSB_BENCH_DIR:-/tmp/xlsb-bench-write-csv}
runs=${XLSB_BENCH_RUNS:-5}
base_commit=${XLSB_BASE_COMMIT:-a980289}
base=${XLSB_BASE_BUILD:-/tmp/build-base}
py=/usr/bin/python3
mkdir -p "$dir"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLSB_BUILD_BENCH=ON \
  -DXLSB_BUILD_APP=OFF >/dev/null
ninja -C "$build" -j2 xlsconv >/dev/null
if [ ! -x "$base/xlsconv" ]; then
  src="$base-src"
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$root" archive "$base_commit" | tar -x -C "$src"
  cmake -S "$src" -B "$base" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXLSB_BUILD_APP=OFF \
    -DXLSB_BUILD_TESTS=OFF >/dev/null
  ninja -C "$base" -j2 xlsconv >/dev/null
fi

# The three workbooks of the read benchmark (bench/make_bench_files.py, written by python3-xlwt),
# each first sheet exported as CSV through xlrd: numbers in their general text (15 significant
# digits, no ".0"), which xlsconv reads back as numbers; everything else as text. Made once.
if [ ! -f "$dir/c_strings.csv" ]; then
  "$py" "$root/bench/make_bench_files.py" "$dir/src" >/dev/null
  "$py" - "$dir" <<'EOF2'
import csv, os, sys, xlrd
d = sys.argv[1]
for name in ("a_clients", "b_numbers", "c_strings"):
    sh = xlrd.open_workbook(os.path.join(d, "src", name + ".xls")).sheet_by_index(0)
    with open(os.path.join(d, name + ".csv"), "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        for r in range(sh.nrows):
            out = []
            for v in sh.row_values(r):
                if isinstance(v, float):
                    if v.is_integer() and abs(v) < 1e15:
                        v = str(int(v))
                    else:
                        v = "%.15g" % v
                        if "e" in v:  # 1.5e-05 -> 1.5E-5, as the general text writes it
                            m, e = v.split("e")
                            v = m + "E" + ("-" if int(e) < 0 else "") + str(abs(int(e)))
                out.append(v)
            w.writerow(out)
EOF2
fi

# The same cells through xlwt: numbers when the field parses as one, else text.
cat > "$dir/xlwt_write.py" <<'EOF'
import csv, re, sys, xlwt
num = re.compile(r'^[0-9.eE+-]+$')
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("Sheet1")
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for r, row in enumerate(csv.reader(f)):
        for c, s in enumerate(row):
            if not s:
                continue
            v = s
            if num.match(s):
                try:
                    v = float(s)
                except ValueError:
                    pass
            ws.write(r, c, v)
wb.save(sys.argv[2])
EOF

# Runs a command (its last argument the output, removed before each run: xlsconv does not replace
# a workbook other than its input) once; appends "seconds kilobytes" to the file $1.
measure() {
  into=$1
  shift
  for last; do :; done
  rm -f "$last"
  /usr/bin/time -f "%e %M" -o "$dir/one" "$@" >/dev/null
  cat "$dir/one" >>"$into"
}

# Median of column 1 and largest of column 2 (in MB) of the file $1.
summary() {
  med=$(awk '{ print $1 }' "$1" | sort -n |
    awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')
  peak=$(awk 'BEGIN { m = 0 } $2 > m { m = $2 } END { print int(m / 1024) }' "$1")
  echo "$med $peak"
}

printf "%-10s %8s %-12s %10s %10s %10s\n" file cells program "median s" "peak MB" "s / base"
for name in a_clients b_numbers c_strings; do
  csvf="$dir/$name.csv"
  cells=$(awk -F, '{n += NF} END {print n}' "$csvf")
  : >"$dir/t.engine"
  : >"$dir/t.base"
  : >"$dir/t.xlwt"
  i=0
  while [ $i -lt "$runs" ]; do
    measure "$dir/t.engine" "$build/xlsconv" "$csvf" "$dir/$name.engine.xls"
    measure "$dir/t.base" "$base/xlsconv" "$csvf" "$dir/$name.base.xls"
    i=$((i + 1))
  done
  i=0
  while [ $i -lt "$runs" ]; do
    measure "$dir/t.xlwt" "$py" "$dir/xlwt_write.py" "$csvf" "$dir/$name.xlwt.xls"
    i=$((i + 1))
  done
  set -- $(summary "$dir/t.base")
  base_s=$1
  for program in engine base xlwt; do
    set -- $(summary "$dir/t.$program")
    printf "%-10s %8s %-12s %10s %10s %10.2f\n" "$name" "$cells" \
      "$([ $program = base ] && echo "base $base_commit" || echo $program)" "$1" "$2" \
      "$(awk -v a="$1" -v b="$base_s" 'BEGIN { print (b > 0) ? a / b : 0 }')"
  done
done

# Both files hold the same cells (xlrd reads them).
"$py" - "$dir" <<'EOF'
import sys, xlrd, os
d = sys.argv[1]
for name in ("a_clients", "b_numbers", "c_strings"):
    a = xlrd.open_workbook(os.path.join(d, name + ".engine.xls")).sheet_by_index(0)
    b = xlrd.open_workbook(os.path.join(d, name + ".xlwt.xls")).sheet_by_index(0)
    same = a.nrows == b.nrows and all(a.row_values(r) == b.row_values(r) for r in range(a.nrows))
    print("%s: engine and xlwt files hold the same cells: %s" % (name, same))
EOF
