#!/bin/sh
# Size and speed figures of the firmware image on the simulated board.
# Called by `make bench` after `make all`; takes tavrel-bench's arguments
# ([--sim PATH] [image.elf]), the build's image by default.
set -e
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build/firmware/tavrel-image.elf
build/sim/tavrel-bench ${TAVREL_BENCH_BASELINE:+--baseline "$TAVREL_BENCH_BASELINE"} "$@"
# The CPU core alone, without the board.
build/sim/tavrel-cpu-bench
