/*
 * A test VU machine that owns zeroed code and data buffers and drives the interpreter through
 * them. load places a program image in code memory and restarts at pc 0. step decodes the pair at
 * pc, ticks the clock until the pair can issue, then executes it. run repeats step within a cycle
 * budget, and drain ticks until no pipeline queue or XGKICK transfer remains.
 */
#include "vu_test_machine.h"

#include <cstring>
#include <stdexcept>

#include "runtime/gs/gs_frontend.h"

namespace vutest {

// A single function-local static, shared by every machine and every AttachedVu.
GS& unusedGs() {
    // executePair takes the GS by reference and never touches it.
    static GS gs;
    return gs;
}

VuMachine::VuMachine(VU1Interpreter::Unit unit, uint32_t codeBytes, uint32_t dataBytes)
    : vu(unit), code(codeBytes, 0), data(dataBytes, 0) {
    vu.resetScheduler();
    // The interpreter keeps this raw pointer, so the data vector must not be resized while the
    // machine is in use.
    vu.dataMemory = data.data();
    vu.dataSize = dataBytes;
}

void VuMachine::load(const VuProgram& program) {
    code = program.image(static_cast<uint32_t>(code.size()));
    start(0);
}

void VuMachine::start(uint32_t pc) {
    VU1State& s = vu.state;
    s.pc = pc;
    s.eBitSeen = s.stopAfterDelaySlot = s.dHalt = s.tHalt = 0;
}

void VuMachine::tick() {
    ++vu.cycle;
    vu.state.cycleMirror = vu.cycle;
    // Commits are attempted only once the earliest scheduled commit cycle has been reached.
    if (vu.cycle >= vu.nextCommitCycle) vu.commitReadyPipelines();
    if (vu.xgkickActive) vu.progressXgkick(1);
}

bool VuMachine::step() {
    const auto pair = vu.decodeInstructionPair(code.data(), vu.state.pc);
    // The limit counts from the cycle at entry, so one pair may wait at most 100,000 cycles before
    // step throws.
    const uint64_t limit = vu.cycle + 100000;
    // The ready cycle is recomputed after each run of ticks, because commits made while ticking
    // can move it.
    for (uint64_t ready; (ready = vu.calculatePairReadyCycle(pair)) > vu.cycle;) {
        if (ready > limit) throw std::runtime_error("a stall did not resolve");
        while (vu.cycle < ready) tick();
    }
    return vu.executePair(pair, data.data(), static_cast<uint32_t>(data.size()), unusedGs(), nullptr,
                          static_cast<uint32_t>(code.size()));
}

bool VuMachine::run(uint64_t budget) {
    const uint64_t limit = vu.cycle + budget;
    // The budget is checked only between pairs, so the final pair may finish after the limit.
    while (vu.cycle < limit)
        if (step()) return true;
    return false;
}

bool VuMachine::idle() const {
    return vu.flagCount == 0 && !vu.fdivPending.busy && vu.efuPendingCount == 0 && vu.storeCount == 0 &&
           vu.vfWriteCount == 0 && vu.viWriteCount == 0 && vu.accWriteCount == 0 && !vu.xgkickActive;
}

bool VuMachine::drain(uint64_t budget) {
    const uint64_t limit = vu.cycle + budget;
    while (!idle()) {
        if (vu.cycle >= limit) return false;
        tick();
    }
    return true;
}

uint32_t VuMachine::vfBits(unsigned reg, unsigned lane) const {
    uint32_t bits;
    // memcpy reads the float's bit pattern without breaking aliasing rules.
    std::memcpy(&bits, &vu.state.vf[reg][lane], 4);
    return bits;
}

void VuMachine::setVf(unsigned reg, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    std::memcpy(vu.state.vf[reg], v, 16);
}

void VuMachine::setVfBits(unsigned reg, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    const uint32_t v[4] = {x, y, z, w};
    std::memcpy(vu.state.vf[reg], v, 16);
}

uint32_t VuMachine::dataWord(uint32_t byteOffset) const {
    uint32_t v;
    std::memcpy(&v, data.data() + byteOffset, 4);
    return v;
}

void VuMachine::setDataWord(uint32_t byteOffset, uint32_t value) { std::memcpy(data.data() + byteOffset, &value, 4); }

}  // namespace vutest
