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
printf '<catalog>\n  <book id="1" id="2">First</book>\n</catalog>\n' > twice.xml
# broken.xml is well-formed XML but not the compact form; twice.xml is neither.
for args in "--subset broken.xml" "twice.xml"; do
  echo "+ plumex-tool check $args (expected to fail)"
  status=0
  "$tool" check $args || status=$?
  [ "$status" -eq 1 ] || { echo "expected exit status 1, got $status"; exit 1; }
done
