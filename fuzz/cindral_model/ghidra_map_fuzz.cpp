// Fuzzes the Ghidra function map reader. An input whose first byte is even is
// the CSV text itself; otherwise each later byte picks a token, so that rows
// of names, numbers and separators arise quickly. The map is merged into the
// functions of a fixed seed program and the final list is built.
//
// Each run writes and parses a whole file, so the suite runs fewer of them.
// Runs in the test suite: 15000

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/cindral_model/seed_program.h"
#include "recompiler/input/elf_parser.h"

namespace {

const char* const kTokens[] = {
    ",",        "\n",         "\r\n",      "name",       "FUN_00100040", "sub_00100000", "LAB_x", "DAT_y",
    "main",     "0x100000",   "0x100040",  "0x100050",   "0x100060",     "0x1000ff",     "0",     "4",
    "1048576",  "04000100",   "0x200000",  "0x200004",   "0xffffffff",   "0x100000000",  "-1",    "abc",
    "0x",       "99999999999999999999999", " ", "",      "x",            ",,",           "\n\n",  "0x10zz",
};

std::string tokenText(const uint8_t* data, size_t size) {
    std::string text = "Name,Location,End,Size\n";
    for (size_t i = 1; i < size; ++i) text += kTokens[data[i] % (sizeof kTokens / sizeof kTokens[0])];
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Plain arrays: they must outlive the exit handler that removes the files.
    static char elfPath[64], csvPath[64];
    static const bool written = [] {
        std::snprintf(elfPath, sizeof elfPath, "/tmp/ghidra_map_fuzz_%d.elf", int(getpid()));
        std::snprintf(csvPath, sizeof csvPath, "/tmp/ghidra_map_fuzz_%d.csv", int(getpid()));
        std::atexit([] {
            std::remove(elfPath);
            std::remove(csvPath);
        });
        const std::vector<uint8_t> program = fuzzseed::seedProgram();
        std::FILE* out = std::fopen(elfPath, "wb");
        if (!out) return false;
        std::fwrite(program.data(), 1, program.size(), out);
        std::fclose(out);
        return true;
    }();
    if (!written) return 0;
    const std::string text = size > 0 && (data[0] & 1) ? tokenText(data, size)
                                                       : std::string(reinterpret_cast<const char*>(data), size);
    {
        std::FILE* out = std::fopen(csvPath, "wb");
        if (!out) return 0;
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    cindral::RecompilerReporter reporter;
    cindral::ElfParser parser(elfPath);
    parser.reporter = &reporter;
    if (!parser.parse()) __builtin_trap();
    parser.loadGhidraFunctionMap(csvPath);
    const std::vector<cindral::Function> functions = parser.extractFunctions();
    for (size_t i = 1; i < functions.size(); ++i)
        if (functions[i].start <= functions[i - 1].start || functions[i].end <= functions[i].start) __builtin_trap();
    return 0;
}
