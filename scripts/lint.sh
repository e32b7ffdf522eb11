#!/usr/bin/env bash
# make lint: clang-tidy with the checks of .clang-tidy over every simulator
# and test source in the compile database of BUILD_DIR (a clang build, so
# that the compiler flags are the ones clang understands). Prints only the
# findings; fails if there is any.
#   scripts/lint.sh BUILD_DIR JOBS
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
jobs=$2
# The project's own sources; generated ones in the build tree and the
# firmware's (a cross build of its own) are not linted here.
mapfile -t sources < <(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, sys
root = sys.argv[2]
for entry in json.load(open(sys.argv[1])):
    path = entry["file"]
    if path.startswith((root + "/sim/", root + "/tests/")):
        print(path)
PY
)
[ ${#sources[@]} -gt 0 ] || { echo "lint: no sources in $build/compile_commands.json" >&2; exit 1; }
# One clang-tidy per file; a file's findings are printed whole, together.
printf '%s\0' "${sources[@]}" | xargs -0 -P "$jobs" -I{} sh -c '
    out=$(clang-tidy -p "$1" --quiet "$2" 2>&1) && exit 0
    printf "%s\n" "$out" | grep -v -e "warnings\? generated\.$" -e "warnings\? treated as errors$"
    exit 1' lint "$build" {} || { echo "lint: clang-tidy found the above" >&2; exit 1; }
echo "lint: ${#sources[@]} files clean"
