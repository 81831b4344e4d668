#pragma once
// Internal interface of the pair executor: the upper and lower steps that
// VU1Interpreter::executePair runs, the decoded fields of a lower word, and
// the lower operation handlers, which live in one file per group (integer,
// move, load/store and branch; FDIV and EFU; flags, XGKICK, XTOP and R).

#include <cstdint>
#include <cstring>

#include "runtime/vu/vu1_instruction_table.h"
#include "runtime/vu/vu1_interpreter.h"

namespace vu1 {

// Fields of a lower instruction word.
struct LowerFields {
    uint32_t word;
    uint8_t dest;   // bits 24..21: x = 8, y = 4, z = 2, w = 1
    uint8_t ft;     // bits 20..16
    uint8_t fs;     // bits 15..11
    uint8_t it;     // bits 19..16
    uint8_t is;     // bits 14..11
    uint8_t id;     // bits 9..6
    uint8_t fsf;    // bits 22..21
    uint8_t ftf;    // bits 24..23
    int32_t imm5;   // bits 10..6, signed
    int32_t imm11;  // bits 10..0, signed
    uint32_t imm12; // bit 21, then bits 10..0
    uint32_t imm15; // bits 24..21, then bits 10..0
    uint32_t imm24; // bits 23..0
};

LowerFields decodeLowerFields(uint32_t word);

// Data memory a lower instruction loads from, and the size by which load and
// store addresses wrap (the arguments of executePair).
struct LowerMemory {
    const uint8_t* data;
    uint32_t size;
};

// The upper step: executes the upper word on the register file as it stands
// (results written straight into VF or ACC; flags into the flag ring).
void executeUpper(VU1Interpreter& vu, uint32_t upperWord);

// The lower step: executes one lower word (not the NOP word, not 0).
void executeLower(VU1Interpreter& vu, uint32_t lowerWord, const LowerMemory& memory);

using LowerHandler = void (*)(VU1Interpreter& vu, const LowerFields& f, const LowerMemory& memory);

// Handlers of the lower groups, one per operation family.
// Integer, move, load/store and branch (vu1_lower_ops.cpp).
LowerHandler integerMoveMemoryBranchHandler(LowerOp op);
// FDIV, EFU and MFP (vu1_fdiv_efu.cpp).
LowerHandler fdivEfuHandler(LowerOp op);
// Flags, XGKICK, XTOP/XITOP and the random-number register (vu1_flag_ops.cpp).
LowerHandler flagXgkickRandomHandler(LowerOp op);

// Writes the lanes named by `mask` (x = 8 ... w = 1) of vf[reg] from raw bits.
inline void writeVfLanes(VU1Interpreter& vu, uint8_t reg, uint8_t mask, const uint32_t bits[4]) {
    for (unsigned lane = 0; lane < 4; ++lane)
        if (mask & (8u >> lane)) std::memcpy(&vu.state.vf[reg][lane], &bits[lane], 4);
}

// A VI register slot (all 32 bits) and a VI result written into the register
// file; writes to VI0 are dropped.
inline uint32_t viSlot(const VU1Interpreter& vu, uint8_t index) { return static_cast<uint32_t>(vu.state.vi[index & 15]); }
inline void setVi(VU1Interpreter& vu, uint8_t index, uint32_t value) {
    if ((index & 15) != 0) vu.state.vi[index & 15] = static_cast<int32_t>(value);
}

// Raw bits of one VF lane.
inline uint32_t vfLaneBits(const VU1Interpreter& vu, uint8_t reg, unsigned lane) {
    uint32_t bits;
    std::memcpy(&bits, &vu.state.vf[reg][lane & 3], 4);
    return bits;
}

}  // namespace vu1
