#!/usr/bin/env bash
# Runs the store's two check programs, each in a fresh temporary working
# directory (they leave their database files there), then a short session
# of vesk-tool.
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

# vesk-tool: create, store, load, dump, load the dump into a copy, compare
# the two dumps, check and describe the copy.
work=$(mktemp -d)
echo "--- vesk-tool (in $work)"
tool=$build/vesk/vesk-tool
status=0
(
  set -euxo pipefail
  cd "$work"
  "$tool" create demo --hash-buckets 64
  "$tool" put demo greeting "hello, world"
  "$tool" get demo greeting
  printf 'tab\\tkey\tline\\none\nplain\tvalue\n' | "$tool" load demo
  "$tool" list demo
  "$tool" dump demo demo.dump
  "$tool" load copy demo.dump --create --hash-buckets 64
  "$tool" dump copy | cmp - demo.dump
  "$tool" check copy
  "$tool" stats copy
) || status=$?
rm -rf "$work"
if ((status != 0)); then
  echo "vesk-tool session failed with exit status $status"
  exit 1
fi
