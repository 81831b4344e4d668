// Any MMI (opcode 28) or COP2 (opcode 18) word translates to text without
// crashing: each four input bytes form one word whose opcode is forced to
// one of the two.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/instruction_translator.h"
#include "recompiler/model/r5900_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<cindral::Symbol> symbols;
    static const std::vector<cindral::Section> sections;
    cindral::CodeGenerator generator(symbols, sections);
    cindral::R5900Decoder decoder;
    for (size_t offset = 0; offset + 4 <= size && offset < 4096; offset += 4) {
        uint32_t word = 0;
        std::memcpy(&word, data + offset, 4);
        const uint32_t opcode = (word & 0x80000000u) ? 28u : 18u;
        word = (word & 0x03FFFFFFu) | (opcode << 26);
        const cindral::Instruction instruction = decoder.decodeInstruction(0x100000 + uint32_t(offset), word, false);
        const std::string text = cindral::InstructionTranslator(&generator).translate(instruction, {});
        if (text.empty()) __builtin_trap();
    }
    return 0;
}
