#pragma once

// Runs generated code in the stand-in runtime: each case is a piece of
// generated C++ (statements, or a call into generated functions) executed on
// an initial machine state; the final states come back for comparison.

#include <cstdint>
#include <string>
#include <vector>

namespace codegen_test {

struct MachineState {
    uint64_t gpr[32][2] = {};
    uint64_t hi = 0, lo = 0, hi1 = 0, lo1 = 0;
    uint32_t sa = 0, fcr31 = 0, facc = 0, pc = 0;
    uint32_t f[32] = {};
    uint32_t memoryBase = 0x10000;  // a window of guest memory set up and read back
    std::vector<uint8_t> memory;
    int exceptions = 0, traps = 0, dispatches = 0;
    uint32_t lastDispatchTarget = 0;
};

class StandinExecutor {
public:
    // `definitions` are emitted ahead of the cases (generated functions).
    void addDefinitions(const std::string& text) { definitions_ += text; }
    // `body` runs with rdram, ctx and runtime in scope; returns the case index.
    size_t addCase(const std::string& body, const MachineState& initial);

    // Compiles and runs every case; false (with `diagnostics`) when the program
    // does not build or run.
    bool run(const std::string& name, const std::string& extraFlags = {});

    std::vector<MachineState> results;
    std::string diagnostics;
    std::string output;

private:
    std::string definitions_;
    std::vector<std::string> bodies_;
    std::vector<MachineState> initial_;
};

// Straight-line code of `words` (no branches) at `address`, translated one by
// one without address hints.
std::string straightLineBody(uint32_t address, const std::vector<uint32_t>& words);

}  // namespace codegen_test
