#!/usr/bin/env bash
# fuzz.sh [seconds]: builds every libFuzzer target (the parsers of outside input: mod symbol file,
# mod manifest, zip, BPS patch, binding expressions, markup, style sheets, DDS and PNG images, pack
# databases, low-mip caches, filter wildcards, presets; and the display-list walk) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for `seconds` (default 20) on its
# corpus kept in the tree, with the target's own limits per input where it has them. New inputs go to a work directory in the build; merge the useful ones into the tree's corpus
# with -merge=1.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
build="$top/build/fuzz"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEK_SANITIZE=address,undefined -DZORVEK_FUZZ=ON \
    -DUIDOC_LIBFUZZER=ON -DZORVEK_BUILD_BENCH=OFF >/dev/null

# <program in the build> <corpus in the tree> [libFuzzer options of the target]
fuzzers=(
    "N64Zorvek/n64zorvek_mod_symbols_fuzzer N64Zorvek/fuzz/corpus/mod_symbols"
    "libzorvek/mods/zorvek_mods_manifest_fuzz libzorvek/mods/tests/fuzz/corpus/manifest"
    "libzorvek/mods/zorvek_mods_zip_fuzz libzorvek/mods/tests/fuzz/corpus/zip"
    "libzorvek/mods/zorvek_mods_bps_fuzz libzorvek/mods/tests/fuzz/corpus/bps"
    "lumarc/textures/lumarc_textures_database_fuzz lumarc/textures/tests/fuzz/corpus/database"
    "lumarc/textures/lumarc_textures_wildcard_fuzz lumarc/textures/tests/fuzz/corpus/wildcard"
    "lumarc/textures/lumarc_textures_low_mip_cache_fuzz lumarc/textures/tests/fuzz/corpus/low_mip_cache"
    "uidoc/uidoc_expression_fuzzer uidoc/tests/corpus/expressions"
    "uidoc/uidoc_markup_fuzzer uidoc/tests/corpus"
    "uidoc/uidoc_style_sheet_fuzzer uidoc/tests/corpus"
    "lumarc/textures/lumarc_textures_dds_plan_fuzz lumarc/textures/tests/fuzz/corpus/dds_plan"
    "lumarc/textures/lumarc_textures_png_gate_fuzz lumarc/textures/tests/fuzz/corpus/png_gate"
    # A list's walk is bounded in commands and in what its workload holds: each input ends within
    # these limits however it loops (a second in an optimised build is some 30 under the sanitizers).
    "lumarc/hle/tests/lumarc_hle_display_list_fuzz lumarc/hle/tests/fuzz/corpus/display_list -timeout=30 -rss_limit_mb=1024"
    "lumarc/hle/tests/lumarc_hle_presets_fuzz lumarc/hle/tests/fuzz/corpus/presets"
)
targets=()
for fuzzer in "${fuzzers[@]}"; do
    read -r program _ <<<"$fuzzer"
    targets+=("$(basename "$program")")
done
cmake --build "$build" --parallel "${ZORVEK_JOBS:-$(nproc)}" --target "${targets[@]}"

for fuzzer in "${fuzzers[@]}"; do
    read -r program corpus options <<<"$fuzzer"
    name=$(basename "$program")
    work="$build/corpus/$name"
    mkdir -p "$work"
    # Output of the code under test is closed; libFuzzer's own report goes to the log.
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/$program" -max_total_time="$seconds" -max_len=4096 -close_fd_mask=1 ${options:-} \
        "$work" "$top/$corpus" >"$build/$name.log" 2>&1; then
        tail -n 40 "$build/$name.log"
        echo "fuzzing with $name found a fault; the input is in $build (see $build/$name.log)"
        exit 1
    fi
    echo "fuzzing with $name for ${seconds}s found no fault"
done
