#!/usr/bin/env bash
# The range-set check programs: both are silent and exit 0 when their checks hold.
set -euo pipefail
build=$1
for program in spanwalk spanlife; do
  echo "--- $program"
  "$build/spanset-checks/$program"
  echo "exit status 0"
done
