// The step output form: golden text of a small hand-built graph, the block
// variants by node kind, --exact, an empty entry list, and the pair constants.

#include <gtest/gtest.h>

#include "output_test_support.h"
#include "runtime/vu/vu_test_encoder.h"
#include "tools/vu1/flag_analysis.h"
#include "tools/vu1/output_tail.h"
#include "tools/vu1/step_output.h"
#include "velloc_test_support.h"

using namespace outputTest;
using vellocTest::putPair;
using vutest::assembleLower;
using vutest::assembleUpper;
using vutest::kEBit;
using vutest::kLowerNop;
using vutest::kUpperNop;

namespace {

// The switch around one step call.
std::string stepSwitch(const std::string& call, bool exit)
{
    // Continue falls through to whatever the node emits after the switch. Ended goes to done only
    // when exit is true, which the golden text uses for the node marked exit; otherwise it records
    // DeoptExit and hands back. Any other step result records DeoptStep and hands back.
    return "    switch (" + call + ")\n    {\n    case Vu1Native::Continue:\n        break;\n    case Vu1Native::Ended:\n" +
           (exit ? std::string("        goto done;\n")
                 : std::string("        Vu1Native::noteDeopt(vu, Vu1Native::DeoptExit);\n        goto deopt;\n")) +
           "    default:\n        Vu1Native::noteDeopt(vu, Vu1Native::DeoptStep);\n        goto deopt;\n    }\n";
}

// The pc text serves both as the name suffix and as the hex literal, so it must be lowercase hex
// without a prefix: 'S' with "10" gives S10, calling step on kP10 with 0x10u, the pair at byte 16.
std::string stepFunction(char letter, const std::string& pc, const std::string& args)
{
    return std::string("    __attribute__((flatten, noinline)) Vu1Native::StepResult ") + letter + pc +
           "(VU1Interpreter &vu, const Vu1Native::Frame &f, uint32_t stall)\n    {\n        return Vu1Native::step<" +
           args + ">(vu, f, kP" + pc + ", stall, 0x" + pc + "u);\n    }\n";
}

// 0: NOP; 8: IBNE VI1, VI0 back to 0; 16: NOP (delay slot or fall-through);
// 24: NOP with the E bit; 32: NOP, the program's last pair.
Graph loopGraph()
{
    // Two nodes share pc 16. Node 2 is reached through the edge marked true and node 3 through the
    // edge marked false, so the same pair is compiled once per way of arriving there.
    Graph g;
    // The branch offset counts pairs from the pair after the branch, so 16 + (-2 × 8) = 0 lands on
    // node 0's pc.
    putPair(g.image, 8, assembleLower("IBNE VI00, VI01, -2"), kUpperNop);
    putPair(g.image, 24, kLowerNop, kUpperNop | kEBit);
    g.nodes = {plainNode(0), plainNode(8), plainNode(16), plainNode(16), plainNode(24), plainNode(32)};
    link(g, 0, {1});
    // In the golden text, the true edge becomes a check for a pending branch whose target is 0x0,
    // and the false edge becomes a check that no branch is pending, both at pc 0x10.
    g.nodes[1].edges = {Edge{16, true, 0, 2}, Edge{16, false, 0, 3}};
    // This edge from node 2 back to node 0 makes node 0 a loop target, so N0 is the only block
    // that gets the budget check.
    link(g, 2, {0});
    link(g, 3, {4});
    link(g, 4, {5});
    // Only node 5 may finish the run, so only its step switch goes to done on Ended.
    g.nodes[5].exit = true;
    g.entries = {0};
    g.entryNodes = {0};
    // analyse runs after all nodes, edges and entries are in place; stepText relies on what it
    // derives, such as the loop-target flags.
    g.analyse();
    return g;
}

} // namespace

TEST(StepOutput, GoldenTextOfABranchLoop)
{
    const Graph g = loopGraph();
    const std::string text = stepText(g);
    // Pair constants are keyed by pc, not by node. kP10 appears once for nodes 2 and 3, and kP0,
    // kP10 and kP20 all reuse this nop text.
    const std::string nop =
        "{0x8000033cu,0x2ffu,{{{{0,0},{0,0}}},{0,0},0,0,0,0,0,0,0,0,static_cast<Vu1Native::Pipeline>(0),0,0,0,0,0,0},"
        "{{{{0,0},{0,0}}},{0,0},0,0,0,0,0,4,0,0,static_cast<Vu1Native::Pipeline>(1),0,0,0,0,0,0},0,0,0,0,0,0,0}";
    const std::string ibne =
        "{0x52000ffeu,0x2ffu,{{{{0,0},{0,0}}},{0,0},0,2,0,0,0,0,0,0,static_cast<Vu1Native::Pipeline>(6),0,0,0,0,0,0},"
        "{{{{0,0},{0,0}}},{0,0},0,0,0,0,0,4,0,0,static_cast<Vu1Native::Pipeline>(1),0,0,0,0,0,0},0,0,0,0,0,0,0}";
    const std::string eNop =
        "{0x8000033cu,0x400002ffu,{{{{0,0},{0,0}}},{0,0},0,0,0,0,0,0,0,0,static_cast<Vu1Native::Pipeline>(0),0,0,0,0,0,0},"
        "{{{{0,0},{0,0}}},{0,0},0,0,0,0,0,4,0,0,static_cast<Vu1Native::Pipeline>(1),0,0,0,0,0,0},0,1,0,0,0,0,0}";
    // setPc stores the loop target's own pc (0x0) before handing back, so the interpreter resumes
    // at the top of node 0.
    const std::string budget = "    if (Vu1Native::overBudget(vu, f))\n    {\n        Vu1Native::setPc(vu, 0x0u);\n"
                               "        Vu1Native::noteDeopt(vu, Vu1Native::DeoptStep);\n        goto deopt;\n    }\n";
    const std::string dispatchHead = "    {\n        const uint32_t pc = Vu1Native::pc(vu);\n"
                                     "        const bool pending = Vu1Native::branchPending(vu);\n";
    const std::string dispatchTail = "        Vu1Native::noteDeopt(vu, Vu1Native::DeoptDispatch);\n        goto deopt;\n    }\n";
    // Every pc gets an S wrapper, but P wrappers exist only for 0 and 0x10, the pcs of N0 and N3,
    // whose blocks call P and then jump straight to their single successor. The first startPC
    // switch rejects unknown starts before beginExecute runs; the second jumps to the entry node's
    // label.
    const std::string expected =
        banner() + "    constexpr Vu1Native::Pair kP0 = " + nop + ";\n" + "    constexpr Vu1Native::Pair kP8 = " + ibne +
        ";\n" + "    constexpr Vu1Native::Pair kP10 = " + nop + ";\n" + "    constexpr Vu1Native::Pair kP18 = " + eNop +
        ";\n" + "    constexpr Vu1Native::Pair kP20 = " + nop + ";\n" + stepFunction('S', "0", "false, true, false") +
        stepFunction('P', "0", "false, true, true") + stepFunction('S', "8", "false, true, false") +
        stepFunction('S', "10", "false, true, false") + stepFunction('P', "10", "false, true, true") +
        stepFunction('S', "18", "false, true, false") + stepFunction('S', "20", "false, true, false") + "}\n\n" +
        "extern \"C\" __attribute__((visibility(\"default\"))) int rt_vu1_native_execute(\n"
        "    VU1Interpreter &vu, uint8_t *vuCode, uint32_t codeSize, uint8_t *vuData, uint32_t dataSize, GS &gs, "
        "PS2Memory *memory,\n"
        "    uint32_t startPC, uint32_t top, uint32_t itop, uint32_t maxCycles)\n{\n"
        "    switch (startPC)\n    {\n    case 0x0u:\n        break;\n    default:\n        return Vu1Native::NotHandled;\n"
        "    }\n"
        "    Vu1Native::Frame f = Vu1Native::beginExecute(vu, codeSize, vuData, dataSize, gs, memory, startPC, top, "
        "itop, maxCycles, true);\n"
        "    switch (startPC)\n    {\n    case 0x0u:\n        goto N0;\n    default:\n        goto deopt;\n    }\n\n" +
        "N0:\n" + budget + stepSwitch("P0(vu, f, 0u)", false) + "    goto N1;\n" + "N1:\n" +
        stepSwitch("S8(vu, f, 0u)", false) + dispatchHead +
        "        if (pc == 0x10u && pending && Vu1Native::branchTarget(vu) == 0x0u)\n            goto N2;\n"
        "        if (pc == 0x10u && !pending)\n            goto N3;\n" +
        dispatchTail + "N2:\n" + stepSwitch("S10(vu, f, 0u)", false) + dispatchHead +
        "        if (pc == 0x0u && !pending)\n            goto N0;\n" + dispatchTail + "N3:\n" +
        stepSwitch("P10(vu, f, 0u)", false) + "    goto N4;\n" + "N4:\n" + stepSwitch("S18(vu, f, 0u)", false) +
        "    goto N5;\n" + "N5:\n" + stepSwitch("S20(vu, f, 0u)", true) +
        "    Vu1Native::noteDeopt(vu, Vu1Native::DeoptExit);\n    goto deopt;\n" +
        "done:\n    Vu1Native::endRun(vu, f);\n    return Vu1Native::Handled;\n"
        "deopt:\n    return Vu1Native::continueInInterpreter(vu, f, vuCode);\n}\n\n"
        "// Final MAC/status may differ from the interpreter where no instruction can read them.\n"
        "extern \"C\" __attribute__((visibility(\"default\"))) int rt_vu1_native_flags_exact()\n{\n    return 0;\n}\n\n"
        "extern \"C\" __attribute__((visibility(\"default\"))) uint64_t rt_vu1_native_image_hash()\n{\n    return " +
        hex(imageHash(g.image)) + "ull;\n}\n";
    EXPECT_EQ(text, expected);
}

TEST(StepOutput, ExactSwitchUsesStepAndDispatchEverywhere)
{
    // The same graph, but with exact set, so any difference from the golden text comes from that
    // flag alone.
    Graph g = loopGraph();
    g.exact = true;
    const std::string text = stepText(g);
    // No P wrapper is called, and none is emitted, since every P form ends in "true, true>".
    EXPECT_EQ(text.find("P0("), std::string::npos);
    EXPECT_EQ(text.find("true, true>"), std::string::npos);
    // Exact output has no budget check, and so no setPc that goes with it.
    EXPECT_EQ(text.find("overBudget"), std::string::npos);
    EXPECT_EQ(text.find("setPc"), std::string::npos);
    // The second template argument of step flips to false, and beginExecute's last argument
    // becomes false as well.
    EXPECT_NE(text.find(stepFunction('S', "0", "false, false, false")), std::string::npos);
    EXPECT_NE(text.find("itop, maxCycles, false);\n"), std::string::npos);
    // The fall-through from node 0 dispatches instead of jumping directly.
    EXPECT_EQ(section(text, "N0:", "N1:"), "N0:\n" + stepSwitch("S0(vu, f, 0u)", false) +
                                               "    {\n        const uint32_t pc = Vu1Native::pc(vu);\n"
                                               "        const bool pending = Vu1Native::branchPending(vu);\n"
                                               "        if (pc == 0x8u && !pending)\n            goto N1;\n"
                                               "        Vu1Native::noteDeopt(vu, Vu1Native::DeoptDispatch);\n"
                                               "        goto deopt;\n    }\n");
}

TEST(StepOutput, BlockVariantsByNodeKind)
{
    // 0: XGKICK VI1 with D and T bits; 8: reserved upper; 16: NOP; 24: XGKICK.
    Graph g;
    // The D and T bits on this pair produce the dBitEnabled and tBitEnabled checks in N0's
    // prologue.
    putPair(g.image, 0, assembleLower("XGKICK VI01"), kUpperNop | vutest::kDBit | vutest::kTBit);
    putPair(g.image, 8, kLowerNop, 0x30);
    putPair(g.image, 24, assembleLower("XGKICK VI01"), kUpperNop);
    // Nodes 3 and 4 share pc 24, and node 5 repeats pc 0. This lets one pair carry different
    // kickWait settings.
    g.nodes = {plainNode(0), plainNode(8), plainNode(16), plainNode(24), plainNode(24), plainNode(0)};
    link(g, 0, {1});
    // kickWait names the node to jump to once a pending XGKICK has drained: node 0's 5 becomes
    // "goto N5" inside the wait block.
    g.nodes[0].kickWait = 5;
    // An unsupported node emits no step call and no pair constant.
    g.nodes[1].unsupported = true;
    link(g, 3, {2});
    g.nodes[3].kickWait = 3;   // itself: no inner jump
    link(g, 4, {2});           // kickWait none: no inner jump
    link(g, 5, {1});
    g.nodes[5].kickWait = 5;
    link(g, 2, {1});           // backward edge makes node 1 a loop target
    g.entries = {0};
    g.entryNodes = {0};
    g.analyse();
    // The assertion guards the premise: N1 is emitted only because it is a loop target, which the
    // back edge from node 2 makes it.
    ASSERT_TRUE(g.flags.loopTargets[1]);
    const std::string text = stepText(g);

    // All three hand-backs in N0 store pc 0x0, node 0's pc, before deopting.
    const std::string handBack = "        Vu1Native::setPc(vu, 0x0u);\n";
    // The prologue order is fixed: XGKICK wait first, then the D bit, then the T bit, all before
    // the step switch.
    EXPECT_EQ(section(text, "N0:", "    switch (S0"),
              "N0:\n    if (Vu1Native::xgkickActive(vu))\n    {\n        Vu1Native::waitXgkick(vu);\n"
              "        if (!Vu1Native::timingDrained(vu))\n        {\n" +
                  handBack +
                  "            Vu1Native::noteDeopt(vu, Vu1Native::DeoptXgkickBusy);\n            goto deopt;\n"
                  "        }\n        goto N5;\n    }\n"
                  "    if (Vu1Native::dBitEnabled(vu))\n    {\n" +
                  handBack +
                  "        Vu1Native::noteDeopt(vu, Vu1Native::DeoptHaltBit);\n        goto deopt;\n    }\n"
                  "    if (Vu1Native::tBitEnabled(vu))\n    {\n" +
                  handBack +
                  "        Vu1Native::noteDeopt(vu, Vu1Native::DeoptHaltBit);\n        goto deopt;\n    }\n");
    // The D and T bits keep the pair off the plain step but not off the direct jump.
    EXPECT_NE(text.find("    switch (S0(vu, f, 0u))"), std::string::npos);
    // The halt-bit checks sit before the step call, so the block can still end in a direct goto to
    // its single successor.
    EXPECT_NE(section(text, "N0:", "N1:").find("    goto N1;\n"), std::string::npos);
    // An unsupported loop target is only its label and the jump to deopt.
    EXPECT_EQ(section(text, "N1:", "N2:"), "N1:\n    goto deopt;\n");
    // Pc 8 is reached only through the unsupported node, so no kP8 is emitted.
    EXPECT_EQ(text.find("kP8"), std::string::npos);
    // Without a jump target, the wait block only waits and hands back at 0x18 (24, the pc of nodes
    // 3 and 4) if timing has not drained; otherwise it falls through to the step.
    const std::string waitWithoutJump =
        "    if (Vu1Native::xgkickActive(vu))\n    {\n        Vu1Native::waitXgkick(vu);\n"
        "        if (!Vu1Native::timingDrained(vu))\n        {\n        Vu1Native::setPc(vu, 0x18u);\n"
        "            Vu1Native::noteDeopt(vu, Vu1Native::DeoptXgkickBusy);\n            goto deopt;\n        }\n    }\n";
    // Nodes 3 and 4 emit the same text: kickWait pointing at the node itself acts like having no
    // kickWait.
    EXPECT_EQ(section(text, "N3:", "    switch"), "N3:\n" + waitWithoutJump);
    EXPECT_EQ(section(text, "N4:", "    switch"), "N4:\n" + waitWithoutJump);
}

TEST(StepOutput, NodeWithoutEdgesAlwaysHandsBack)
{
    Graph g;
    // A lone node with no edges that is not marked exit: Ended deopts with DeoptExit, and the
    // dispatch after the step has no cases at all.
    g.nodes = {plainNode(0)};
    g.entries = {0};
    g.entryNodes = {0};
    g.analyse();
    const std::string text = stepText(g);
    EXPECT_EQ(section(text, "N0:", "done:"), "N0:\n" + stepSwitch("S0(vu, f, 0u)", false) +
                                                 "    {\n        const uint32_t pc = Vu1Native::pc(vu);\n"
                                                 "        const bool pending = Vu1Native::branchPending(vu);\n"
                                                 "        Vu1Native::noteDeopt(vu, Vu1Native::DeoptDispatch);\n"
                                                 "        goto deopt;\n    }\n");
}

TEST(StepOutput, EmptyEntryListRejectsEveryStart)
{
    Graph g;
    // No nodes and no entries, with analyse still called before stepText.
    g.analyse();
    const std::string text = stepText(g);
    EXPECT_NE(text.find("    switch (startPC)\n    {\n    default:\n        return Vu1Native::NotHandled;\n    }\n"),
              std::string::npos);
    // Since no node labels exist, the second switch is followed directly by done:.
    EXPECT_NE(text.find("    switch (startPC)\n    {\n    default:\n        goto deopt;\n    }\n\ndone:\n"),
              std::string::npos);
    EXPECT_NE(text.find("deopt:\n    return Vu1Native::continueInInterpreter(vu, f, vuCode);\n}\n"), std::string::npos);
    // 0 of 0 pairs: the flags are exact.
    EXPECT_NE(text.find("rt_vu1_native_flags_exact()\n{\n    return 1;\n}\n"), std::string::npos);
}

TEST(StepOutput, UsageTextCarriesEveryFieldInOrder)
{
    // Each field gets a distinct value, so swapping any two fields in emitUsage changes the text.
    VU1Interpreter::InstructionUsage u;
    u.vfReads[0] = {5, 14};
    u.vfReads[1] = {7, 1};
    u.vfWrite = {9, 10};
    u.vfReadCount = 2;
    u.viReadMask = 0x8002;
    u.viWriteMask = 0x10;
    u.accReadMask = 3;
    u.accWriteMask = 12;
    u.latency = 13;
    u.vfLatency = 2;
    u.viLatency = 1;
    u.pipeline = Vu1Native::Pipeline::Xgkick;
    u.waitQ = true;
    u.waitP = false;
    u.readsClip = true;
    u.writesClip = false;
    u.integerOp = true;
    u.reserved = false;
    // Masks print in decimal (0x8002 is 32770, 0x10 is 16), booleans print as 1 or 0, and the
    // pipeline is cast from its number, here 7 for Xgkick.
    EXPECT_EQ(emitUsage(u), "{{{{5,14},{7,1}}},{9,10},2,32770,16,3,12,13,2,1,static_cast<Vu1Native::Pipeline>(7),1,0,1,0,1,0}");
}

TEST(StepOutput, ImageHashOfTheZeroImage)
{
    // This pins the hash of a 16384-byte image of zeros, so any change to imageHash shows up here.
    EXPECT_EQ(hex(imageHash(std::vector<uint8_t>(16384, 0))), "0x9c1bda7f8c872325");
}
