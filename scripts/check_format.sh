#!/usr/bin/env bash
# check_format.sh [--fix]: every C and C++ source follows the committed .clang-format; with --fix,
# formats them in place. Left out: table files (.inc), whose one-row-per-entry layout is the point,
# and the random-program test's kept cases, which its generator writes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -d '' sources < <(find . \( -path ./build -o -path ./.git -o -path ./N64Zorvek/tests/random/cases \) -prune \
    -o -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)

if [[ "${1:-}" == --fix ]]; then
    clang-format -i "${sources[@]}"
else
    clang-format --dry-run --Werror "${sources[@]}"
fi
