#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs the native suite
# under the test services. Any sanitizer report fails the test it happened in (child processes included). Leaks
# inside the desktop libraries (GLib, GTK, WebKit, fontconfig, libsecret) are listed in sanitizer-leaks.supp, the
# undefined-behaviour checks that misread those libraries in sanitizer-ubsan.supp.
# Extra arguments go to ctest, e.g. `--repeat until-fail:3` or `-R Device`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
export ASAN_OPTIONS="detect_leaks=0"  # only while building: test discovery runs the test binary
bash scripts/install-deps.sh test
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELKO_TEST_BUILD=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j"${JOBS:-4}"
bash scripts/install-fixtures.sh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer-leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/sanitizer-ubsan.supp"
# The tests' own watchdog stops a step a minute before ctest's longer limit here, not before its default one.
export PELKO_TEST_WATCHDOG_SECONDS=840
dbus-run-session -- bash scripts/with-test-services.sh \
  ctest --test-dir build-asan --output-on-failure -j"${JOBS:-4}" --timeout 900 "$@"
