/*
 * Produces the C++ text of one recompiled guest function. emit runs control-flow analysis and adds
 * every resume entry to the label set. BodyWriter then walks the instructions. Each label becomes
 * a C++ label and clears the constant tracker. Each plain instruction becomes a ctx->pc store plus
 * its translation. Each instruction with a delay slot is handed, together with its slot, to
 * CodeGenerator::handleBranchDelaySlots. During the walk, BodyWriter fuses four-store GIF DMA kick
 * sequences into one runtime call and collects the capture variables they need. The body is
 * written first and the capture declarations are placed before it afterwards, because their names
 * are only known once the walk ends.
 */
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

// Prepended only when emit is called with withIncludes; otherwise the text starts at the
// function's comment header.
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
    // Without a reporter nothing is recorded; the caller rethrows the error either way, so the
    // failure still stops emission.
    if (generator.reporter == nullptr) return;
    generator.reporter->addEvent(
        RecompilerReporter::Severity::Error, "codegen",
        fillTemplate("translation failed: {} raw=0x{:x}", error.what(), instruction.raw),
        function.name, instruction.address, true);
}

// The analysis of the function with every entry point (the analysis's resume
// targets and the driver's) added to its labels; returns the sorted entries.
std::vector<uint32_t> addEntryPoints(const CodeGenerator& generator, const Function& function,
                                     ControlFlowAnalysisResult& analysis) {
    std::vector<uint32_t> entries(analysis.resumeTargets.begin(), analysis.resumeTargets.end());
    if (auto it = generator.resumeEntryTargets.find(function.start);
        it != generator.resumeEntryTargets.end())
        entries.insert(entries.end(), it->second.begin(), it->second.end());
    // Sorting and removing duplicates leaves one case per address in the entry switch, since a C++
    // switch with two identical case labels would not compile. Example: resume targets {0x200,
    // 0x180} and driver targets {0x200} give {0x180, 0x200}.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    // Each entry must also be a label, or the switch's goto label_X would name a label that
    // writeAll never writes.
    for (uint32_t entry : entries) analysis.labelTargets.insert(entry);
    return entries;
}

std::string functionHead(const Function& function, const std::string& name) {
    // The guest name goes through commentSafeName so it cannot end or continue this line comment.
    std::string head = "// Function: " + commentSafeName(function.name) + "\n";
    head += fillTemplate("// Address: 0x{:x} - 0x{:x}\n", function.start, function.end);
    head += "void " + name +
            "(uint8_t* __restrict rdram, R5900Context* __restrict ctx, PS2Runtime *runtime) {\n";
    head += "#ifdef PS2_FUNCTION_LOG_TRACKER\n";
    head += "    PS_LOG_ENTRY(\"" + name + "\");\n";
    head += "#endif\n\n";
    return head;
}

// Emits a dispatch on ctx->pc that jumps to an entry's label; for example, entry 0x180 gives case
// 0x180u: goto label_180;. Any other pc falls through to the top of the body, and no entries means
// no switch at all.
std::string entrySwitch(const std::vector<uint32_t>& entries) {
    if (entries.empty()) return {};
    std::string text = "    switch (ctx->pc) {\n";
    for (uint32_t entry : entries)
        text += fillTemplate("        case 0x{:x}u: goto label_{:x};\n", entry, entry);
    text += "        default: break;\n";
    text += "    }\n\n";
    return text;
}

// Capture variables of fused GIF DMA kicks, declared at the top of the
// function so that the entry switch and the gotos never jump past an
// initialisation.
std::string captureDeclarations(std::vector<std::string> names) {
    // Duplicates are removed because declaring the same variable twice in one scope would not
    // compile.
    if (names.empty()) return {};
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string text;
    for (const std::string& name : names) text += "    " + gifDmaCaptureDeclaration(name) + "\n";
    return text + "\n";
}

// The walk over one function's instructions, with the constant tracker and the
// active GIF DMA kick plan.
struct BodyWriter {
    BodyWriter(CodeGenerator& generator, const Function& function,
               const std::vector<Instruction>& instructions, const ControlFlowAnalysisResult& analysis)
        : generator(generator), function(function), instructions(instructions), analysis(analysis) {}

    CodeGenerator& generator;
    const Function& function;
    const std::vector<Instruction>& instructions;
    const ControlFlowAnalysisResult& analysis;
    InstructionTranslator translator{&generator};
    // Registers whose values are known constants. It is cleared at every label and after every
    // branch, and it is used to give memory accesses a constant address.
    ConstantRegisterState state;
    GifDmaKickPlan plan;
    // While true, the stores listed in plan are not translated; it becomes false once the kick
    // call has been written.
    bool planActive = false;
    // Filled during the walk; emit turns it into declarations at the top of the function.
    std::vector<std::string> captureNames;
    std::string body;

    bool isLabel(uint32_t address) const { return analysis.labelTargets.count(address) != 0; }

    void writeCommentLine(const Instruction& instruction) {
        body += fillTemplate("    // 0x{:x}: 0x{:x}", instruction.address, instruction.raw);
        const std::string disassembly = R5900Decoder::disassembleInstruction(instruction);
        if (!disassembly.empty()) body += "  " + disassembly;
        body += "\n";
    }

    // The slot of a planned store at index i, or 4.
    size_t plannedStoreSlot(size_t i) const {
        if (!planActive || (plan.kickInDelaySlot && i == plan.kickIndex)) return 4;
        for (size_t slot = 0; slot < 4; ++slot)
            if (plan.storeIndex[slot] == i) return slot;
        return 4;
    }

    // A fusion attempt starts at each instruction while no plan is active, so the look-ahead
    // begins at the instruction being written.
    void writeStraightInstruction(size_t i) {
        const Instruction& instruction = instructions[i];
        if (!planActive) {
            plan = tryBuildGifDmaKickPlan(instructions, i, state, analysis.labelTargets);
            planActive = plan.valid;
            if (planActive)
                for (size_t slot = 0; slot < 4; ++slot)
                    if (plan.needsCapture[slot]) captureNames.push_back(plan.argument[slot]);
        }
        // A fused store writes no memory. A known value needs nothing, while an unknown one is
        // copied into its capture variable here, where the register still holds it.
        if (const size_t slot = plannedStoreSlot(i); slot < 4) {
            // A store of the kick: its value is captured, the kick replaces the last one.
            const std::string assignment = gifDmaCaptureAssignment(plan, slot);
            if (!assignment.empty()) body += "    " + assignment + "\n";
            if (i == plan.kickIndex) {
                body += fillTemplate("    ctx->pc = 0x{:x}u;\n", instruction.address);
                body += "    " + gifDmaKickCall(plan) + "\n";
                planActive = false;
            }
        } else {
            body += fillTemplate("    ctx->pc = 0x{:x}u;\n", instruction.address);
            // The hint from the tracker lets the translator write a literal address when base plus
            // offset is known.
            body += "    " + translator.translate(instruction, memoryHintFor(instruction, state));
            if (instruction.isMMIO) body += fillTemplate(" // MMIO: 0x{:x}", instruction.mmioAddress);
            body += "\n";
        }
        // Runs for fused stores too, keeping this tracker in step with the copy that
        // tryBuildGifDmaKickPlan advanced over the same instructions.
        updateConstantRegisters(instruction, state);
    }

    // Returns true when the next instruction was consumed as the delay slot.
    bool writeBranch(size_t i) {
        const Instruction& branch = instructions[i];
        // The delay slot is real only if the next instruction sits at the next word; otherwise
        // handleBranchDelaySlots receives a default Instruction carrying only the address
        // branch+4.
        const bool realSlot =
            i + 1 < instructions.size() && instructions[i + 1].address == branch.address + 4;
        Instruction synthetic;
        synthetic.address = branch.address + 4;
        const Instruction& delaySlot = realSlot ? instructions[i + 1] : synthetic;
        // A label on the delay slot is written ahead of the whole branch block, since writeAll
        // never visits the slot on its own.
        if (realSlot && isLabel(delaySlot.address))
            body += fillTemplate("label_{:x}:\n", delaySlot.address);
        // Only the `jr $ra` recorded in the plan, whose delay slot is the kick, gets the override
        // text in place of the slot's normal translation.
        if (planActive && realSlot && i == plan.branchIndex && plan.kickInDelaySlot) {
            body += generator.handleBranchDelaySlots(
                branch, delaySlot, function, analysis,
                gifDmaDelaySlotOverride(delaySlot, plan, generator.emitComments));
            planActive = false;
        } else {
            body += generator.handleBranchDelaySlots(branch, delaySlot, function, analysis);
        }
        // Clearing here means no memory hint after a branch relies on values set before it.
        state.reset();
        return realSlot;
    }

    void writeAll() {
        // Records whether the last instruction handled was a branch, because a function ending in
        // straight-line code needs a final pc store.
        bool lastHadDelaySlot = false;
        for (size_t i = 0; i < instructions.size(); ++i) {
            const Instruction& instruction = instructions[i];
            try {
                if (isLabel(instruction.address)) {
                    state.reset();
                    body += fillTemplate("label_{:x}:\n", instruction.address);
                }
                if (generator.emitComments) writeCommentLine(instruction);
                lastHadDelaySlot = instruction.hasDelaySlot;
                if (!lastHadDelaySlot)
                    writeStraightInstruction(i);
                else if (writeBranch(i))
                    ++i;
            } catch (const std::exception& error) {
                // The failure is reported with the function name and the failing instruction's
                // address, then rethrown unchanged, so emit returns no text.
                reportFailure(generator, function, instruction, error);
                throw;
            }
        }
        // Falling off the end sets pc to function.end; with no instructions, only the start pc
        // store written by emit remains.
        if (!instructions.empty() && !lastHadDelaySlot)
            body += fillTemplate("    ctx->pc = 0x{:x}u;\n", function.end);
        body += "}\n";
    }
};

}  // namespace

// Each byte is compared as unsigned, so bytes 0x80 and above, such as UTF-8 sequences, are kept.
// Example: a name ending in a backslash becomes one ending in '?', because a trailing backslash
// would join the next generated line to the comment.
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
    // Set first so it is in place for every generator call made while this function is analysed
    // and translated.
    generator.currentFunctionName = function.name;

    ControlFlowAnalyzer analyzer;
    analyzer.sections = generator.sections;
    analyzer.jumpTables = &generator.configuredJumpTables;
    analyzer.reporter = generator.reporter;
    ControlFlowAnalysisResult analysis = analyzer.analyze(function, instructions, nullptr);
    const std::vector<uint32_t> entries = addEntryPoints(generator, function, analysis);

    std::string name = generator.getFunctionName(function.start);
    // Fallback name built from the start address; for example, start 0x100000 gives
    // Errorfunc_100000.
    if (name.empty()) name = fillTemplate("Errorfunc_{:x}", function.start);

    BodyWriter writer(generator, function, instructions, analysis);
    // The entry switch comes before the start pc store, so a resumed entry jumps past it with
    // ctx->pc unchanged, while the default case falls through and sets pc to the start.
    writer.body = entrySwitch(entries) + fillTemplate("    ctx->pc = 0x{:x}u;\n\n", function.start);
    writer.writeAll();

    std::string text = withIncludes ? std::string(kIncludeBlock) : std::string();
    // Assembly order: optional includes, header and signature, capture declarations, then the body
    // with its closing brace.
    return text + functionHead(function, name) + captureDeclarations(std::move(writer.captureNames)) +
           writer.body;
}

}  // namespace cindral
