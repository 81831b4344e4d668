#include "recompiler/codegen/function_emitter.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/constant_tracking.h"
#include "recompiler/codegen/gif_dma_kick.h"
#include "recompiler/codegen/instruction_translator.h"
#include "recompiler/codegen/template_text.h"
#include "recompiler/model/control_flow_analyzer.h"
#include "recompiler/model/r5900_decoder.h"
#include "recompiler/model/recompiler_reporter.h"

namespace cindral {

namespace {

constexpr std::string_view kIncludeBlock =
    "#include <stdexcept>\n"
    "#include \"ps2_runtime_macros.h\"\n"
    "#include \"ps2_runtime.h\"\n"
    "#include <cindral_functions.h>\n"
    "#include <cindral_stubs.h>\n\n"
    "#include \"ps2_syscalls.h\"\n"
    "#include \"ps2_stubs.h\"\n\n"
    "#ifdef PS2_FUNCTION_LOG_TRACKER\n"
    "#include \"ps2_log.h\"\n"
    "#endif\n\n";

void reportFailure(CodeGenerator& generator, const Function& function,
                   const Instruction& instruction, const std::exception& error) {
    if (generator.reporter == nullptr) return;
    generator.reporter->addEvent(
        RecompilerReporter::Severity::Error, "codegen",
        fillTemplate("translation failed: {} raw=0x{:x}", error.what(), instruction.raw),
        function.name, instruction.address, true);
}

}  // namespace

std::string commentSafeName(const std::string& name) {
    std::string result = name;
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') c = '?';
    }
    return result;
}

std::string FunctionEmitter::emit(const Function& function,
                                  const std::vector<Instruction>& instructions, bool withIncludes) {
    generator.currentFunctionName = function.name;
    std::string head;
    if (withIncludes) head += kIncludeBlock;

    ControlFlowAnalyzer analyzer;
    analyzer.sections = generator.sections;
    analyzer.jumpTables = &generator.configuredJumpTables;
    analyzer.reporter = generator.reporter;
    ControlFlowAnalysisResult analysis = analyzer.analyze(function, instructions, nullptr);

    std::vector<uint32_t> entries(analysis.resumeTargets.begin(), analysis.resumeTargets.end());
    if (auto it = generator.resumeEntryTargets.find(function.start);
        it != generator.resumeEntryTargets.end())
        entries.insert(entries.end(), it->second.begin(), it->second.end());
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    for (uint32_t entry : entries) analysis.labelTargets.insert(entry);
    const std::unordered_set<uint32_t>& labels = analysis.labelTargets;

    ConstantRegisterState state;
    GifDmaKickPlan plan;
    bool planActive = false;

    head += "// Function: " + commentSafeName(function.name) + "\n";
    head += fillTemplate("// Address: 0x{:x} - 0x{:x}\n", function.start, function.end);
    std::string name = generator.getFunctionName(function.start);
    if (name.empty()) name = fillTemplate("Errorfunc_{:x}", function.start);
    head += "void " + name +
            "(uint8_t* __restrict rdram, R5900Context* __restrict ctx, PS2Runtime *runtime) {\n";
    head += "#ifdef PS2_FUNCTION_LOG_TRACKER\n";
    head += "    PS_LOG_ENTRY(\"" + name + "\");\n";
    head += "#endif\n\n";

    // Capture variables of fused GIF DMA kicks, declared at the top so that
    // the entry switch and the gotos never jump past an initialisation.
    std::vector<std::string> captureNames;
    auto noteCaptures = [&](const GifDmaKickPlan& active) {
        for (size_t slot = 0; slot < 4; ++slot)
            if (active.needsCapture[slot]) captureNames.push_back(active.argument[slot]);
    };

    std::string body;
    if (!entries.empty()) {
        body += "    switch (ctx->pc) {\n";
        for (uint32_t entry : entries)
            body += fillTemplate("        case 0x{:x}u: goto label_{:x};\n", entry, entry);
        body += "        default: break;\n";
        body += "    }\n\n";
    }
    body += fillTemplate("    ctx->pc = 0x{:x}u;\n\n", function.start);

    InstructionTranslator translator(&generator);
    const size_t count = instructions.size();
    bool lastHadDelaySlot = false;
    for (size_t i = 0; i < count; ++i) {
        const Instruction& instruction = instructions[i];
        try {
            if (labels.count(instruction.address)) {
                state.reset();
                body += fillTemplate("label_{:x}:\n", instruction.address);
            }
            if (generator.emitComments) {
                body += fillTemplate("    // 0x{:x}: 0x{:x}", instruction.address, instruction.raw);
                const std::string disassembly = R5900Decoder::disassembleInstruction(instruction);
                if (!disassembly.empty()) body += "  " + disassembly;
                body += "\n";
            }
            if (!instruction.hasDelaySlot) {
                lastHadDelaySlot = false;
                if (!planActive) {
                    plan = tryBuildGifDmaKickPlan(instructions, i, state, labels);
                    planActive = plan.valid;
                    if (planActive) noteCaptures(plan);
                }
                size_t storeSlot = 4;
                if (planActive)
                    for (size_t slot = 0; slot < 4; ++slot)
                        if (plan.storeIndex[slot] == i) storeSlot = slot;
                if (storeSlot < 4 && !(plan.kickInDelaySlot && i == plan.kickIndex)) {
                    const std::string assignment = gifDmaCaptureAssignment(plan, storeSlot);
                    if (!assignment.empty()) body += "    " + assignment + "\n";
                    if (i == plan.kickIndex) {
                        body += fillTemplate("    ctx->pc = 0x{:x}u;\n", instruction.address);
                        body += "    " + gifDmaKickCall(plan) + "\n";
                        planActive = false;
                    }
                    updateConstantRegisters(instruction, state);
                    continue;
                }
                body += fillTemplate("    ctx->pc = 0x{:x}u;\n", instruction.address);
                body += "    " + translator.translate(instruction, memoryHintFor(instruction, state));
                if (instruction.isMMIO) body += fillTemplate(" // MMIO: 0x{:x}", instruction.mmioAddress);
                body += "\n";
                updateConstantRegisters(instruction, state);
                continue;
            }

            lastHadDelaySlot = true;
            const bool realSlot = i + 1 < count && instructions[i + 1].address == instruction.address + 4;
            Instruction synthetic;
            synthetic.address = instruction.address + 4;
            const Instruction& delaySlot = realSlot ? instructions[i + 1] : synthetic;
            if (realSlot && labels.count(delaySlot.address))
                body += fillTemplate("label_{:x}:\n", delaySlot.address);
            if (planActive && realSlot && i == plan.branchIndex && plan.kickInDelaySlot) {
                body += generator.handleBranchDelaySlots(
                    instruction, delaySlot, function, analysis,
                    gifDmaDelaySlotOverride(delaySlot, plan, generator.emitComments));
                planActive = false;
            } else {
                body += generator.handleBranchDelaySlots(instruction, delaySlot, function, analysis);
            }
            state.reset();
            if (realSlot) ++i;
        } catch (const std::exception& error) {
            reportFailure(generator, function, instruction, error);
            throw;
        }
    }
    if (count > 0 && !lastHadDelaySlot) body += fillTemplate("    ctx->pc = 0x{:x}u;\n", function.end);
    body += "}\n";

    if (!captureNames.empty()) {
        std::sort(captureNames.begin(), captureNames.end());
        captureNames.erase(std::unique(captureNames.begin(), captureNames.end()), captureNames.end());
        for (const std::string& capture : captureNames)
            head += "    " + gifDmaCaptureDeclaration(capture) + "\n";
        head += "\n";
    }
    return head + body;
}

}  // namespace cindral
