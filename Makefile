# Tavrel board: firmware (cross build) and simulated board with its tests (host build).
#   make          build everything
#   make run      build only the image and tavrel-sim, quietly, then run the firmware on the board, console here
#   make test     build, then run every test
#   make bench    print size and speed figures
#   make coverage the firmware's coverage over the acceptance scenarios and console fuzz seeds (build/coverage/html)
#   make test-sanitize  the host build and every test under ASan and UBSan
#   make lint     clang-tidy (.clang-tidy) over the simulator and the tests
#   make format   lay out every C++ source with clang-format (.clang-format); make format-check only checks
JOBS ?= $(shell nproc)
FW_BUILD := build/firmware
HOST_BUILD := build/sim
SANITIZE_BUILD := build/sanitize
# Unicorn (the tests' oracle for the core) leaks once at exit; sanitizers/lsan.supp names exactly that frame.
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/sanitizers/lsan.supp:print_suppressions=0

.PHONY: all setup firmware host run test test-sanitize lint format format-check bench coverage clean

# $(call quietly,LOG,COMMAND): runs COMMAND with its output in the file LOG,
# shown only if the command fails.
quietly = $(2) > $(1) 2>&1 || { cat $(1); exit 1; }

all: firmware host

build/.setup-done: scripts/setup.sh
	@scripts/setup.sh
	@mkdir -p build && touch $@

setup: build/.setup-done

$(FW_BUILD)/CMakeCache.txt: | build/.setup-done
	@echo "configuring $(FW_BUILD)"
	@$(call quietly,build/configure-firmware.log,cmake -S firmware -B $(FW_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake)

$(HOST_BUILD)/CMakeCache.txt: | build/.setup-done
	@echo "configuring $(HOST_BUILD)"
	@$(call quietly,build/configure-sim.log,cmake -S . -B $(HOST_BUILD) -DTAVREL_FIRMWARE_DIR=$(CURDIR)/$(FW_BUILD))

firmware: $(FW_BUILD)/CMakeCache.txt
	cmake --build $(FW_BUILD) -j $(JOBS)

host: $(HOST_BUILD)/CMakeCache.txt
	cmake --build $(HOST_BUILD) -j $(JOBS)

# Only what the run needs, without its build's progress lines; make test builds the rest.
run: $(FW_BUILD)/CMakeCache.txt $(HOST_BUILD)/CMakeCache.txt
	@$(call quietly,build/run-firmware.log,cmake --build $(FW_BUILD) --target tavrel-image -j $(JOBS))
	@$(call quietly,build/run-sim.log,cmake --build $(HOST_BUILD) --target tavrel-sim -j $(JOBS))
	@$(HOST_BUILD)/tavrel-sim $(FW_BUILD)/tavrel-image.elf

test: all
	cd $(HOST_BUILD) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_BUILD)/CMakeCache.txt: | build/.setup-done
	cmake -S . -B $(SANITIZE_BUILD) -DTAVREL_FIRMWARE_DIR=$(CURDIR)/$(FW_BUILD) -DTAVREL_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++

test-sanitize: firmware $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# clang-tidy reads the compile commands of the clang build; configuring it
# again first keeps them current (new files, changed flags).
lint: $(SANITIZE_BUILD)/CMakeCache.txt
	@$(call quietly,build/configure-lint.log,cmake -S . -B $(SANITIZE_BUILD))
	@scripts/lint.sh $(SANITIZE_BUILD) $(JOBS)

# Every C++ source of the repository (the firmware's own .clang-format applies under firmware/),
# but the coverage probe, whose line numbers the coverage tests name.
CXX_SOURCES = $(filter-out tests/firmware/coverage_probe/coverage_probe.cpp,$(shell git ls-files '*.cpp' '*.h'))

format: | build/.setup-done
	@clang-format -i $(CXX_SOURCES)

format-check: | build/.setup-done
	@clang-format --dry-run -Werror $(CXX_SOURCES)

bench: all
	scripts/bench.sh

coverage: all
	scripts/coverage.sh

clean:
	rm -rf build
