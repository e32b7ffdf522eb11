#!/bin/sh
# Size and speed figures of the firmware image on the simulated board.
# Called by `make bench` after `make all`; an image path may be given.
set -e
cd "$(dirname "$0")/.."
build/sim/tavrel-bench "${1:-build/firmware/tavrel-image.elf}"
# The CPU core alone, without the board.
build/sim/tavrel-cpu-bench
