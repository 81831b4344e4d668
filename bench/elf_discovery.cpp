// Load and function discovery speed: the largest real test program, stripped
// compiler output of about 1 and 4 MiB of code, and a stripped program that
// calls only through pointers (few JAL targets, so one LUI walk may cover a
// whole section). Generated inputs are built with the mipsel-linux-gnu cross
// compiler, which must be on PATH.
//
// Usage: bench_elf_discovery [fixtures-dir]   (default: $FIXTURES_DIR or ../shared/fixtures)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "recompiler/input/code_scan.h"
#include "recompiler/input/elf_parser.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// C source of `count` functions. With `direct` the driver calls each one;
// otherwise every call goes through a table of pointers (no JAL targets).
std::string generateSource(int count, bool direct) {
    std::string src = "volatile int sink;\ntypedef int (*fn)(int);\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        src += "__attribute__((noinline)) int f" + n + "(int x) { int a = x * " + n + " + sink; if (a & 1) sink = a; "
               "for (int i = 0; i < (x & 7); ++i) a += i * " + n + "; sink += a; return a ^ " + n + "; }\n";
    }
    src += "fn const table[] = {";
    for (int i = 0; i < count; ++i) src += "f" + std::to_string(i) + ",";
    src += "};\nvoid _start(void) { int t = sink;\n";
    if (direct) {
        for (int i = 0; i < count; ++i) src += "t += f" + std::to_string(i) + "(t);\n";
    } else {
        src += "for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) t += table[i](t);\n";
    }
    src += "sink = t; for (;;) {} }\n";
    return src;
}

// Builds and strips a generated program; empty on failure.
std::string buildProgram(const std::string& name, int count, bool direct) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_elf_discovery";
    std::filesystem::create_directories(dir);
    const std::string source = (dir / (name + ".c")).string();
    const std::string elf = (dir / (name + ".elf")).string();
    const std::string text = generateSource(count, direct);
    {
        // A program built before from the same source is reused.
        std::ifstream previous(source);
        const std::string old((std::istreambuf_iterator<char>(previous)), std::istreambuf_iterator<char>());
        if (old == text && std::filesystem::exists(elf)) return elf;
    }
    std::filesystem::remove(elf);
    std::ofstream(source) << text;
    const std::string command =
        "mipsel-linux-gnu-gcc -march=r5900 -mabi=eabi -msingle-float -mno-abicalls -fno-pic -G0 -ffreestanding "
        "-nostdlib -static -Wl,-Ttext=0x100000 -Wl,-Ttext-segment=0x2000000 -Wl,-e,_start -O1 -o '" + elf + "' '" + source +
        "' && mipsel-linux-gnu-strip '" + elf + "'";
    if (std::system(command.c_str()) != 0) return {};
    return elf;
}

void measure(const std::string& label, const std::string& path) {
    if (path.empty() || !std::filesystem::exists(path)) {
        std::cout << label << ": input not available\n";
        return;
    }
    const auto loadStart = Clock::now();
    cindral::ElfParser parser(path);
    if (!parser.parse()) {
        std::cout << label << ": cannot be parsed\n";
        return;
    }
    const std::vector<cindral::Function> functions = parser.extractFunctions();
    const double loadSeconds = secondsSince(loadStart);

    uint64_t codeBytes = 0;
    for (const cindral::Section& s : parser.getSections())
        if (s.isCode) codeBytes += s.size;
    cindral::CodeScanStats stats;
    const auto scanStart = Clock::now();
    const auto starts = cindral::scanCodeForFunctionStarts(parser.getSections(), parser.getEntryPoint(), &stats);
    const double scanSeconds = secondsSince(scanStart);
    const double mib = double(codeBytes) / (1024.0 * 1024.0);

    std::fflush(stdout);
    std::printf("%s: %.2f MiB code, %zu functions (%zu scan starts), %zu LUI walks, %zu walk steps, %zu path "
                "steps; parse+extract %.3f s (%.3f s/MiB), scan alone %.3f s (%.3f s/MiB)\n",
                label.c_str(), mib, functions.size(), starts.size(), stats.luiWalks, stats.walkSteps,
                stats.pathSteps, loadSeconds, loadSeconds / mib, scanSeconds, scanSeconds / mib);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string fixtures = "../shared/fixtures";
    if (const char* env = std::getenv("FIXTURES_DIR")) fixtures = env;
    if (argc > 1) fixtures = argv[1];

    measure("ee_simd/muldiv.elf", fixtures + "/ee-hwtests/ee_simd/muldiv.elf");
    measure("generated ~1 MiB", buildProgram("direct_1mib", 9000, true));
    measure("generated ~4 MiB", buildProgram("direct_4mib", 36000, true));
    measure("pointer calls only ~1 MiB", buildProgram("indirect_1mib", 9000, false));
    return 0;
}
