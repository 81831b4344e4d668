#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine.
# Safe to run again: packages already present are not reinstalled.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libfmt-dev libtoml11-dev libdwarf-dev libelf-dev libgtest-dev libmpfr-dev libpng-dev
  clang libclang-rt-14-dev
  qemu-user
  gcc-mipsel-linux-gnu g++-mipsel-linux-gnu binutils-mipsel-linux-gnu
  python3-pip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The R5900 decoder library ships its C sources inside its Python source
# distribution. Fetch one pinned release, verify its hash, and unpack it where
# CMake expects it. Nothing of it is committed.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$here/.deps"
rabbitizer_version="1.16.2"
rabbitizer_dir="$deps/rabbitizer-$rabbitizer_version"
if [ ! -f "$rabbitizer_dir/.unpacked" ]; then
  mkdir -p "$deps/download"
  req="$deps/download/requirements.txt"
  printf 'rabbitizer==%s --hash=sha256:%s\n' "$rabbitizer_version" \
    "$(cat "$here/scripts/rabbitizer.sha256")" > "$req"
  python3 -m pip download --quiet --no-deps --no-binary :all: --require-hashes \
    --no-build-isolation -r "$req" -d "$deps/download" 2>/dev/null ||
  python3 -m pip download --quiet --no-deps --no-binary :all: --require-hashes \
    -r "$req" -d "$deps/download"
  archive="$deps/download/rabbitizer-$rabbitizer_version.tar.gz"
  echo "$(cat "$here/scripts/rabbitizer.sha256")  $archive" | sha256sum -c --quiet -
  rm -rf "$rabbitizer_dir"
  tar -xzf "$archive" -C "$deps"
  touch "$rabbitizer_dir/.unpacked"
fi
