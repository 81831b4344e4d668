#!/usr/bin/env bash
# Builds the example ELF with one VU1 microcode overlay and checks its
# sections. Usage: build.sh <output.elf>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$1"
mkdir -p "$(dirname "$out")"
mipsel-linux-gnu-gcc -march=r5900 -mabi=eabi -msingle-float -mno-abicalls -fno-pic -G0 \
  -ffreestanding -nostdlib -static \
  -Wl,-Ttext=0x100000 -Wl,-e,_start \
  -o "$out" "$here/microcode.s"
sections="$(mipsel-linux-gnu-readelf -S -W "$out")"
for name in .vutext .DVP.ovlytab .DVP.overlay.example; do
  if ! grep -qF " $name " <<< "$sections"; then
    echo "build.sh: section $name missing from $out" >&2
    exit 1
  fi
done
