#!/usr/bin/env bash
# Sets the machine up, builds the project and starts the program.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
scripts/setup.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
program=build/release/src/main/zorvek
if [[ ! -x "$program" ]]; then
    echo "The build is complete, but the program itself is not there yet: only the runtime libraries and their tests are built so far."
    exit 0
fi
exec "$program" "$@"
