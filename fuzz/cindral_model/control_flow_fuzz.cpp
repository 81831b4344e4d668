// Runs the control-flow analysis over a function decoded from the input,
// with the input as the bytes of a code and a data section (so jump tables
// read arbitrary words, also at section ends), a configured table and a
// function list taken from the input, and checks the result's invariants.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "decoder_fuzz_support.h"
#include "recompiler/model/control_flow_analyzer.h"
#include "recompiler/model/r5900_decoder.h"
#include "recompiler/model/recompiler_reporter.h"

using cindral::fuzz::check;
using cindral::fuzz::wordAt;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cindral::fuzz::silenceStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    // Header: code base, data base (both anywhere in the address space), a
    // configured table address and a layout byte.
    const uint32_t codeBase = wordAt(data) & ~3u;
    const uint32_t dataBase = wordAt(data + 4);
    const uint32_t configuredAddress = wordAt(data + 8);
    const uint8_t layout = data[12];
    const uint8_t* body = data + 16;
    const size_t bodySize = size - 16;

    std::vector<cindral::Section> sections(2);
    sections[0].name = ".text";
    sections[0].address = codeBase;
    sections[0].size = static_cast<uint32_t>(bodySize);
    sections[0].isCode = true;
    sections[0].data = bodySize ? body : nullptr;
    sections[1].name = (layout & 1) ? ".bss" : ".rodata";
    sections[1].address = dataBase;
    sections[1].size = static_cast<uint32_t>(bodySize);
    sections[1].isBSS = layout & 1;
    sections[1].data = (layout & 1) || !bodySize ? nullptr : body;

    const cindral::R5900Decoder decoder;
    std::vector<cindral::Instruction> instructions;
    for (size_t i = 0; i + 4 <= bodySize; i += 4) {
        instructions.push_back(decoder.decodeInstruction(codeBase + static_cast<uint32_t>(i), wordAt(body + i), false));
    }
    cindral::Function function;
    function.name = "fuzzed";
    function.start = codeBase;
    function.end = codeBase + static_cast<uint32_t>(instructions.size() * 4);
    function.isRecompiled = true;

    // Every fourth input word also names a target of the configured table.
    std::unordered_map<uint32_t, std::vector<uint32_t>> configured;
    for (size_t i = 0; i + 4 <= bodySize; i += 16) configured[configuredAddress].push_back(wordAt(body + i));

    // Functions carved out of the code section, some nested, some flagged.
    std::vector<cindral::Function> functions = {function};
    for (size_t i = 0; i + 8 <= bodySize && functions.size() < 16; i += 24) {
        cindral::Function f;
        f.start = codeBase + (wordAt(body + i) % (bodySize + 8));
        f.end = f.start + (wordAt(body + i + 4) % (bodySize + 8));
        f.name = (body[i] & 1) ? "entry_point" : "sub";
        f.isRecompiled = body[i] & 2;
        f.isStub = body[i] & 4;
        f.isSkipped = body[i] & 8;
        functions.push_back(f);
    }

    cindral::RecompilerReporter reporter;
    const cindral::ControlFlowAnalyzer analyzer{&sections, (layout & 2) ? &configured : nullptr,
                                                (layout & 4) ? &reporter : nullptr};
    for (const std::vector<cindral::Function>* list : {static_cast<const std::vector<cindral::Function>*>(nullptr),
                                                       static_cast<const std::vector<cindral::Function>*>(&functions)}) {
        const cindral::ControlFlowAnalysisResult result = analyzer.analyze(function, instructions, list);
        for (uint32_t a : result.resumeTargets) check(result.labelTargets.count(a) == 1);
        for (uint32_t a : result.fallbackTargets) check(result.labelTargets.count(a) == 1);
        for (const auto& [jump, targets] : result.jumpTableTargets) {
            check(!targets.empty());
            for (uint32_t t : targets) check(result.labelTargets.count(t) == 1);
        }
        for (uint32_t a : result.labelTargets) {
            check((a & 3) == 0);
            // A code section at the top of the address space wraps; its
            // instruction addresses are then not ordered.
            if (function.end >= function.start) check(a >= function.start && a < function.end);
        }
        if (!list) check(result.externalEntryTargets.empty());
    }
    return 0;
}
