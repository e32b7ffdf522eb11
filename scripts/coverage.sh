#!/bin/sh
# The firmware's coverage over the acceptance scenarios and three seeds of
# the console fuzz test, as one LCOV tracefile and an HTML report of the
# firmware's sources. Called by `make coverage` after `make all`.
set -e
cd "$(dirname "$0")/.."
out=build/coverage
rm -rf "$out"
mkdir -p "$out"
lcov_rc="--rc lcov_branch_coverage=1"

echo "coverage: acceptance scenarios"
build/sim/tavrel-sim build/firmware/tavrel-image.elf -j 4 --scenario tests/scenarios/*.yaml \
    --coverage "$out/scenarios.info" --junit "$out/scenarios.xml" > "$out/scenarios.log"
echo "coverage: console fuzz, seeds 1 to 3"
fuzz=Shell/ConsoleFuzz.EveryStreamKeepsTheShellsProperties
TAVREL_FUZZ_COVERAGE="$out" build/sim/tests/tavrel_tests --gtest_filter="$fuzz/0:$fuzz/1:$fuzz/2" > "$out/fuzz.log"
for seed in 1 2 3; do
    [ -s "$out/fuzz-seed$seed.info" ] || { echo "coverage: seed $seed wrote no tracefile (see $out/fuzz.log)"; exit 1; }
done

set --
for f in "$out"/*.info; do set -- "$@" -a "$f"; done
lcov -q $lcov_rc "$@" -o "$out/all.info"
lcov -q $lcov_rc -e "$out/all.info" "$PWD/firmware/*" -o "$out/firmware.info"
genhtml -q $lcov_rc --branch-coverage --title "Tavrel firmware" -o "$out/html" "$out/firmware.info"
lcov $lcov_rc --summary "$out/firmware.info" 2>&1 | tail -n 3
echo "coverage: $out/html/index.html (every file: $out/all.info)"
