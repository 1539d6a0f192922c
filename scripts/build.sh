#!/usr/bin/env bash
# build.sh <build directory> [cmake options...]: configures (once) and builds one build directory.
# ZORVEK_JOBS limits the parallel jobs (default: one per core).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1
shift
cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "${ZORVEK_JOBS:-$(nproc)}"
