#!/usr/bin/env bash
# Runs the radio library's demo program from a build directory.
# Usage: zelk/programs.sh <build dir>
set -euo pipefail
build=${1:?usage: programs.sh <build dir>}
program="$build/zelk/zelk_emit_lsf"
echo "+ $program"
"$program"
