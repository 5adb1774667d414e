#!/usr/bin/env bash
# Runs the programs of plumex from a build directory (the first argument).
set -euo pipefail
build=$1
echo "+ $build/plumex/plumexcheck"
"$build/plumex/plumexcheck"

# A short plumex-tool session on a small catalog, in the working directory.
tool="$build/plumex/plumex-tool"
run() {
  echo "+ plumex-tool $*"
  "$tool" "$@"
}
printf '<catalog><book><title>First</title><year>2001</year></book>\n<book><title>Second</title><year>2004</year></book></catalog>\n' > catalog.xml
printf '<catalog>\n  <book>First</book>\n  <book></book>\n</catalog>\n' > broken.xml
run check catalog.xml
run print catalog.xml
run get 'catalog/book[2]/title' catalog.xml
run get 'catalog/*/year' catalog.xml
run stats catalog.xml | grep -v '^parse'  # the timing lines differ from run to run
echo "+ plumex-tool print catalog.xml | plumex-tool check -"
"$tool" print catalog.xml | "$tool" check -
echo "+ plumex-tool check broken.xml (expected to fail)"
status=0
"$tool" check broken.xml || status=$?
[ "$status" -eq 1 ] || { echo "expected exit status 1, got $status"; exit 1; }
