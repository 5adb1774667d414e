#!/usr/bin/env bash
# Runs the radio library's programs from a build directory: the demo, and a
# short session of zelk-tool (callsigns, CRC, a transmission, its listing and
# its reception).
# Usage: zelk/programs.sh <build dir>
set -euo pipefail
build=${1:?usage: programs.sh <build dir>}
programs=$(cd "$build/zelk" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

run() {
    echo "+ $*"
    "$@"
}

run "$programs/zelk_emit_lsf"
run "$programs/zelk-tool" encode N0CALL @ALL '#TALK'
run "$programs/zelk-tool" decode 0x000000001311
run "$programs/zelk-tool" crc --hex 313233343536373839
printf 'hello, radio' > message
run "$programs/zelk-tool" emit --src N0CALL --dst @ALL --stream message -o tx.f32
run "$programs/zelk-tool" info tx.f32 --svg tx.svg
run "$programs/zelk-tool" emit --src N0CALL --dst @ALL --stream message --format text -o tx.txt
run head -n 3 tx.txt
run "$programs/zelk-tool" emit --src N0CALL --dst @ALL --stream message --sps 10 --format wav -o tx.wav
echo "+ tx.wav: $(stat -c %s tx.wav) bytes"
run "$programs/zelk-tool" receive --sps 10 tx.wav -o received
run cmp <(head -c 12 received) message
run "$programs/zelk-tool" info --sps 10 tx.wav
