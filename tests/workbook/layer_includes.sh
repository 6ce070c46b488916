#!/bin/sh
# Checks that the model knows nothing of the file format's codec: no file of src/workbook includes
# a header of src/biff, and none names a record id (BIFFRECID_...) or a placeholder (INTERNID_...).
# The modules between the model and the codec (formula, extras, drawing, chart) name the ids of the
# records they read and write themselves, and include no header of src/biff either.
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
for module in formula extras drawing chart; do
  [ -d "$1/src/$module" ] || continue
  files=$(find "$1/src/$module" -name '*.h' -o -name '*.cpp')
  [ -n "$files" ] || continue
  # shellcheck disable=SC2086
  found=$(grep -nE '#[[:space:]]*include[[:space:]]*[<"]biff/' $files)
  if [ -n "$found" ]; then
    echo "src/$module includes the codec's headers:"
    echo "$found" | sed 's/^/  /'
    exit 1
  fi
done
echo "src/workbook: no header of src/biff included, no record id named; the modules above it include no header of src/biff"
exit 0
