// Any sequence of instruction words, decoded and emitted as one function (with
// a resume point, a configured jump table and handler-bound call sites), then
// registered in the function table: emission must never crash or misbehave.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/function_emitter.h"
#include "recompiler/codegen/function_table_emitter.h"
#include "recompiler/model/r5900_decoder.h"
#include "recompiler/model/recompiler_reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cindral;
    // Fewer than four bytes make no whole word, and an empty word list must not reach the reads of
    // words[0] and the modulo by words.size() below.
    if (size < 4) return 0;
    const uint32_t start = 0x100000;
    // Trailing bytes that do not fill a word are dropped: 10 input bytes give 2 words, and 8 bytes
    // are copied.
    std::vector<uint32_t> words(size / 4);
    std::memcpy(words.data(), data, words.size() * 4);

    std::vector<Symbol> symbols = {{"fuzz\\name\n", start, 0, true, false, true}};
    uint8_t table[64] = {};
    // The data section holds up to the first 64 input bytes, with the rest zero.
    std::memcpy(table, data, size < sizeof(table) ? size : sizeof(table));
    std::vector<Section> sections = {{".text", start, uint32_t(words.size() * 4), 0, true, false, false, true, data},
                                     {".data", 0x200000, sizeof(table), 0, false, true, false, false, table}};
    RecompilerReporter reporter;
    CodeGenerator generator(symbols, sections);
    generator.reporter = &reporter;
    generator.emitComments = (words[0] & 1) != 0;
    // The second target is start plus words[0] & 0xFFC, which is word-aligned but may lie past the
    // function's end; words[0] = 0x123 gives start + 0x120.
    generator.setConfiguredJumpTables({{0x200000, 4, {{0, start + 8}, {1, start + (words[0] & 0xFFC)}}}});
    // The resume target always lies inside the function: with 10 words and words[0] = 23, the
    // index is 3, so the target is start + 12.
    generator.setResumeEntryTargets({{start, {start + 4 * uint32_t(words[0] % words.size())}}});
    generator.callSiteHandlerNames[start + 4] = "FlushCache";
    generator.callSiteHandlerNames[start + 8] = "_memcpy";

    const R5900Decoder decoder;
    std::vector<Instruction> instructions;
    for (size_t i = 0; i < words.size(); ++i) {
        Instruction instruction = decoder.decodeInstruction(start + 4 * uint32_t(i), words[i], false);
        // Bit 6 of each word sets the MMIO flag regardless of how the word decoded.
        instruction.isMMIO = (words[i] & 0x40) != 0;
        instructions.push_back(instruction);
    }
    Function function{"fuzz\\name\n", start, start + 4 * uint32_t(words.size()), true, false, false};
    try {
        const std::string text = FunctionEmitter(generator).emit(function, instructions, true);
        if (text.empty()) __builtin_trap();
        // The override is set after the function is emitted, so only the table emission sees it.
        generator.functionNameOverrides[start] = "fuzz_fn";
        FunctionTableEmitter(generator).emit({function});
    } catch (const std::exception&) {
        // Reported failures are a valid outcome; crashes are not.
    }
    return 0;
}
