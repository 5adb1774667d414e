#!/usr/bin/env bash
# Runs the tree map's check program from the build directory given as $1.
set -euo pipefail
build=${1:?usage: programs.sh <build dir>}
echo "+ $build/trelm/trelmcheck"
"$build/trelm/trelmcheck"
