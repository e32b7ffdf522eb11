#!/usr/bin/env bash
# Installs what building and testing the project needs, if it is missing.
# Debian 12: the cross toolchain, newlib, the C++ headers for the target,
# the CPU emulator, GoogleTest, a GDB that knows the Cortex-M0, the
# command-line, JSON, YAML and regex (RE2) libraries of the front end, clang with its
# sanitizer runtimes for make test-sanitize, clang-tidy for make lint and clang-format for
# make format. The board page (--web): the
# civetweb server library, Node and npm for the page's packages, Chromium
# and python3 for the tests of the page and of the control API. Coverage:
# elfutils' DWARF reader, lcov to merge and render it, junitparser to merge
# the JUnit reports of scenario shards. tavrel-sim links the static archives
# of the libraries that ship one (libbz2-dev: the one of libdw's
# dependencies that libdw-dev does not bring).
set -euo pipefail
packages=(cmake make g++ pkg-config
          gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
          libstdc++-arm-none-eabi-dev libunicorn-dev libgtest-dev libgmock-dev
          gdb-multiarch libcli11-dev nlohmann-json3-dev libre2-dev
          sigrok-cli libyaml-cpp-dev clang libclang-rt-dev clang-tidy clang-format
          libcivetweb-dev chromium python3
          libdw-dev libbz2-dev lcov python3-junitparser)
# Debian's Node and npm, unless a Node is there already (a Node installed
# otherwise brings its own npm, which Debian's npm package would conflict with).
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
