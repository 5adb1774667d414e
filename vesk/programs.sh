#!/usr/bin/env bash
# Runs the store's two check programs, each in a fresh temporary working
# directory (they leave their database files there).
# Usage: vesk/programs.sh <build dir>
set -euo pipefail
build=${1:?usage: programs.sh <build dir>}
build=$(cd "$build" && pwd)

for program in veskcheck_int veskcheck; do
  work=$(mktemp -d)
  echo "--- $program (in $work)"
  status=0
  (cd "$work" && "$build/vesk/$program") || status=$?
  rm -rf "$work"
  if ((status != 0)); then
    echo "$program failed with exit status $status"
    exit 1
  fi
done
