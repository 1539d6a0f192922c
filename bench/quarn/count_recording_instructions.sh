#!/usr/bin/env bash
# count_recording_instructions.sh <bench_quarn_render_interface binary>: counts with callgrind the instructions
# of one steady-state recording of the draw benchmark, through the interface and directly on Vulkan, on
# the device (lavapipe) and on the null device. Instruction counts do not move from run to run, so they
# settle what wall-clock figures of a shared machine cannot.
set -euo pipefail
bench=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/$2" "$bench" \
        --benchmark_filter="^$1/null_device:$3/" --benchmark_min_time=0 \
        >/dev/null 2>&1
    awk '/^(summary|totals):/ { print $2; exit }' "$out/$2"
}
for device in 0 1; do
    interface=$(count BM_RecordDrawsThroughInterface interface$device $device)
    direct=$(count BM_RecordDrawsDirectlyOnVulkan direct$device $device)
    echo "null_device:$device interface $interface direct $direct overhead" \
        "$(awk -v a="$interface" -v b="$direct" 'BEGIN { printf "%.1f%%", (a / b - 1) * 100 }')"
done
