#pragma once

// Helpers of the velloc tests: code images from assembled microcode, small
// ELF files with VU1 overlay tables, and runs of the whole tool in a child
// process with its standard error captured.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_test_encoder.h"

namespace vellocTest {

// 16 KiB of NOP/NOP pairs (a zero upper word would be a flag-writing ADDx).
std::vector<uint8_t> nopImage();

// The program's pairs laid over a NOP image from address 0.
std::vector<uint8_t> imageOf(const vutest::VuProgram& program);

// Writes the words of one pair at `pc`.
void putPair(std::vector<uint8_t>& image, uint32_t pc, uint32_t lower, uint32_t upper);

// One section of a test ELF.
struct ElfSection {
    std::string name;
    uint32_t addr = 0;
    std::vector<uint8_t> bytes;
};

// A 32-bit little-endian ELF: header, the sections' bytes, a name table, then
// the section headers (index 0 is the null section, the name table last).
std::vector<uint8_t> buildElf(const std::vector<ElfSection>& sections);

// The bytes of an overlay table with the given (load address, VU address) rows.
std::vector<uint8_t> overlayTable(const std::vector<std::pair<uint32_t, uint32_t>>& rows);

// A fresh directory under the build tree for one test.
std::string scratchDir(const std::string& name);

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);

struct ToolRun {
    int status = -1;      // exit status, or -1 when the child did not exit normally
    std::string err;      // everything written to standard error
    std::string out;      // everything written to standard output
    long maxRssKb = 0;    // the child's peak resident set size
};

// Runs dravo_vu1_recomp_main in a child process with the given arguments;
// `flagsEnv` sets DRAVO_VU1_RECOMP_FLAGS (unset when empty optional).
ToolRun runTool(const std::vector<std::string>& args, const std::optional<std::string>& flagsEnv = std::nullopt);

// A plain base interpreter (zero registers, VF0.w = 1).
VU1Interpreter baseInterpreter();

} // namespace vellocTest
