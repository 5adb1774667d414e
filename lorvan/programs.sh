#!/usr/bin/env bash
# Runs the programs of lorvan from the build directory given as $1.
set -euo pipefail
build=$1
echo "+ $build/lorvan/lorvancheck"
"$build/lorvan/lorvancheck"
