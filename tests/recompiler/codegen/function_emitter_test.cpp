// Whole-function emission: header, entry switch, program-counter stores,
// constant-address hints, labels, branch blocks and failure reporting.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/constant_tracking.h"
#include "recompiler/codegen/function_emitter.h"
#include "recompiler/model/recompiler_reporter.h"

using namespace codegen_test;
using cindral::CodeGenerator;
using cindral::Function;
using cindral::FunctionEmitter;
using cindral::Instruction;

namespace {

// symbols and sections are declared before generator, so they are constructed before it is
// initialised from them.
class FunctionEmission : public ::testing::Test {
protected:
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    CodeGenerator generator{symbols, sections};

    // The golden strings assume no per-instruction comment lines; tests that want them turn
    // emitComments back on.
    void SetUp() override { generator.emitComments = false; }

    // end is exclusive at four bytes per word: two words at 0x100000 give 0x100008, the bound in
    // the Address header.
    std::string emit(const std::string& name, uint32_t start, const std::vector<uint32_t>& words,
                     bool withIncludes = false) {
        Function function;
        function.name = name;
        function.start = start;
        function.end = start + 4 * uint32_t(words.size());
        function.isRecompiled = true;
        return FunctionEmitter(generator).emit(function, decodeAll(start, words), withIncludes);
    }
};

}  // namespace

// lui makes r8 the known 0x10000000, so the store address folds to 0x10000000 + 0x10 = 0x10000010
// and goes through Store32 as a literal. The pc is stored before the body, before each
// instruction, and once more with the end address.
TEST_F(FunctionEmission, StraightLineFunctionGolden) {
    generator.functionNameOverrides[0x100000] = "leaf";
    const std::string text = emit("leaf", 0x100000, {iType(15, 0, 8, 0x1000), iType(43, 8, 9, 0x10)});
    EXPECT_EQ(text,
              "// Function: leaf\n"
              "// Address: 0x100000 - 0x100008\n"
              "void leaf(uint8_t* __restrict rdram, R5900Context* __restrict ctx, PS2Runtime *runtime) {\n"
              "#ifdef PS2_FUNCTION_LOG_TRACKER\n"
              "    PS_LOG_ENTRY(\"leaf\");\n"
              "#endif\n"
              "\n"
              "    ctx->pc = 0x100000u;\n"
              "\n"
              "    ctx->pc = 0x100000u;\n"
              "    SET_GPR_S32(ctx, 8, (int32_t)((uint32_t)4096 << 16));\n"
              "    ctx->pc = 0x100004u;\n"
              "    runtime->Store32(rdram, ctx, 0x10000010u, GPR_U32(ctx, 9));\n"
              "    ctx->pc = 0x100008u;\n"
              "}\n");
}

TEST_F(FunctionEmission, IncludeBlockAndCommentLines) {
    generator.emitComments = true;
    const std::string text = emit("f", 0x100000, {0}, true);
    // rfind at position 0 only matches at the start, so this checks that the include block opens
    // the text.
    EXPECT_EQ(text.rfind("#include <stdexcept>\n#include \"ps2_runtime_macros.h\"\n#include \"ps2_runtime.h\"\n"
                         "#include <cindral_functions.h>\n#include <cindral_stubs.h>\n\n#include \"ps2_syscalls.h\"\n"
                         "#include \"ps2_stubs.h\"\n\n#ifdef PS2_FUNCTION_LOG_TRACKER\n#include \"ps2_log.h\"\n#endif\n\n"
                         "// Function: f\n", 0),
              0u);
    EXPECT_TRUE(contains(text, "    // 0x100000: 0x0  nop\n")) << text;
}

TEST_F(FunctionEmission, UnnamedFunctionAndGuestNameInComment) {
    // Newline, backslash and 0x7f each become ? in the comment; without an override the C++ name
    // falls back to Errorfunc_ plus the hex start, also used for the log entry.
    const std::string text = emit("evil\nname\\x\x7f", 0x100040, {0});
    EXPECT_TRUE(contains(text, "// Function: evil?name?x?\n")) << text;
    EXPECT_TRUE(contains(text, "void Errorfunc_100040(")) << text;
    EXPECT_TRUE(contains(text, "PS_LOG_ENTRY(\"Errorfunc_100040\");")) << text;
}

TEST_F(FunctionEmission, EntrySwitchOnlyWithEntryPoints) {
    // No resume points: no switch, whatever the labels.
    const std::string plain = emit("f", 0x100000, {iType(4, 0, 0, 1), 0, 0});
    // The branch makes a label yet no switch; below, the cases come out ascending although the
    // targets were given as 0x100008 then 0x100004.
    EXPECT_FALSE(contains(plain, "switch (ctx->pc)")) << plain;
    // Resume points from the driver and from the analysis (a SYSCALL's next word).
    generator.setResumeEntryTargets({{0x100000, {0x100008, 0x100004}}});
    const std::string text = emit("f", 0x100000, {0, 0x0000000C, 0, 0});
    EXPECT_TRUE(contains(text,
                         "    switch (ctx->pc) {\n"
                         "        case 0x100004u: goto label_100004;\n"
                         "        case 0x100008u: goto label_100008;\n"
                         "        default: break;\n"
                         "    }\n\n"))
        << text;
    EXPECT_TRUE(contains(text, "label_100008:\n")) << text;
}

TEST_F(FunctionEmission, TrailingProgramCounterStore) {
    const std::string endsWithBranch = emit("f", 0x100000, {0, rType(8, 31, 0, 0), 0});
    // Final pc values are printed in uppercase hex: jr at 0x100004 with its slot at 0x100008 ends
    // at 0x10000C.
    EXPECT_FALSE(contains(endsWithBranch, "    ctx->pc = 0x10000cu;\n}")) << endsWithBranch;
    EXPECT_TRUE(contains(endsWithBranch, "    ctx->pc = 0x10000Cu;\n}\n")) << endsWithBranch;
    const std::string endsPlain = emit("f", 0x100000, {0, 0});
    EXPECT_TRUE(contains(endsPlain, "    ctx->pc = 0x100008u;\n}\n")) << endsPlain;
    // A branch as the last word gets a synthetic NOP delay slot that emits nothing.
    const std::string lastBranch = emit("f", 0x100000, {0, rType(8, 31, 0, 0)});
    EXPECT_FALSE(contains(lastBranch, "in_delay_slot")) << lastBranch;
    EXPECT_TRUE(contains(lastBranch, "    ctx->pc = 0x10000Cu;\n}\n")) << lastBranch;
}

TEST_F(FunctionEmission, ConstantHintsResetAtLabels) {
    // lui r8,0x1000; beq r0,r0 back to the sw (a label); sw via r8.
    const std::string withLabel =
        emit("f", 0x100000, {iType(15, 0, 8, 0x1000), iType(43, 8, 9, 0x10), iType(4, 0, 0, 0xFFFE), 0});
    // The beq offset 0xFFFE is -2 words from 0x10000C, landing on the sw at 0x100004; that label
    // drops r8's known value, so the store uses WRITE32 on the register sum, while without the
    // branch it folds to Store32.
    EXPECT_TRUE(contains(withLabel, "label_100004:\n    ctx->pc = 0x100004u;\n    WRITE32(ADD32(GPR_U32(ctx, 8), 16), GPR_U32(ctx, 9));"))
        << withLabel;
    EXPECT_TRUE(contains(emit("f", 0x100000, {iType(15, 0, 8, 0x1000), iType(43, 8, 9, 0x10)}),
                         "runtime->Store32(rdram, ctx, 0x10000010u"));
}

TEST_F(FunctionEmission, MmioCommentFollowsStatement) {
    Function function{"f", 0x100000, 0x100004, true, false, false};
    std::vector<Instruction> instructions = decodeAll(0x100000, {iType(35, 4, 5, 0)});
    // Marking the load as MMIO routes it through Load32 and appends the address, in lowercase hex,
    // after the statement.
    instructions[0].isMMIO = true;
    instructions[0].mmioAddress = 0x1000F000;
    const std::string text = FunctionEmitter(generator).emit(function, instructions, false);
    EXPECT_TRUE(contains(text, "(int32_t)runtime->Load32(rdram, ctx, ADD32(GPR_U32(ctx, 4), 0))); // MMIO: 0x1000f000\n"))
        << text;
}

TEST_F(FunctionEmission, UnresolvedRegisterJumpIsReportedOnce) {
    cindral::RecompilerReporter reporter;
    generator.reporter = &reporter;
    // jr through r4 has no known target, counted as one indirect fallback promotion.
    emit("f", 0x100000, {0, rType(8, 4, 0, 0), 0});
    EXPECT_EQ(reporter.indirectFallbackPromotions, 1u);
}

TEST(ConstantTracking, UpdateTable) {
    struct Case { const char* name; std::vector<uint32_t> words; uint32_t reg; bool known; uint32_t value; };
    // Worked values: lui 0x1000 gives 0x10000000; ori 0xE020 makes 0x1000E020; addiu 0xFFFF adds
    // -1, giving 0x0FFFFFFF; lui 1 and lui 2 give 0x10000 and 0x20000, which addu sums to 0x30000.
    // An unknown register reports value 0.
    const Case cases[] = {
        {"lui", {iType(15, 0, 8, 0x1000)}, 8, true, 0x10000000},
        {"lui+ori", {iType(15, 0, 8, 0x1000), iType(13, 8, 8, 0xE020)}, 8, true, 0x1000E020},
        {"lui+addiu negative", {iType(15, 0, 8, 0x1000), iType(9, 8, 9, 0xFFFF)}, 9, true, 0x0FFFFFFF},
        {"addu of knowns", {iType(15, 0, 8, 1), iType(15, 0, 9, 2), rType(33, 8, 9, 10)}, 10, true, 0x30000},
        {"addiu of unknown forgets", {iType(9, 8, 8, 4)}, 8, false, 0},
        {"slti forgets everything", {iType(15, 0, 9, 1), iType(10, 4, 8, 1)}, 9, false, 0},
        {"load forgets rt", {iType(15, 0, 8, 1), iType(35, 4, 8, 0)}, 8, false, 0},
        {"store keeps", {iType(15, 0, 8, 1), iType(43, 4, 8, 0)}, 8, true, 0x10000},
        {"zero stays known", {iType(15, 0, 0, 1)}, 0, true, 0},
    };
    for (const Case& c : cases) {
        // Fresh per case, so knowledge from one case never reaches the next.
        cindral::ConstantRegisterState state;
        for (const Instruction& instruction : decodeAll(0x100000, c.words))
            cindral::updateConstantRegisters(instruction, state);
        EXPECT_EQ(state.known[c.reg], c.known) << c.name;
        EXPECT_EQ(state.value[c.reg], c.value) << c.name;
    }
}
