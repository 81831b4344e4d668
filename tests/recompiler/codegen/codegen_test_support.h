#pragma once

// Helpers of the code-generation tests: instruction encoders, decoding through
// the project's decoder, and compiling generated C++ against the test-only
// stand-in of the game runtime.

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "recompiler/model/guest_program.h"

namespace codegen_test {

// Encoders of R5900 instruction words.
inline uint32_t rType(uint32_t function, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | function;
}
inline uint32_t iType(uint32_t opcode, uint32_t rs, uint32_t rt, uint32_t immediate) {
    return (opcode << 26) | (rs << 21) | (rt << 16) | (immediate & 0xFFFF);
}
inline uint32_t jType(uint32_t opcode, uint32_t target) { return (opcode << 26) | (target & 0x3FFFFFF); }
inline uint32_t regimm(uint32_t rt, uint32_t rs, uint32_t offset) { return iType(1, rs, rt, offset); }
inline uint32_t cop(uint32_t opcode, uint32_t format, uint32_t rt, uint32_t rd, uint32_t sa,
                    uint32_t function) {
    return (opcode << 26) | (format << 21) | (rt << 16) | (rd << 11) | (sa << 6) | function;
}

// Decodes `word` at `address` with the project's decoder.
cindral::Instruction decode(uint32_t address, uint32_t word);
// Decodes consecutive words starting at `address`.
std::vector<cindral::Instruction> decodeAll(uint32_t address, const std::vector<uint32_t>& words);

// Directory holding the stand-in runtime headers.
std::string standinDirectory();
// A fresh scratch directory under the build tree.
std::string scratchDirectory(const std::string& name);

struct CompileResult {
    bool ok = false;
    std::string diagnostics;
};

// Compiles `source` (written to `directory`/`stem`.cpp) with the host g++
// against the stand-in runtime; `output` empty means syntax and semantics only
// (-c), otherwise the named shared object is linked.
CompileResult compileGenerated(const std::string& directory, const std::string& stem,
                               const std::string& source, const std::string& output = {},
                               const std::string& extraFlags = {});

inline bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Reads a whole file; throws when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace codegen_test

namespace codegen_test {

struct RunResult {
    bool compiled = false;
    int exitCode = -1;
    std::string diagnostics;
    std::string output;
};

// Compiles `source` (which defines main) into an executable against the
// stand-in runtime and runs it, capturing standard output.
RunResult compileAndRun(const std::string& directory, const std::string& stem,
                        const std::string& source, const std::string& extraFlags = {},
                        const std::string& argument = {});

// The prologue every generated test program starts with.
std::string programPrologue();

// Reads the result lines of a test program: each line "<tag> <index> ..." with
// an index below `count` is handed to `parse` with the stream positioned after
// the index and set to hexadecimal. Returns how many lines `parse` accepted.
size_t parseTaggedLines(const std::string& output, const std::string& tag, size_t count,
                        const std::function<bool(size_t index, std::istream& in)>& parse);

}  // namespace codegen_test
