/*
 * Tracks, for each general register, whether its value is known at translation time.
 * updateConstantRegisters advances a ConstantRegisterState over each instruction in order.
 * memoryHintFor reads that state to predict the address of the listed memory opcodes as base
 * register plus signed offset. define and forget never touch register 0 or numbers above 31.
 */
#include "recompiler/codegen/constant_tracking.h"

namespace cindral {

namespace {

void define(ConstantRegisterState& state, uint32_t reg, uint32_t value) {
    if (reg == 0 || reg > 31) return;
    state.known[reg] = true;
    state.value[reg] = value;
}

void forget(ConstantRegisterState& state, uint32_t reg) {
    if (reg == 0 || reg > 31) return;
    state.known[reg] = false;
    state.value[reg] = 0;
}

bool isKnown(const ConstantRegisterState& state, uint32_t reg) { return reg < 32 && state.known[reg]; }

}  // namespace

bool isHintableMemoryAccess(const Instruction& instruction) {
    switch (instruction.opcode) {
        case 30: case 31: case 32: case 33: case 35: case 36: case 37: case 39: case 40:
        case 41: case 43: case 49: case 54: case 55: case 57: case 62: case 63:
            return true;
        default:
            return false;
    }
}

MemoryAccessHint memoryHintFor(const Instruction& instruction, const ConstantRegisterState& state) {
    // No hint is given unless the opcode is listed and the base register rs is known; the sum
    // wraps at 32 bits, so value 0x1000 with offset -16 gives 0xFF0.
    if (!isHintableMemoryAccess(instruction) || !isKnown(state, instruction.rs)) return {};
    return {true, state.value[instruction.rs] + instruction.simmediate};
}

void updateConstantRegisters(const Instruction& instruction, ConstantRegisterState& state) {
    const uint32_t rs = instruction.rs;
    const uint32_t rt = instruction.rt;
    const uint32_t rd = instruction.rd;
    // Immediate forms: rt becomes f(value[rs]) when rs is known.
    auto immediateForm = [&](uint32_t result) {
        if (isKnown(state, rs)) define(state, rt, result);
        else forget(state, rt);
    };
    switch (instruction.opcode) {
        // Opcode 15 needs no known source: rt becomes the immediate shifted up 16, so 0x1234 gives
        // 0x12340000.
        case 15: define(state, rt, instruction.immediate << 16); return;
        // Masking rs keeps the read in bounds; the value is used only when rs is known.
        case 13: immediateForm(state.value[rs & 31] | instruction.immediate); return;
        case 14: immediateForm(state.value[rs & 31] ^ instruction.immediate); return;
        case 12: immediateForm(state.value[rs & 31] & instruction.immediate); return;
        case 9: immediateForm(state.value[rs & 31] + instruction.simmediate); return;
        case 26: case 27: case 30: case 32: case 33: case 34: case 35: case 36: case 37:
        case 38: case 39: case 48: case 55: case 56:
            forget(state, rt);
            return;
        case 0:
            if (instruction.function == 33 || instruction.function == 45 || instruction.function == 37) {
                if (isKnown(state, rs) && isKnown(state, rt)) {
                    const uint32_t a = state.value[rs];
                    const uint32_t b = state.value[rt];
                    define(state, rd, instruction.function == 37 ? (a | b) : a + b);
                } else {
                    forget(state, rd);
                }
                return;
            }
            break;
        default: break;
    }
    // Any other instruction that writes a register or control state clears all knowledge,
    // including opcode 0 function codes other than the three handled above.
    if (instruction.modifiesGPR || instruction.modifiesControl) state.reset();
}

}  // namespace cindral
