#pragma once

// The one entry for translating a non-branch instruction into C++ text: hands
// SPECIAL, REGIMM, COP0, COP1, MMI and COP2 to their translators and prints the
// main-opcode instructions (immediate arithmetic, loads and stores) itself.

#include <string>

#include "recompiler/codegen/constant_tracking.h"
#include "recompiler/model/guest_program.h"

namespace cindral {

class CodeGenerator;

class InstructionTranslator {
public:
    explicit InstructionTranslator(CodeGenerator* generator) : generator(generator) {}

    std::string translate(const Instruction& instruction, const MemoryAccessHint& hint);

    // An expression whose value is the `bits`-wide memory value at `address`.
    std::string translateMemoryRead(const Instruction& instruction, const MemoryAccessHint& hint,
                                    int bits, const std::string& address) const;
    // One store statement without its closing semicolon.
    std::string translateMemoryWrite(const Instruction& instruction, const MemoryAccessHint& hint,
                                     int bits, const std::string& address,
                                     const std::string& value) const;

    CodeGenerator* generator;
};

// True when a known guest address must go through the runtime's Load/Store
// calls (boot ROM, scratchpad, hardware and GS registers, and above 0xC0000000).
bool isRuntimeHandledAddress(uint32_t address);

}  // namespace cindral
