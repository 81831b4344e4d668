#pragma once
// A small VU machine for tests: an interpreter with its own code and data
// memory, driven pair by pair with stall resolution, a cycle budget and a
// drain of every queue.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_test_encoder.h"

namespace vutest {

inline uint32_t U(std::string_view text) { return assembleUpper(text); }
inline uint32_t L(std::string_view text) { return assembleLower(text); }

// A GS front end to hand to executePair, which does not use it.
GS& unusedGs();

struct VuMachine {
    VU1Interpreter vu;
    std::vector<uint8_t> code;
    std::vector<uint8_t> data;

    VuMachine(VU1Interpreter::Unit unit, uint32_t codeBytes, uint32_t dataBytes);

    // Loads a program at address 0 (the rest zeroed) and starts it there.
    void load(const VuProgram& program);
    // Sets pc and clears the end and halt state, as a holder starting a program.
    void start(uint32_t pc);
    // Decodes the pair at pc, advances the clock to its issue cycle and runs it;
    // throws when the stall lasts beyond 100,000 cycles.
    bool step();
    // Loads and runs a program to its end and drains the queues; false on a
    // cycle-budget overrun.
    bool execute(const VuProgram& program) { load(program); return run() && drain(); }
    // Runs pairs until the program ends; false when `budget` cycles pass first.
    bool run(uint64_t budget = 100000);
    // Advances the clock one cycle (commit and transfer progress included).
    void tick();
    // Ticks until every queue and the transfer are idle; false after `budget` cycles.
    bool drain(uint64_t budget = 100000);
    bool idle() const;

    float vf(unsigned reg, unsigned lane) const { return vu.state.vf[reg][lane]; }
    uint32_t vfBits(unsigned reg, unsigned lane) const;
    void setVf(unsigned reg, float x, float y, float z, float w);
    void setVfBits(unsigned reg, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
    uint32_t dataWord(uint32_t byteOffset) const;
    void setDataWord(uint32_t byteOffset, uint32_t value);
};

}  // namespace vutest
