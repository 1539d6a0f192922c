#!/usr/bin/env bash
# run_fuzz.sh [seconds]: builds the symbol-file reader's libFuzzer target with clang and
# AddressSanitizer + UndefinedBehaviorSanitizer, and runs it on a copy of the committed corpus.
# New inputs stay in the work directory; merge the useful ones into fuzz/corpus with -merge=1.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-30}
build="$top/build/fuzz"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZORVEK_SANITIZE=address,undefined -DZORVEK_BUILD_TESTS=OFF -DZORVEK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target n64zorvek_mod_symbols_fuzzer --parallel 6
work="$build/mod_symbols_corpus"
mkdir -p "$work"
cp -n "$top/N64Zorvek/fuzz/corpus/mod_symbols/"* "$work/"
"$build/N64Zorvek/n64zorvek_mod_symbols_fuzzer" -max_total_time="$seconds" -max_len=1024 "$work" >/dev/null
echo "fuzzing the symbol-file reader for ${seconds}s found no fault"
