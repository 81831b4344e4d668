#!/usr/bin/env bash
# Builds the example R5900 program the way a PS2 program is built.
# Usage: build.sh <output.elf>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$1"
mkdir -p "$(dirname "$out")"
mipsel-linux-gnu-gcc -march=r5900 -mabi=eabi -msingle-float -mno-abicalls -fno-pic -G0 \
  -mlong32 -ffreestanding -nostdlib -static -O2 -g \
  -Wl,-Ttext=0x100000 -Wl,-e,_start -Wl,--emit-relocs \
  -o "$out" "$here/hello.c"
