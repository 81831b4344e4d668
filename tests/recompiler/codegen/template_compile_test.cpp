// Every template the base translators and the branch emitter know, compiled
// with the host compiler against the stand-in runtime: a template that does
// not compile fails here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/control_flow_emitter.h"
#include "recompiler/codegen/instruction_translator.h"
#include "recompiler/model/control_flow_analyzer.h"

using namespace codegen_test;
using cindral::Instruction;

namespace {

// Collects translator templates into one function body, using a generator built over empty symbol
// and section tables. Keep symbols and sections declared above generator: members are constructed
// in declaration order, and generator's initializer reads them.
struct TemplateSet {
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    cindral::CodeGenerator generator{symbols, sections};
    std::string body;
    size_t statements = 0;

    // Decodes word at the fixed address 0x100000, then applies the MMIO flag and the hint. Each
    // translation goes inside its own braces, so local names that several templates declare, such
    // as tmp or bits, do not collide within the one function.
    void add(uint32_t word, cindral::MemoryAccessHint hint = {}, bool mmio = false) {
        Instruction instruction = decode(0x100000, word);
        instruction.isMMIO = mmio;
        body += "    {\n" + cindral::InstructionTranslator(&generator).translate(instruction, hint) +
                "\n    }\n";
        ++statements;
    }
};

// Every encoding class of the main-opcode, SPECIAL, REGIMM, COP0 and COP1 tables.
std::string allTranslatorTemplates(size_t& count) {
    TemplateSet set;
    for (uint32_t opcode = 0; opcode < 64; ++opcode) {
        // Opcodes 0, 1, 16, 17 and 18 select sub-tables rather than single instructions. The
        // SPECIAL, REGIMM, COP0 and COP1 tables are enumerated by the loops below.
        if (opcode == 0 || opcode == 1 || opcode == 16 || opcode == 17 || opcode == 18) continue;
        // Both rt 0 and rt 5 are tried because a write to $zero can take a different template.
        // Using rs 4 with immediate 0xFFF0 gives the memory forms a negative offset.
        for (uint32_t rt : {0u, 5u}) {
            const uint32_t word = iType(opcode, 4, rt, 0xFFF0);
            // Five variants per word: no hint, a known main-RAM address (fast path), a known
            // hardware-register address (runtime call), the MMIO flag alone, and the MMIO flag
            // with a main-RAM hint.
            set.add(word);
            set.add(word, {true, 0x00100000});
            set.add(word, {true, 0x10003000});
            set.add(word, {}, true);
            set.add(word, {true, 0x00100000}, true);
        }
    }
    for (uint32_t function = 0; function < 64; ++function) {
        // The three rows use rs 4, rt 5, rd 6 and sa 3; then rd 0, for writes to $zero; then all
        // fields zero.
        set.add(rType(function, 4, 5, 6, 3));
        set.add(rType(function, 4, 5, 0, 3));
        set.add(rType(function, 0, 0, 0, 0));
    }
    // Every REGIMM code, including the ones that are translated into throw statements, which must
    // compile as well.
    for (uint32_t rt = 0; rt < 32; ++rt) set.add(regimm(rt, 4, 0xFFFF));
    for (uint32_t rs = 0; rs < 32; ++rs)
        for (uint32_t rd = 0; rd < 32; ++rd) set.add(cop(16, rs, 2, rd, 0, 0));
    for (uint32_t code = 0; code < 64; ++code) set.add(cop(16, 16, 0, 0, 0, code));
    for (uint32_t rs = 0; rs < 32; ++rs)
        for (uint32_t fs = 0; fs < 32; ++fs) set.add(cop(17, rs, 2, fs, 1, 0));
    // Formats 16 and 20 with every function code, using ft 3, fs 2 and fd 1.
    for (uint32_t function = 0; function < 64; ++function) {
        set.add(cop(17, 16, 3, 2, 1, function));
        set.add(cop(17, 20, 3, 2, 1, function));
    }
    // The loops currently add 59·2·5 + 64·3 + 32 + 1024 + 64 + 1024 + 128 = 3054 statements.
    count = set.statements;
    return "void all_templates(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {\n" + set.body +
           "}\n";
}

// Branch blocks of every kind, each in a function of its own that defines the
// labels the block may jump to.
std::string allBranchTemplates(size_t& count) {
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    cindral::CodeGenerator generator{symbols, sections};
    // Maps 0x100100 to the empty function defined below, so that generated code referring to that
    // address by name has a declaration to compile against.
    generator.functionNameOverrides[0x100100] = "tail_target";
    generator.callSiteHandlerNames[0x100000] = "FlushCache";
    const uint32_t pc = 0x100000;
    std::vector<uint32_t> branches = {
        jType(2, 0x100100 >> 2), jType(3, 0x100100 >> 2), jType(2, 0x200000 >> 2), jType(3, 0x200000 >> 2),
        rType(8, 31, 0, 0), rType(8, 4, 0, 0), rType(9, 4, 0, 31), rType(9, 4, 0, 0),
        iType(4, 4, 5, 0xFFFF), iType(5, 4, 5, 4), iType(6, 4, 0, 4), iType(7, 4, 0, 4),
        iType(20, 4, 5, 4), iType(21, 4, 5, 4), iType(22, 4, 0, 4), iType(23, 4, 0, 4),
        cop(17, 8, 0, 0, 0, 4), cop(17, 8, 1, 0, 0, 4), cop(17, 8, 2, 0, 0, 4), cop(17, 8, 3, 0, 0, 4),
        cop(18, 8, 0, 0, 0, 4), cop(18, 8, 3, 0, 0, 4), cop(16, 8, 0, 0, 0, 4), cop(16, 8, 3, 0, 0, 4),
    };
    // REGIMM branch codes 0 to 3 and their linking forms 16 to 19, all with rs 31.
    for (uint32_t rt : {0u, 1u, 2u, 3u, 16u, 17u, 18u, 19u}) branches.push_back(regimm(rt, 31, 4));
    // The delay slots are a nop, an addiu that rewrites $4 (the register most of the branches
    // read), and a syscall.
    const uint32_t delaySlots[] = {0, iType(9, 4, 4, 1), rType(12, 0, 0, 0)};
    std::string text = "void tail_target(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {}\n";
    count = 0;
    for (uint32_t word : branches) {
        for (uint32_t delayWord : delaySlots) {
            // Mode 0 puts no label between the branch and pc+0x14. Mode 1 adds one at the delay
            // slot, and mode 2 adds another after it.
            for (int labelMode = 0; labelMode < 3; ++labelMode) {
                const Instruction branch = decode(pc, word);
                const Instruction delay = decode(pc + 4, delayWord);
                cindral::ControlFlowAnalysisResult analysis;
                // A branch offset of 4 from pc 0x100000 lands at 0x100004 + 16 = 0x100014. An
                // offset of 0xFFFF (−1) lands back at 0x100000. The jump targets are at 0x100100.
                analysis.labelTargets = {pc + 0x14, 0x100100, pc - 0};
                if (labelMode >= 1) analysis.labelTargets.insert(pc + 4);
                if (labelMode == 2) analysis.labelTargets.insert(pc + 8);
                // Gives the register jumps at pc a jump table with two targets.
                analysis.jumpTableTargets[pc] = {pc + 0x14, pc};
                const std::string block =
                    cindral::ControlFlowEmitter(generator, branch, delay, analysis).emit();
                // Each combination gets its own function, because C++ labels are function-scoped
                // and every block reuses the same label names.
                text += "void branch_" + std::to_string(count++) +
                        "(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {\n"
                        "label_100000: ;\n";
                if (labelMode >= 1) text += "label_100004:\n";
                text += block;
                if (labelMode == 2) text += "label_100008: ;\n";
                // The return keeps control from running on into label_100100. That last label
                // needs the empty statement before the closing brace.
                text += "label_100014: ;\n    return;\nlabel_100100: ;\n}\n";
            }
        }
    }
    return text;
}

}  // namespace

TEST(TemplateCompile, EveryTranslatorAndBranchTemplateCompiles) {
    size_t translatorCount = 0, branchCount = 0;
    std::string source = programPrologue();
    source += allTranslatorTemplates(translatorCount);
    source += allBranchTemplates(branchCount);
    // Lower bounds confirm the generators still produce their templates. They currently produce
    // 3054 translator statements and 32·3·3 = 288 branch functions.
    EXPECT_GT(translatorCount, 2000u);
    EXPECT_GT(branchCount, 200u);
    const std::string directory = scratchDirectory("template_compile");
    const CompileResult result = compileGenerated(directory, "templates", source);
    // Diagnostics are cut to 4000 characters to keep the failure message bounded.
    EXPECT_TRUE(result.ok) << result.diagnostics.substr(0, 4000);
}
