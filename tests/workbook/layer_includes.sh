#!/bin/sh
# Checks that the model knows nothing of the file format's codec: no file of src/workbook includes
# a header of src/biff, and none names a record id (BIFFRECID_...) or a placeholder (INTERNID_...).
# Usage: layer_includes.sh SOURCE_DIR
# Exits 1 naming each offending line, 2 when the folder is missing.
set -u
if [ $# -ne 1 ]; then
  echo "usage: $0 SOURCE_DIR" >&2
  exit 2
fi
dir=$1/src/workbook
if [ ! -d "$dir" ]; then
  echo "no folder $dir" >&2
  exit 2
fi
found=$(grep -nE '#[[:space:]]*include[[:space:]]*[<"]biff/|BIFFRECID_|INTERNID_' "$dir"/*.h "$dir"/*.cpp)
if [ -n "$found" ]; then
  echo "src/workbook knows the codec's headers or record ids:"
  echo "$found" | sed 's/^/  /'
  exit 1
fi
echo "src/workbook: no header of src/biff included, no record id named"
exit 0
