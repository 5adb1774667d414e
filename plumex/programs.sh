#!/usr/bin/env bash
# Runs the programs of plumex from a build directory (the first argument).
set -euo pipefail
build=$1
echo "+ $build/plumex/plumexcheck"
"$build/plumex/plumexcheck"
