#!/usr/bin/env bash
# Whole-program timing of an export of N clients (default 70,000: more than one sheet holds) and
# the import of that exported file back into an emptied table, through the tool's command line on
# the embedded database. Prints wall time and peak resident memory of each step, the sheets the
# export wrote and the clients the import brought back. With XLSX=1 the exported file is also
# saved as .xlsx by Gnumeric (ssconvert, not timed) and that file imported into an emptied table.
# Usage: [XLSX=1] bench/run_app_roundtrip.sh BUILD_DIR [N]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: run_app_roundtrip.sh BUILD_DIR [N]}"
n="${2:-70000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/bin/xlsbridge" "$work/"
bash "$here/scripts/make_demo_db.sh" "$work/tavikjxc.dat" >/dev/null
sqlite3 "$work/tavikjxc.dat" <<SQL
DELETE FROM Client;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < $n)
INSERT INTO Client (cdate, cYn, cCompany, cArea, cSquare, cAddress, cZip, cLinkman, cZhiwei,
                    cMobile, cTel, cFax, cHomepage, cEmail, cTrade, cStrade, cType, cStart,
                    cSource, cInfo, cUser, cBeizhu)
SELECT datetime('now'), '1', '华东机械有限公司' || printf('%06d', i), '浙江', '市区',
       '人民路' || (i % 999) || '号', printf('%06d', 310000 + i % 9999), '联系人' || i, '经理',
       printf('138%08d', i), printf('0571-%08d', i), '', 'www.example' || i || '.com',
       'c' || i || '@example.com', '机械', '零件', 'A', '1', '网络', '主营项目' || i, '张伟', '备注'
FROM k;
SQL
user="$(sqlite3 "$work/tavikjxc.dat" "select uName from [user] limit 1")"

step() {  # label, command...
  local label="$1"; shift
  # Standard error to a file: no progress line in the figures, its text shown on a failure.
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" ||
    { cat "$work/stderr.txt" >&2; exit 1; }
  read -r t m < "$work/time.txt"
  printf '%-7s n=%-6s %7.2f s   peak %7d KiB\n' "$label" "$n" "$t" "$m"
}

step export "$work/xlsbridge" export "$work/all.xls"
/usr/bin/python3 - "$work/all.xls" <<'PY'
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], on_demand=True)
print("sheets written: %s" % ", ".join("%s (%d rows)" % (s.name, s.nrows) for s in b.sheets()))
PY
sqlite3 "$work/tavikjxc.dat" "DELETE FROM Client"
step import "$work/xlsbridge" import "$work/all.xls" --salesperson "$user"
echo "clients after the re-import: $(sqlite3 "$work/tavikjxc.dat" "select count(*) from Client")"
if [ "${XLSX:-0}" = 1 ]; then
  ssconvert "$work/all.xls" "$work/all.xlsx" >/dev/null 2>&1
  sqlite3 "$work/tavikjxc.dat" "DELETE FROM Client"
  step xlsx "$work/xlsbridge" import "$work/all.xlsx" --salesperson "$user"
  echo "clients after the .xlsx import: $(sqlite3 "$work/tavikjxc.dat" "select count(*) from Client")"
fi
