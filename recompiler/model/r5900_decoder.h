#pragma once

// Decoding of R5900 (Emotion Engine) instruction words into Instruction
// records: raw bit fields, classification flags, MMI and VU0 macro
// sub-classification and, on request, the disassembly text.

#include <cstdint>
#include <string>

#include "recompiler/model/guest_program.h"

struct RabbitizerInstruction;

namespace cindral {

class R5900Decoder {
public:
    // Decodes `word` as found at `address`. Never fails: an MMI function code
    // that is not known writes "Unknown MMI function: <hex>" to standard error
    // and the instruction is returned all the same.
    Instruction decodeInstruction(uint32_t address, uint32_t word, bool withDisassembly) const;

    // The instruction's disassembly text; when it was decoded without one,
    // `raw` is decoded again at `address` and the library's text returned.
    static std::string disassembleInstruction(const Instruction& instruction);
};

// The decoder library's text for one of its instruction objects; empty when
// the library reports no text.
std::string disassembleRabbitizerInstruction(const RabbitizerInstruction& instruction);

}  // namespace cindral
