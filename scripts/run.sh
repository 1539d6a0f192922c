#!/usr/bin/env bash
# Sets the machine up, builds the project and starts the program.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
scripts/setup.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The program reads its controller mappings from the working directory, where the build puts them.
cd build/release/src/main
exec ./zorvek "$@"
