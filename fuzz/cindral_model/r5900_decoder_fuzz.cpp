// Decodes every word of the input, with and without disassembly text, and
// checks that the two decodings agree and that the text can be rebuilt from
// the raw word.

#include <cstddef>
#include <cstdint>

#include "decoder_fuzz_support.h"
#include "recompiler/model/r5900_decoder.h"

using cindral::fuzz::check;
using cindral::fuzz::wordAt;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cindral::fuzz::silenceStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const cindral::R5900Decoder decoder;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t word = wordAt(data + i);
        const uint32_t address = 0x100000u + static_cast<uint32_t>(i);
        const cindral::Instruction full = decoder.decodeInstruction(address, word, true);
        const cindral::Instruction lean = decoder.decodeInstruction(address, word, false);
        check(full.raw == word && lean.raw == word);
        check(lean.disassembly.empty());
        check(cindral::R5900Decoder::disassembleInstruction(lean) == full.disassembly);
        check(full.isBranch == lean.isBranch && full.isJump == lean.isJump && full.isLoad == lean.isLoad &&
              full.isStore == lean.isStore && full.modifiesGPR == lean.modifiesGPR &&
              full.modifiesControl == lean.modifiesControl && full.vectorField == lean.vectorField);
        check(full.vectorField <= 15 && full.fsf <= 3 && full.ftf <= 3);
        check(full.isVector == full.isVU);
    }
    return 0;
}
