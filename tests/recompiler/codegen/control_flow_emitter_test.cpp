// Branch and delay-slot blocks: golden texts and the rules of each kind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/control_flow_emitter.h"
#include "recompiler/model/control_flow_analyzer.h"

using namespace codegen_test;
using cindral::CodeGenerator;
using cindral::ControlFlowAnalysisResult;
using cindral::ControlFlowEmitter;

namespace {

// Starts with no symbols, no sections and an empty analysis; each test fills in labelTargets or
// jumpTableTargets before calling block, and SetUp turns comments off so the golden texts hold
// code only.
class BranchBlocks : public ::testing::Test {
protected:
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    CodeGenerator generator{symbols, sections};
    ControlFlowAnalysisResult analysis;

    void SetUp() override { generator.emitComments = false; }

    // The branch is decoded at pc and its delay slot at pc + 4; the default word 0 decodes as a
    // NOP.
    std::string block(uint32_t word, uint32_t delayWord = 0, uint32_t pc = 0x100000) {
        return ControlFlowEmitter(generator, decode(pc, word), decode(pc + 4, delayWord), analysis).emit();
    }
};

}  // namespace

// Offset 0xFFFB is -5 words, so the target is 0x100004 - 20 = 0xFFFF0, an earlier label. The
// golden text shows the order: condition first, then the delay slot between the in_delay_slot
// writes, then a checkpoint test before the backward goto, and the fall-through pc 0x100008 after
// the block.
TEST_F(BranchBlocks, BackwardBeqToLabelGolden) {
    analysis.labelTargets = {0x0FFFF0};
    EXPECT_EQ(block(iType(4, 0, 0, 0xFFFB), iType(9, 4, 4, 1)),
              "    ctx->pc = 0x100000u;\n"
              "    {\n"
              "        const bool branch_taken_0x100000 = (GPR_U64(ctx, 0) == GPR_U64(ctx, 0));\n"
              "        ctx->pc = 0x100004u;\n"
              "        ctx->in_delay_slot = true;\n"
              "        ctx->branch_pc = 0x100000u;\n"
              "        SET_GPR_S32(ctx, 4, (int32_t)ADD32(GPR_U32(ctx, 4), 1));\n"
              "        ctx->in_delay_slot = false;\n"
              "        if (branch_taken_0x100000) {\n"
              "            ctx->pc = 0xFFFF0u;\n"
              "            if (runtime->eeCheckpointDue()) {\n"
              "                return;\n"
              "            }\n"
              "            goto label_ffff0;\n"
              "        }\n"
              "    }\n"
              "    ctx->pc = 0x100008u;\n");
    // A branch to itself (an idle loop) is backward too.
    analysis.labelTargets = {0x100000};
    // Offset 0xFFFF is -1 word: 0x100004 - 4 lands on the branch at 0x100000 itself.
    const std::string self = block(iType(4, 0, 0, 0xFFFF));
    EXPECT_TRUE(contains(self,
                         "            ctx->pc = 0x100000u;\n"
                         "            if (runtime->eeCheckpointDue()) {\n"
                         "                return;\n"
                         "            }\n"
                         "            goto label_100000;\n"))
        << self;
}

// BNE with offset 3 targets 0x100004 + 12 = 0x100010; with no label there the taken path sets pc
// and returns, and once 0x100010 is a label the forward goto carries no checkpoint.
TEST_F(BranchBlocks, ForwardBranchOutsideFunctionReturns) {
    const std::string text = block(iType(5, 4, 5, 3));
    EXPECT_TRUE(contains(text, "            ctx->pc = 0x100010u;\n            return;\n")) << text;
    EXPECT_FALSE(contains(text, "in_delay_slot")) << "NOP delay slot writes nothing";
    analysis.labelTargets = {0x100010};
    EXPECT_FALSE(contains(block(iType(5, 4, 5, 3)), "eeCheckpointDue")) << "forward: no checkpoint";
}

// Per the rows, REGIMM and BLEZ/BGTZL tests read rs as a signed 64-bit value and BNEL compares all
// 64 bits unsigned; COP1 branches test bit 0x800000 of fcr31 (negated for rt 0), COP2 tests bit
// 0x1 of vu0_status, and the COP0 row with rt 3 gives the constant false.
TEST_F(BranchBlocks, ConditionsTestWholeRegisters) {
    struct Row { uint32_t word; const char* condition; };
    const Row rows[] = {
        {regimm(0, 4, 1), "GPR_S64(ctx, 4) < 0"},   {regimm(1, 4, 1), "GPR_S64(ctx, 4) >= 0"},
        {regimm(18, 4, 1), "GPR_S64(ctx, 4) < 0"},  {regimm(19, 4, 1), "GPR_S64(ctx, 4) >= 0"},
        {iType(6, 4, 0, 1), "GPR_S64(ctx, 4) <= 0"}, {iType(23, 4, 0, 1), "GPR_S64(ctx, 4) > 0"},
        {iType(21, 4, 5, 1), "GPR_U64(ctx, 4) != GPR_U64(ctx, 5)"},
        {cop(17, 8, 0, 0, 0, 1), "!(ctx->fcr31 & 0x800000)"}, {cop(17, 8, 3, 0, 0, 1), "(ctx->fcr31 & 0x800000)"},
        {cop(18, 8, 2, 0, 0, 1), "!(ctx->vu0_status & 0x1)"}, {cop(16, 8, 3, 0, 0, 1), "false"},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(contains(block(row.word), std::string(" = (") + row.condition + ");\n"))
            << std::hex << row.word << "\n" << block(row.word);
}

// For the likely forms (BEQL, BLTZL and the COP branches with rt 2 or 3) the delay slot is placed
// inside the taken test, so its in_delay_slot write comes after "if (branch_taken"; for BEQ and
// the COP0 branches with rt 0 or 1 it comes before.
TEST_F(BranchBlocks, LikelyBranchesRunTheDelaySlotOnlyWhenTaken) {
    const uint32_t delay = iType(9, 4, 4, 1);
    for (uint32_t word : {iType(20, 4, 5, 1), regimm(2, 4, 1), cop(17, 8, 2, 0, 0, 1), cop(16, 8, 2, 0, 0, 1),
                          cop(16, 8, 3, 0, 0, 1)}) {
        const std::string text = block(word, delay);
        EXPECT_LT(text.find("        if (branch_taken"), text.find("in_delay_slot = true")) << text;
    }
    for (uint32_t word : {iType(4, 4, 5, 1), cop(16, 8, 0, 0, 0, 1), cop(16, 8, 1, 0, 0, 1)}) {
        const std::string text = block(word, delay);
        EXPECT_GT(text.find("        if (branch_taken"), text.find("in_delay_slot = true")) << text;
    }
}

// BLTZAL, BGEZAL, BLTZALL and BGEZALL with rs 31: the condition must read $ra before the link
// overwrites it with 0x100008, and the link is written before both the taken test and the delay
// slot.
TEST_F(BranchBlocks, LinkingBranchesWriteRaBeforeTheTestAndDelaySlot) {
    const std::string link = "        SET_GPR_U32(ctx, 31, 0x100008u);\n";
    for (uint32_t rt : {16u, 17u, 18u, 19u}) {
        const std::string text = block(regimm(rt, 31, 1), iType(9, 4, 4, 1));
        const size_t linkAt = text.find(link);
        ASSERT_NE(linkAt, std::string::npos) << text;
        EXPECT_LT(text.find("const bool"), linkAt) << "condition reads rs first";
        EXPECT_LT(linkAt, text.find("if (branch_taken")) << text;
        EXPECT_LT(linkAt, text.find("in_delay_slot = true")) << text;
    }
}

// A J or JAL target is the 26-bit word index, so 0x200000 >> 2 encodes address 0x200000. Only an
// entry in functionNameOverrides turns J into a direct tail call, while JAL always links $ra =
// 0x100008 and dispatches as DirectCall. A call-site handler name is called under ps2_syscalls or
// ps2_stubs ("_memcpy" becomes ps2_stubs::memcpy), and the block returns if the handler left pc
// elsewhere than 0x100008. A JAL to a known label becomes a goto with no checkpoint, even
// backward.
TEST_F(BranchBlocks, JumpsAndCalls) {
    // J to an address without an output name: DirectJump dispatch with return 0.
    std::string text = block(jType(2, 0x200000 >> 2));
    EXPECT_TRUE(contains(text,
                         "    ctx->pc = 0x200000u;\n"
                         "    if (!runtime->dispatchGuestBranch(rdram, ctx, 0x200000u, 0x100000u, 0x0u, PS2Runtime::GuestBranchKind::DirectJump, \"J\")) {\n"
                         "        return;\n"
                         "    }\n"))
        << text;
    // A symbol alone is not an output name: still dispatched.
    generator.symbolsByAddress[0x200000] = cindral::Symbol{"target_fn", 0x200000, 0, true, false, true};
    EXPECT_TRUE(contains(block(jType(2, 0x200000 >> 2)), "DirectJump")) << block(jType(2, 0x200000 >> 2));
    generator.functionNameOverrides[0x200000] = "target_fn";
    EXPECT_TRUE(contains(block(jType(2, 0x200000 >> 2)), "    target_fn(rdram, ctx, runtime); return;\n"));
    // JAL never calls a generated function directly.
    text = block(jType(3, 0x200000 >> 2));
    EXPECT_TRUE(contains(text, "    SET_GPR_U32(ctx, 31, 0x100008u);\n")) << text;
    EXPECT_TRUE(contains(text, "0x200000u, 0x100000u, 0x100008u, PS2Runtime::GuestBranchKind::DirectCall, \"JAL\"")) << text;
    // JAL to a call site bound to a handler found in both tables: the system call.
    generator.callSiteHandlerNames[0x100000] = "sceSifLoadModule";
    EXPECT_TRUE(contains(block(jType(3, 0x200000 >> 2)),
                         "    {\n        ctx->pc = 0x100008u;\n        ps2_syscalls::sceSifLoadModule(rdram, ctx, runtime);\n    }\n"
                         "    if (ctx->pc != 0x100008u) { return; }\n"));
    generator.callSiteHandlerNames[0x100000] = "_memcpy";
    EXPECT_TRUE(contains(block(jType(3, 0x200000 >> 2)), "        ps2_stubs::memcpy(rdram, ctx, runtime);\n"));
    // JAL to an internal label, backward: no checkpoint.
    analysis.labelTargets = {0x0FFFF0};
    text = block(jType(3, 0x0FFFF0 >> 2));
    EXPECT_TRUE(contains(text, "    ctx->pc = 0xFFFF0u;\n    goto label_ffff0;\n")) << text;
}

// JR $a0 with jump-table targets {0x100020, 0x100010, 0x100020} yields one sorted case per
// distinct target, and any other value falls through to IndirectJump dispatch. JR $ra never
// switches and has two forms selected by DRAVO_STRICT_RETURN_DIAGNOSTICS; JALR links 0x100008 only
// when rd is 31, not when rd is 0.
TEST_F(BranchBlocks, RegisterJumps) {
    analysis.jumpTableTargets[0x100000] = {0x100020, 0x100010, 0x100020};
    std::string text = block(rType(8, 4, 0, 0));
    EXPECT_TRUE(contains(text,
                         "        switch (jumpTarget) {\n"
                         "            case 0x100010u: goto label_100010;\n"
                         "            case 0x100020u: goto label_100020;\n"
                         "            default: break;\n"
                         "        }\n"
                         "        if (!runtime->dispatchGuestBranch(rdram, ctx, jumpTarget, 0x100000u, 0x0u, PS2Runtime::GuestBranchKind::IndirectJump, \"JR\")) {\n"))
        << text;
    text = block(rType(8, 31, 0, 0));
    EXPECT_FALSE(contains(text, "switch")) << "jr $ra never switches";
    EXPECT_TRUE(contains(text,
                         "        #if defined(DRAVO_STRICT_RETURN_DIAGNOSTICS) && DRAVO_STRICT_RETURN_DIAGNOSTICS\n"
                         "        (void)runtime->dispatchGuestBranch(rdram, ctx, jumpTarget, 0x100000u, 0u, PS2Runtime::GuestBranchKind::Return, \"JR $ra\");\n"
                         "        return;\n        #else\n        ctx->pc = jumpTarget;\n        return;\n        #endif\n"))
        << text;
    text = block(rType(9, 4, 0, 31));
    EXPECT_TRUE(contains(text, "        SET_GPR_U32(ctx, 31, 0x100008u);\n")) << text;
    EXPECT_TRUE(contains(text, "IndirectCall, \"JALR\"")) << text;
    EXPECT_FALSE(contains(block(rType(9, 4, 0, 0)), "SET_GPR_U32")) << "jalr with rd 0 links nothing";
}

// When the delay slot at 0x100004 is itself a label, the block opens with a test for entry at that
// pc, which runs the delay slot alone and jumps past the branch to a fall-through label. When
// 0x100008 is also a label, that goto targets it directly and no fall-through label is made.
TEST_F(BranchBlocks, DelaySlotThatIsALabel) {
    analysis.labelTargets = {0x100004};
    std::string text = block(iType(4, 4, 5, 3), iType(9, 4, 4, 1));
    EXPECT_EQ(text.rfind("    if (ctx->pc == 0x100004u) {\n", 0), 0u) << text;
    EXPECT_TRUE(contains(text, "        ctx->pc = 0x100008u;\n        goto label_fallthrough_0x100000;\n    }\n")) << text;
    EXPECT_TRUE(contains(text, "label_fallthrough_0x100000:\n    ctx->pc = 0x100008u;\n")) << text;
    analysis.labelTargets.insert(0x100008);
    text = block(iType(4, 4, 5, 3), iType(9, 4, 4, 1));
    EXPECT_TRUE(contains(text, "        goto label_100008;\n")) << text;
    EXPECT_FALSE(contains(text, "label_fallthrough")) << text;
}

// With comments on, the delay slot gets a line with its address, word, disassembly and "(Delay
// Slot)". An override text replaces the delay-slot body: it is split into lines, the empty line is
// dropped and each line is indented by eight spaces.
TEST_F(BranchBlocks, DelaySlotCommentAndOverride) {
    generator.emitComments = true;
    std::string text = block(iType(4, 4, 5, 3), iType(9, 4, 4, 1));
    EXPECT_TRUE(contains(text, "        // 0x100004: 0x24840001  addiu       $a0, $a0, 0x1 (Delay Slot)\n")) << text;
    text = ControlFlowEmitter(generator, decode(0x100000, rType(8, 31, 0, 0)), decode(0x100004, 0), analysis,
                              "line one\n\nline two")
               .emit();
    EXPECT_TRUE(contains(text, "        ctx->branch_pc = 0x100000u;\n        line one\n        line two\n        ctx->in_delay_slot = false;\n"))
        << text;
}
