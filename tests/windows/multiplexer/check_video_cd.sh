#!/usr/bin/env bash
# The VideoCD form the filters write is accepted by vcdimager. (The DVD form carries navigation
# packs only where units ask for them, which the recording path never does; dvdauthor needs
# them, so its check runs on the engine with marks, natively.)
set -euo pipefail
dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && vcdimager -t vcd2 -c vcd.cue -b vcd.bin "$dir/recorded_vcd.mpg") > "$work/vcdimager.log" 2>&1 ||
  { cat "$work/vcdimager.log"; echo "vcdimager refused the VideoCD stream"; exit 1; }
grep -iE "error|warn" "$work/vcdimager.log" && { echo "vcdimager complained"; exit 1; }
echo "vcdimager: accepted"
