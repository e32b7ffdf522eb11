# Tavrel board: firmware (cross build) and simulated board with its tests (host build).
#   make          build everything
#   make run      build, then run the firmware on the simulated board, console in this terminal
#   make test     build, then run every test
#   make bench    print size and speed figures
JOBS ?= $(shell nproc)
FW_BUILD := build/firmware
HOST_BUILD := build/sim

.PHONY: all setup firmware host run test bench clean

all: firmware host

build/.setup-done: scripts/setup.sh
	scripts/setup.sh
	@mkdir -p build && touch $@

setup: build/.setup-done

$(FW_BUILD)/CMakeCache.txt: | build/.setup-done
	cmake -S firmware -B $(FW_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake

$(HOST_BUILD)/CMakeCache.txt: | build/.setup-done
	cmake -S . -B $(HOST_BUILD) -DTAVREL_FIRMWARE_DIR=$(CURDIR)/$(FW_BUILD)

firmware: $(FW_BUILD)/CMakeCache.txt
	cmake --build $(FW_BUILD) -j $(JOBS)

host: $(HOST_BUILD)/CMakeCache.txt
	cmake --build $(HOST_BUILD) -j $(JOBS)

run: all
	$(HOST_BUILD)/tavrel-sim $(FW_BUILD)/tavrel-image.elf

test: all
	cd $(HOST_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: all
	scripts/bench.sh

clean:
	rm -rf build
