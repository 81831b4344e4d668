#!/usr/bin/env python3
"""Inputs of the discovery benchmark, written, built or fetched into one directory.

  large.elf     a stripped program of several thousand functions (switches,
                function pointers in tables and stored from delay slots,
                loops, float arithmetic), compiled at -O2 with the PS2 flags
                from C sources this script writes (large_*.c);
  chain_<N>k.elf  a stripped chain of `lui t0,i; nop; b next+4; nop` blocks
                with N KiB of code, where every LUI's register stays live to
                the end of the section;
  fan_20.elf    20 conditional copies of a tracked register into 20 other
                registers, then 1000 words to walk: 2^20 register sets meet at
                the join;
  random_2m.elf 2 MiB of random words (a fixed seed) in a code section;
  debian/...    four stripped static programs of Debian's mipsel port
                (bash-static, zsh-static, sash, e2fsck-static), fetched with
                apt-get download, which checks them against the archive's
                signed indexes, and unpacked with dpkg-deb. When they cannot
                be fetched, a message on standard error says why and they
                are left out.

Usage: discovery_programs.py <output-dir>
Prints the path of each program, one a line. A program whose sources have
not changed since the last build is reused, and a package already fetched is
not fetched again.
"""

import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

GCC = "mipsel-linux-gnu-gcc"
STRIP = "mipsel-linux-gnu-strip"
PS2_FLAGS = ["-march=r5900", "-mabi=eabi", "-msingle-float", "-mno-abicalls", "-fno-pic", "-G0",
             "-mlong32", "-ffreestanding", "-nostdlib", "-static"]
LINK_FLAGS = ["-Wl,-Ttext=0x100000", "-Wl,-e,_start"]

UNITS = 18              # C files of the large program, compiled side by side
FUNCTIONS_PER_UNIT = 640
CHAIN_KIB = (128, 1024)
FAN_COPIES, FAN_WORDS = 20, 1000
RANDOM_MIB = 2
# Debian packages of the mipsel port and the program each holds.
DEBIAN_PROGRAMS = (("bash-static", "bin/bash-static"), ("zsh-static", "bin/zsh-static"),
                   ("sash", "bin/sash"), ("e2fsck-static", "sbin/e2fsck.static"))

COMMON = """typedef int (*hook_fn)(int);
typedef float (*shade_fn)(float, int);
extern volatile int g_sink;
extern volatile float g_fsink;
extern hook_fn g_hooks[64];
extern shade_fn g_shaders[32];
extern float g_samples[256];
"""


def unit_source(unit):
    """One translation unit: a mix of function shapes, indexed so that every
    unit differs and nothing depends on randomness."""
    out = [COMMON]
    base = unit * FUNCTIONS_PER_UNIT
    decls = []
    body = []
    for k in range(FUNCTIONS_PER_UNIT):
        n = base + k
        shape = k % 8
        if shape == 0:
            # A switch that compiles to a jump table, with calls in some cases.
            cases = []
            for c in range(12):
                if c % 4 == 0:
                    cases.append(f"case {c}: return cb_{n + 1}(x + {c}) + {n % 97};")
                elif c % 4 == 1:
                    cases.append(f"case {c}: g_sink = x * {c + n % 13}; return g_sink ^ {c};")
                elif c % 4 == 2:
                    cases.append(f"case {c}: return (int)(g_samples[(x + {c}) & 255] * {c}.5f) - x;")
                else:
                    cases.append(f"case {c}: return (x << {c % 5}) + g_sink - {n % 31};")
            body.append(f"__attribute__((noinline)) int sw_{n}(int x) {{\n  switch (x & 15) {{\n    "
                        + "\n    ".join(cases) + "\n    default: return -1;\n  }\n}\n")
        elif shape in (1, 5):
            # A static callback reached only through a pointer.
            decls.append(f"static int cb_{n}(int x);")
            body.append(f"static __attribute__((noinline)) int cb_{n}(int x) {{\n"
                        f"  int s = x;\n  for (int i = 0; i < (x & 7); ++i) s += i * {n % 251 + 3} ^ g_sink;\n"
                        f"  if (s > {n % 1000}) g_sink = s;\n  return s - {n % 17};\n}}\n")
        elif shape == 2:
            # A loop over float samples.
            body.append(f"__attribute__((noinline)) float loop_{n}(int count, float scale) {{\n"
                        f"  float acc = {n % 7}.25f;\n  for (int i = 0; i < count; ++i) {{\n"
                        f"    float v = g_samples[(i * {n % 5 + 1}) & 255] * scale + (float)i * 0.5f;\n"
                        f"    if (v > {n % 50}.0f) acc -= v / (scale + 1.0f); else acc += v * {n % 3 + 1}.75f;\n"
                        f"  }}\n  g_fsink = acc;\n  return acc * 0.125f;\n}}\n")
        elif shape == 3:
            # Stores a callback's address into a global: GCC puts the store in
            # the delay slot of the return.
            body.append(f"__attribute__((noinline)) void install_{n}(void) {{ g_hooks[{n % 64}] = cb_{n - 2}; }}\n")
        elif shape == 4:
            # A table of static callbacks (the nearest four before it, every
            # fourth function from n - 3 on), called by index.
            callbacks = list(range(n - 3, base, -4))[:4]
            callbacks += [n - 3] * (4 - len(callbacks))
            targets = ", ".join(f"cb_{m}" for m in callbacks)
            body.append(f"static hook_fn const table_{n}[4] = {{{targets}}};\n"
                        f"__attribute__((noinline)) int dispatch_{n}(int x) {{\n"
                        f"  int r = table_{n}[x & 3](x);\n  r += table_{n}[(x >> 2) & 3](r);\n  return r;\n}}\n")
        elif shape == 6:
            # A static float shader, installed through a pointer table.
            decls.append(f"static float shade_{n}(float v, int i);")
            body.append(f"static __attribute__((noinline)) float shade_{n}(float v, int i) {{\n"
                        f"  float w = v * {n % 9 + 1}.5f - (float)(i & 15);\n"
                        f"  for (int k = 0; k < (i & 3); ++k) w = w * 0.75f + g_samples[(k + i) & 255];\n"
                        f"  return w > 0.0f ? w : -w;\n}}\n"
                        f"__attribute__((noinline)) void install_shade_{n}(int slot) {{ g_shaders[slot & 31] = shade_{n}; }}\n")
        else:
            # Plain arithmetic with a direct call.
            body.append(f"__attribute__((noinline)) int mix_{n}(int a, int b) {{\n"
                        f"  int t = a * {n % 23 + 2} + b;\n  if (t & 1) t = sw_{n - 7}(t);\n"
                        f"  g_sink = t ^ {n};\n  return t + loop_{n - 5}(a & 15, 1.5f) ;\n}}\n")
    return "\n".join(out + decls + [""] + body)


def main_source():
    lines = [COMMON,
             "volatile int g_sink;", "volatile float g_fsink;", "hook_fn g_hooks[64];",
             "shade_fn g_shaders[32];", "float g_samples[256];"]
    starts = []
    for unit in range(UNITS):
        n = unit * FUNCTIONS_PER_UNIT + 7
        lines.append(f"int mix_{n}(int a, int b);")
        lines.append(f"void install_{n - 4}(void);")
        starts.append(f"  t += mix_{n}(t, {unit}); install_{n - 4}();")
    lines.append("void _start(void) {\n  int t = g_sink;")
    lines += starts
    lines.append("  for (int i = 0; i < 64; ++i) if (g_hooks[i]) t += g_hooks[i](t);\n"
                 "  for (int i = 0; i < 32; ++i) if (g_shaders[i]) g_fsink = g_shaders[i](g_fsink, i);\n"
                 "  g_sink = t;\n  for (;;) {\n  }\n}")
    return "\n".join(lines) + "\n"


def chain_source(kib):
    """Blocks of lui $t0,i; nop; b next+4; nop, ending in a return."""
    blocks = kib * 1024 // 16 - 1
    lines = ["\t.set noreorder", "\t.text", "\t.globl _start", "_start:"]
    for i in range(blocks):
        lines.append(f".Lb{i}:\tlui $t0, {i & 0xffff}\n\tnop\n\tb .Lb{i + 1}+4\n\tnop")
    lines.append(f".Lb{blocks}:\tjr $ra\n\tnop\n\tnop\n\tnop")
    return "\n".join(lines) + "\n"


def fan_source(copies, words):
    """A LUI completed into $t0 and stored on one path; on the other, `copies`
    conditional copies of $t0 into other registers, then `words` NOPs."""
    regs = ("s0 s1 s2 s3 s4 s5 s6 s7 v0 v1 a3 t1 t2 t3 t4 t5 t6 t7 t8 t9").split()[:copies]
    lines = ["\t.set noreorder", "\t.text", "\t.globl _start", "_start:",
             "\tlui $t0, %hi(target)", "\taddiu $t0, $t0, %lo(target)", "\tbeq $a0, $zero, far", "\tnop",
             "\tsw $t0, 0($a1)", "\tjr $ra", "\tnop", "far:"]
    for i, r in enumerate(regs):
        lines += [f"\tbeq $a2, $zero, .Ld{i}", "\tnop", f"\tor ${r}, $t0, $zero", f".Ld{i}:"]
    lines += ["\tnop"] * words + ["\tjr $ra", "\tnop", "target:", "\tjr $ra", "\tnop"]
    return "\n".join(lines) + "\n"


def random_source(mib):
    """`mib` MiB of random words from a fixed seed."""
    rng = random.Random(20261214)
    lines = ["\t.set noreorder", "\t.text", "\t.globl _start", "_start:"]
    for _ in range(mib * 1024 * 1024 // 32):
        lines.append("\t.word " + ",".join("0x%08x" % rng.getrandbits(32) for _ in range(8)))
    return "\n".join(lines) + "\n"


def fetch_debian_programs(out_dir):
    """Paths of the Debian programs, fetched and unpacked under out_dir/debian."""
    root = os.path.join(out_dir, "debian")
    os.makedirs(root, exist_ok=True)
    wanted = [(package, os.path.join(root, path)) for package, path in DEBIAN_PROGRAMS]
    missing = [package for package, path in wanted if not os.path.exists(path)]
    failed = False
    if missing:
        downloads = os.path.join(root, "downloads")
        os.makedirs(downloads, exist_ok=True)
        command = ["apt-get", "download"] + [p + ":mipsel" for p in missing]
        try:
            result = subprocess.run(command, cwd=downloads, capture_output=True, text=True)
            failure = result.stderr.strip() if result.returncode != 0 else None
        except OSError as error:
            failure = str(error)
        if failure is not None:
            sys.stderr.write(
                "skipping the Debian programs: `%s` failed:\n%s\n"
                "The mipsel port must be known to apt: dpkg --add-architecture mipsel && apt-get update\n"
                % (" ".join(command), failure))
            failed = True
        else:
            for deb in sorted(os.listdir(downloads)):
                if deb.endswith("_mipsel.deb"):
                    run(["dpkg-deb", "-x", os.path.join(downloads, deb), root])
    found = []
    for package, path in wanted:
        if os.path.exists(path):
            found.append(path)
        elif not failed:
            sys.stderr.write("skipping %s: the package holds no %s\n" % (package, path))
    return found


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return False
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)
    return True


def run(command):
    subprocess.run(command, check=True)


def build(out_dir, name, sources, changed, jobs):
    elf = os.path.join(out_dir, name + ".elf")
    if not changed and os.path.exists(elf):
        return elf
    unlinked = os.path.join(out_dir, name + ".unstripped.elf")
    objects = [s[:-2] + ".o" for s in sources]
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(lambda pair: run([GCC] + PS2_FLAGS + ["-O2", "-c", "-o", pair[1], pair[0]]),
                      zip(sources, objects)))
    run([GCC] + PS2_FLAGS + LINK_FLAGS + ["-o", unlinked] + objects)
    run([STRIP, "-o", elf, unlinked])
    return elf


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    jobs = max(1, min(3, os.cpu_count() or 1))

    sources = []
    changed = False
    for unit in range(UNITS):
        path = os.path.join(out_dir, f"large_{unit:02d}.c")
        changed |= write_if_changed(path, unit_source(unit))
        sources.append(path)
    path = os.path.join(out_dir, "large_main.c")
    changed |= write_if_changed(path, main_source())
    sources.append(path)
    print(build(out_dir, "large", sources, changed, jobs))

    for kib in CHAIN_KIB:
        path = os.path.join(out_dir, f"chain_{kib}k.s")
        changed = write_if_changed(path, chain_source(kib))
        print(build(out_dir, f"chain_{kib}k", [path], changed, 1))

    path = os.path.join(out_dir, f"fan_{FAN_COPIES}.s")
    changed = write_if_changed(path, fan_source(FAN_COPIES, FAN_WORDS))
    print(build(out_dir, f"fan_{FAN_COPIES}", [path], changed, 1))
    path = os.path.join(out_dir, f"random_{RANDOM_MIB}m.s")
    changed = write_if_changed(path, random_source(RANDOM_MIB))
    print(build(out_dir, f"random_{RANDOM_MIB}m", [path], changed, 1))

    for path in fetch_debian_programs(out_dir):
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
