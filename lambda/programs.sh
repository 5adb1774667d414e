#!/usr/bin/env bash
# Runs the lambda front end `main` without a person at the console: once from
# a directory holding the sample "config" and expression file (no questions),
# and once with typed answers piped into the dialogue. A completed run of
# `main` ends with status 1, so that is what counts as success here.
set -euo pipefail
build=$1
main="$build/lambda/main"
examples="$(cd "$(dirname "$0")" && pwd)/examples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect_run() {  # expect_run <expected last line> <command...>
  local expected=$1
  shift
  local output status=0
  output=$("$@") || status=$?
  printf '%s\n' "$output"
  if [[ $status -ne 1 ]]; then
    echo "main ended with status $status, expected 1" >&2
    return 1
  fi
  if [[ $(printf '%s\n' "$output" | tail -n 1) != "$expected" ]]; then
    echo "main printed an unexpected result, expected: $expected" >&2
    return 1
  fi
}

echo "+ (cd config-run && $main)   # with examples/config and examples/church.lambda"
mkdir "$work/config-run"
cp "$examples/config" "$examples/church.lambda" "$work/config-run/"
(cd "$work/config-run" && expect_run '\f. \x. f (f (f (f (f x))))' "$main" < /dev/null)

echo
echo "+ printf '1\\n1\\n1\\n(\\\\x. \\\\y. x) a b\\n' | $main"
mkdir "$work/typed-run"
(cd "$work/typed-run" && expect_run 'a' "$main" < <(printf '1\n1\n1\n(\\x. \\y. x) a b\n'))
echo
echo "+ cat tmp/expr.lambda"
cat "$work/typed-run/tmp/expr.lambda"
echo

echo
echo "+ printf '2\\n2\\n2\\nchurch.lambda\\n' | $main   # step by step, applicative order, file input"
mkdir "$work/file-run"
cp "$examples/church.lambda" "$work/file-run/"
(cd "$work/file-run" && expect_run '\f. \x. f (f (f (f (f x))))' "$main" < <(printf '2\n2\n2\nchurch.lambda\n'))
