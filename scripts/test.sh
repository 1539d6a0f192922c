#!/usr/bin/env bash
# Sets the machine up, then builds and runs the whole test suite three times: a normal build,
# an AddressSanitizer + UndefinedBehaviorSanitizer build (its GPU tests without leak checks), and a
# ThreadSanitizer build of the tests labelled 'threads'; then runs every fuzzer for a short fixed time.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
scripts/setup.sh

jobs=${ZORVEK_JOBS:-$(nproc)}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

# Window and GPU tests need a display: start a private Xvfb when none is given.
if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
    Xvfb :97 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
    export DISPLAY=:97
fi

echo "== include layers"
python3 scripts/check_layers.py

echo "== formatting"
scripts/check_format.sh

run_suite() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --parallel "$jobs" --output-on-failure --no-tests=error "$@"
}

echo "== configuring without the test suite and benchmarks"
cmake -S . -B build/no-tests -G Ninja -DZORVEK_BUILD_TESTS=OFF -DZORVEK_BUILD_BENCH=OFF >/dev/null

echo "== normal build"
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build/release

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DZORVEK_SANITIZE=address,undefined -DZORVEK_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build/asan -LE 'no-sanitize|gpu'
# The GPU tests too, without leak reports: lavapipe keeps memory of its own to the end.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build/asan -L gpu -LE no-sanitize

echo "== ThreadSanitizer build (threaded tests)"
scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEK_SANITIZE=thread -DZORVEK_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan_suppressions.txt \
    run_suite build/tsan -L threads

echo "== fuzzers (clang, libFuzzer), a short fixed time each"
scripts/fuzz.sh 15

echo "== all test suites passed"
