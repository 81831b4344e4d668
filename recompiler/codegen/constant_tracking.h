#pragma once

// Emission-time tracking of general-purpose registers that hold known 32-bit
// constants, and the known-address hint handed to the memory translators.

#include <cstdint>

#include "recompiler/model/guest_program.h"

namespace cindral {

struct ConstantRegisterState {
    bool known[32] = {true};   // register 0 is always known to be 0
    uint32_t value[32] = {};

    void reset() { *this = ConstantRegisterState{}; }
};

struct MemoryAccessHint {
    bool hasConstantAddress = false;
    uint32_t address = 0;
};

// True for the aligned loads and stores whose address may be known at
// generation time (LQ, SQ, LB, LH, LW, LBU, LHU, LWU, SB, SH, SW, LWC1, LQC2,
// LD, SWC1, SQC2, SD).
bool isHintableMemoryAccess(const Instruction& instruction);

// The hint for one instruction given the state before it executes.
MemoryAccessHint memoryHintFor(const Instruction& instruction, const ConstantRegisterState& state);

// Applies the effect of one instruction to the tracked constants.
void updateConstantRegisters(const Instruction& instruction, ConstantRegisterState& state);

}  // namespace cindral
