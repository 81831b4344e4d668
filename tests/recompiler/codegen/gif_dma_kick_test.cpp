// Fusion of the four GIF DMA start stores into one runtime call.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "recompiler/codegen/code_generator.h"
#include "recompiler/codegen/function_emitter.h"
#include "recompiler/codegen/gif_dma_kick.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

// lui t0,0x1001 then the four stores (t0-relative) of registers `values`.
std::vector<uint32_t> kickSequence(const uint32_t values[4]) {
    return {iType(15, 0, 8, 0x1001),
            iType(43, 8, values[0], 0xE020), iType(43, 8, values[1], 0xE010),
            iType(43, 8, values[2], 0xA030), iType(43, 8, values[3], 0xA000)};
}

const std::unordered_set<uint32_t> kNoLabels;

struct PlanCase {
    const char* name;
    std::vector<uint32_t> words;
    bool valid;
};

class GifKickEmission : public ::testing::Test {
protected:
    std::vector<cindral::Symbol> symbols;
    std::vector<cindral::Section> sections;
    cindral::CodeGenerator generator{symbols, sections};

    void SetUp() override {
        generator.emitComments = false;
        generator.functionNameOverrides[0x100000] = "kick_fn";
    }

    std::string emit(const std::vector<uint32_t>& words) {
        cindral::Function function{"kick_fn", 0x100000, 0x100000 + 4 * uint32_t(words.size()), true, false, false};
        return cindral::FunctionEmitter(generator).emit(function, decodeAll(0x100000, words), false);
    }
};

}  // namespace

TEST(GifKickPlan, RecognitionRules) {
    const uint32_t regs[4] = {9, 10, 11, 12};
    auto sequence = kickSequence(regs);
    auto with = [&](size_t at, uint32_t word) { auto w = sequence; w.insert(w.begin() + at, word); return w; };
    auto replaced = [&](size_t at, uint32_t word) { auto w = sequence; w[at] = word; return w; };
    std::vector<uint32_t> far = sequence;
    far.insert(far.begin() + 4, 28, 0);  // the fourth store 32 words after the start
    std::vector<uint32_t> near = sequence;
    near.insert(near.begin() + 4, 27, 0);
    const PlanCase cases[] = {
        {"plain", sequence, true},
        {"unrelated alu between", with(2, iType(9, 4, 4, 1)), true},
        {"load between", with(2, iType(35, 4, 5, 0)), false},
        {"wrong order", replaced(2, iType(43, 8, 10, 0xA030)), false},
        {"other address", replaced(3, iType(43, 8, 11, 0xA034)), false},
        {"sh instead of sw", replaced(4, iType(41, 8, 12, 0xA000)), false},
        {"branch between", with(3, iType(4, 0, 0, 1)), false},
        {"fourth store too far", far, false},
        {"fourth store just in reach", near, true},
    };
    for (const PlanCase& c : cases) {
        const auto instructions = decodeAll(0x100000, c.words);
        const cindral::GifDmaKickPlan plan =
            cindral::tryBuildGifDmaKickPlan(instructions, 0, cindral::ConstantRegisterState{}, kNoLabels);
        EXPECT_EQ(plan.valid, c.valid) << c.name;
    }
}

TEST(GifKickPlan, LabelsAfterTheFirstStoreCancel) {
    const uint32_t regs[4] = {9, 10, 11, 12};
    const auto instructions = decodeAll(0x100000, kickSequence(regs));
    for (uint32_t labelAt : {0x100008u, 0x10000Cu, 0x100010u})
        EXPECT_FALSE(cindral::tryBuildGifDmaKickPlan(instructions, 0, {}, {labelAt}).valid) << std::hex << labelAt;
    EXPECT_TRUE(cindral::tryBuildGifDmaKickPlan(instructions, 0, {}, {0x100000u}).valid) << "label where the walk starts";
    // A label up to the first store resets what the walk knows: the base
    // register set before it is no longer a known constant.
    EXPECT_FALSE(cindral::tryBuildGifDmaKickPlan(instructions, 0, {}, {0x100004u}).valid) << "label at the first store";
}

TEST_F(GifKickEmission, ConstantValuesBecomeLiterals) {
    // a1..a3 and zero hold constants; the stores become one call.
    const std::vector<uint32_t> words = {iType(9, 0, 5, 0x10), iType(9, 0, 6, 0x20), iType(9, 0, 7, 0x30),
                                         iType(15, 0, 8, 0x1001), iType(43, 8, 5, 0xE020), iType(43, 8, 6, 0xE010),
                                         iType(43, 8, 7, 0xA030), iType(43, 8, 0, 0xA000)};
    const std::string text = emit(words);
    EXPECT_TRUE(contains(text, "    ctx->pc = 0x10001cu;\n    runtime->kickGifDmaChainFromMMIO(rdram, ctx, 0x10u, 0x20u, 0x30u, 0x0u);\n"))
        << text;
    EXPECT_FALSE(contains(text, "gifDmaKickValue_")) << text;
    EXPECT_FALSE(contains(text, "Store32")) << text;
}

TEST_F(GifKickEmission, UnknownValuesAreCapturedAtTheirStores) {
    const uint32_t regs[4] = {9, 10, 11, 12};
    const std::string text = emit(kickSequence(regs));
    // Declared at the top of the function, assigned where the guest stores.
    EXPECT_TRUE(contains(text, "#endif\n\n    uint32_t gifDmaKickValue_100004_0 = 0;\n")) << text;
    EXPECT_TRUE(contains(text, "    gifDmaKickValue_100008_1 = GPR_U32(ctx, 10);\n")) << text;
    EXPECT_TRUE(contains(text,
                         "runtime->kickGifDmaChainFromMMIO(rdram, ctx, gifDmaKickValue_100004_0, gifDmaKickValue_100008_1, gifDmaKickValue_10000c_2, gifDmaKickValue_100010_3);"))
        << text;
}

// A value known only before a label must not become a literal: the label
// resets what the plan knows.
TEST_F(GifKickEmission, LabelBeforeTheFirstStoreForgetsConstants) {
    const std::vector<uint32_t> words = {
        iType(9, 0, 5, 0),                                   // addiu a1, zero, 0
        iType(15, 0, 8, 0x1001),                             // L: lui t0, 0x1001
        iType(43, 8, 5, 0xE020), iType(43, 8, 6, 0xE010), iType(43, 8, 7, 0xA030), iType(43, 8, 9, 0xA000),
        iType(5, 4, 0, 0xFFFA),                              // bne a0, zero, L
        0};
    const std::string text = emit(words);
    EXPECT_TRUE(contains(text, "label_100004:\n")) << text;
    EXPECT_TRUE(contains(text, "    gifDmaKickValue_100008_0 = GPR_U32(ctx, 5);\n")) << text;
    EXPECT_TRUE(contains(text, "kickGifDmaChainFromMMIO(rdram, ctx, gifDmaKickValue_100008_0,")) << text;
}

TEST_F(GifKickEmission, KickInTheDelaySlotOfTheReturn) {
    const std::vector<uint32_t> words = {iType(15, 0, 8, 0x1001), iType(43, 8, 9, 0xE020), iType(43, 8, 10, 0xE010),
                                         iType(43, 8, 11, 0xA030), rType(8, 31, 0, 0), iType(43, 8, 12, 0xA000)};
    std::string text = emit(words);
    EXPECT_TRUE(contains(text,
                         "        ctx->branch_pc = 0x100010u;\n"
                         "        gifDmaKickValue_100014_3 = GPR_U32(ctx, 12);\n"
                         "        runtime->kickGifDmaChainFromMMIO(rdram, ctx, gifDmaKickValue_100004_0, gifDmaKickValue_100008_1, gifDmaKickValue_10000c_2, gifDmaKickValue_100014_3);\n"
                         "        ctx->in_delay_slot = false;\n"))
        << text;
    EXPECT_FALSE(contains(text, "WRITE32")) << text;
    // In the delay slot of any other jump the fusion is cancelled.
    auto other = words;
    other[4] = rType(8, 4, 0, 0);
    text = emit(other);
    EXPECT_FALSE(contains(text, "kickGifDmaChainFromMMIO")) << text;
}

// The generated function with captures, an entry switch and a backward branch
// compiles (no jump past an initialisation) and passes the stored values.
TEST_F(GifKickEmission, CapturedKickCompilesAndRunsWithEntrySwitch) {
    generator.setResumeEntryTargets({{0x100000, {0x100014}}});
    const uint32_t regs[4] = {9, 10, 11, 12};
    auto words = kickSequence(regs);
    words.push_back(iType(9, 4, 4, 1));       // resume point after the kick
    words.push_back(iType(4, 0, 0, 0xFFF9));  // beq zero, zero, back to the lui
    words.push_back(0);
    const std::string function = emit(words);
    ASSERT_TRUE(contains(function, "switch (ctx->pc)")) << function;
    StandinExecutor executor;
    executor.addDefinitions(function);
    MachineState state;
    state.gpr[9][0] = 0x11;
    state.gpr[10][0] = 0x22;
    state.gpr[11][0] = 0x33;
    state.gpr[12][0] = 0x44;
    state.pc = 0x100000;
    executor.addCase(
        "    runtime->checkpointDue = true;\n    kick_fn(rdram, ctx, runtime);\n"
        "    ctx->gpr[1][0] = (uint64_t)runtime->gifKicks << 32 | runtime->gifKick[0] << 24 | runtime->gifKick[1] << 16 | runtime->gifKick[2] << 8 | runtime->gifKick[3];\n",
        state);
    ASSERT_TRUE(executor.run("gif_kick_entry")) << executor.diagnostics;
    EXPECT_EQ(executor.results[0].gpr[1][0], (1ull << 32) | 0x11223344u);
}
