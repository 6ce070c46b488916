#!/bin/sh
# Checks that a layer's static library needs nothing of the layers above it: every engine symbol
# (namespace xls, app or ooxml) it leaves undefined must be defined by itself or by the libraries
# of the layers below it; the rest comes from the C++ and system libraries.
# Usage: layer_symbols.sh NM LIBRARY [LOWER_LIBRARY...]
# Exits 1 naming each symbol that is defined nowhere among them, 2 when nm fails.
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 NM LIBRARY [LOWER_LIBRARY...]" >&2
  exit 2
fi
nm=$1
library=$2
shift 2
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT

# "                 U name" for an undefined symbol; "address T name" for a defined one.
if ! "$nm" -C --undefined-only "$library" >"$dir/undefined.nm"; then
  echo "nm failed on $library" >&2
  exit 2
fi
if ! "$nm" -C --defined-only "$library" "$@" >"$dir/defined.nm"; then
  echo "nm failed on $library $*" >&2
  exit 2
fi
sed -n 's/^ *U //p' "$dir/undefined.nm" | LC_ALL=C sort -u >"$dir/undefined"
sed -n 's/^[0-9A-Fa-f]* [A-Za-z] //p' "$dir/defined.nm" | LC_ALL=C sort -u >"$dir/defined"
if [ ! -s "$dir/defined" ]; then
  echo "no symbol defined in $library $*" >&2
  exit 2
fi
LC_ALL=C comm -23 "$dir/undefined" "$dir/defined" |
  grep -E '(^|[^A-Za-z0-9_])(xls|app|ooxml)::' >"$dir/missing"
if [ -s "$dir/missing" ]; then
  echo "$(basename "$library") needs symbols that neither it nor $* define:"
  sed 's/^/  /' "$dir/missing"
  exit 1
fi
echo "$(basename "$library"): every engine symbol it needs is defined in it or in $*"
exit 0
