#!/usr/bin/env bash
# Sets up the machine, builds everything, and runs the recompilers on the
# built-in examples.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "${JOBS:-$(nproc)}"

echo "== building the example R5900 program"
bash examples/hello/build.sh build/examples/hello/hello.elf

if [ -x build/recompiler/cindral ]; then
  echo "== cindral examples/hello/cindral.toml"
  build/recompiler/cindral examples/hello/cindral.toml
  echo "== generated files in build/examples/hello/out:"
  ls build/examples/hello/out
else
  echo "cindral is not built yet; the example program is at build/examples/hello/hello.elf"
fi

echo "== building the example VU1 microcode ELF"
bash examples/vu1/build.sh build/examples/vu1/vu1_example.elf
if [ -x build/tools/vu1/velloc ]; then
  echo "== velloc --elf build/examples/vu1/vu1_example.elf"
  build/tools/vu1/velloc --elf build/examples/vu1/vu1_example.elf --out build/examples/vu1/vu1_example.cpp
  echo "== generated file: build/examples/vu1/vu1_example.cpp"
else
  echo "velloc is not built yet; the example ELF is at build/examples/vu1/vu1_example.elf"
fi
