// The lean node blocks: stubs, budget and halt checks, the XGKICK wait, JR
// and store checks, Q and P commits, branch resolution, exit blocks and the
// three graph-consistency failures.

#include <gtest/gtest.h>

#include <sstream>

#include "output_test_support.h"
#include "runtime/vu/vu_test_encoder.h"
#include "tools/vu1/lean_nodes.h"
#include "velloc_test_support.h"

using namespace outputTest;
using vellocTest::putPair;
using vutest::assembleLower;
using vutest::kLowerNop;
using vutest::kUpperNop;

namespace {

// The trailer that writeNodeBodies writes after a successful run: the shared deopt label, which
// hands the node index dn and the reason dr to leanDeopt, followed by the function's closing
// brace.
const std::string kDeoptExit = "deopt:\n    return Vu1Native::leanDeopt(vu, f, c, cyc, vu1gen::kLeanNodes[dn], "
                               "vu1gen::kLeanTiming, dr, vuCode);\n}\n\n";

// Runs writeNodeBodies and keeps its text, its messages in err and its result in ok. write pads
// loopTargets with false up to the node count and keeps any entries a test has already set.
struct Blocks {
    Graph graph;
    std::vector<bool> loopTargets;
    std::string err;
    bool ok = true;

    std::string write(std::vector<uint64_t> indices)
    {
        loopTargets.resize(graph.nodes.size(), false);
        std::ostringstream out;
        std::ostringstream messages;
        ok = writeNodeBodies(out, messages, LeanNodeContext{graph.nodes, graph.image, graph.decoder, loopTargets},
                             indices);
        err = messages.str();
        return out.str();
    }
    // Writes one node and strips the trailer, which is present only when the writer succeeded.
    std::string block(uint64_t n)
    {
        const std::string text = write({n});
        return text.substr(0, text.size() - (ok ? kDeoptExit.size() : 0));
    }
};

std::string stub(uint64_t n, const std::string& reason, const std::string& indent = "    ")
{
    return deoptStub(n, reason, indent);
}

} // namespace

// viOperand gives the literal 0 for register 0 and c.viBackup when the second argument names the
// same register. Otherwise it gives the live R.vi entry, as 255 does here.
TEST(LeanNodes, StubAndOperandTexts)
{
    EXPECT_EQ(stub(7, "DeoptStep"), "    {\n        dn = 7u;\n        dr = Vu1Native::DeoptStep;\n        goto deopt;\n    }\n");
    EXPECT_EQ(viOperand(0, 0), "0");
    EXPECT_EQ(viOperand(3, 3), "c.viBackup");
    EXPECT_EQ(viOperand(3, 255), "R.vi[3]");
}

// An unsupported node is written as its label and a DeoptStep stub only, without the budget check
// a loop target would otherwise get.
TEST(LeanNodes, UnsupportedNodeIsOnlyAStub)
{
    Blocks b;
    b.graph.nodes = {plainNode(8)};
    b.graph.nodes[0].unsupported = true;
    b.loopTargets = {true};
    EXPECT_EQ(b.write({0}), "N0:\n" + stub(0, "DeoptStep") + kDeoptExit);
}

// Node 0 is a loop target, so it first checks the cycle budget and a stop request, then the D and
// T bits its upper word carries. Only then does it call X1a8, the helper named after the pair's
// pc.
TEST(LeanNodes, PlainBlocksWithStallsAndCommits)
{
    Blocks b;
    putPair(b.graph.image, 0x1a8, kLowerNop, kUpperNop | vutest::kDBit | vutest::kTBit);
    putPair(b.graph.image, 0x1b0, assembleLower("EEXP P, VF03y"), kUpperNop);
    b.graph.nodes = {plainNode(0x1a8), plainNode(0x1b0), plainNode(0x1b8)};
    link(b.graph, 0, {1});
    link(b.graph, 1, {2});
    link(b.graph, 2, {0});
    b.loopTargets = {true, false, false};
    EXPECT_EQ(b.block(0), "N0:\n    if (cyc >= f.budgetEnd || Vu1Native::stopRequested(vu))\n" + stub(0, "DeoptStep") +
                              "    if (Vu1Native::dBitEnabled(vu))\n" + stub(0, "DeoptHaltBit") +
                              "    if (Vu1Native::tBitEnabled(vu))\n" + stub(0, "DeoptHaltBit") +
                              "    X1a8(vu, s, mem, c, cyc, R);\n    cyc += 1u;\n    goto N1;\n");
    // Node 1 is not a loop target, so it gets no budget check. Its expected order is: Q commit due
    // in 2, P slot 1, the stall of 3, the pair, the new P value into slot 0, then the Q commit due
    // in 1 and P slot 0, and finally the pair's own cycle.
    Node& n = b.graph.nodes[1];
    n.stall = 3;
    n.qCommitBefore = true;
    n.entrySnapshot.qDue = 2;
    n.pCommitBefore = 1;
    n.pNewSlot = 0;
    n.qCommitAfter = true;
    n.pCommitAfter = 0;
    EXPECT_EQ(b.block(1), "N1:\n    Vu1Native::leanCommitQR(vu, c, R, cyc + 2u);\n    s.p = c.p[1];\n    cyc += 3u;\n"
                          "    X1b0(vu, s, mem, c, cyc, R);\n    c.p[0] = c.pNew;\n"
                          "    Vu1Native::leanCommitQR(vu, c, R, cyc + 1u);\n    s.p = c.p[0];\n    cyc += 1u;\n"
                          "    goto N2;\n");
}

// Nodes 0 and 1 both hold the XGKICK at pc 0. head and foot frame the wait for a pending kick,
// which deopts while cyc is short of c.kickEnd and otherwise submits the pending kick.
TEST(LeanNodes, XgkickWaitVariants)
{
    Blocks b;
    putPair(b.graph.image, 0, assembleLower("XGKICK VI05"), kUpperNop);
    b.graph.nodes = {plainNode(0), plainNode(0), plainNode(8)};
    link(b.graph, 0, {2});
    link(b.graph, 1, {2});
    b.graph.nodes[0].stall = 2;
    const std::string head = "    if (c.kickPending)\n    {\n        if (cyc < c.kickEnd)\n        {\n";
    const std::string foot = "        }\n        else\n            Vu1Native::leanSubmitKick(vu, c);\n    }\n";
    // The kick passes VI05 and the cycle after the stall, and deopts with DeoptKickPacket when
    // leanKick fails.
    const auto kick = [](uint64_t n, uint32_t stall) {
        return "    if (!Vu1Native::leanKick(vu, c, mem, 0x4000u, R.vi[5], cyc + " + std::to_string(stall) + "u))\n" +
               stub(n, "DeoptKickPacket");
    };
    const std::string waitStub = stub(0, "DeoptXgkickBusy", "            ");
    // No kick-wait node: only the stub inside the wait.
    EXPECT_EQ(b.block(0), "N0:\n" + head + waitStub + foot + kick(0, 2) + "    cyc += 2u;\n"
                          "    X0(vu, s, mem, c, cyc, R);\n    cyc += 1u;\n    goto N2;\n");
    // The node itself: wait unless stressed.
    b.graph.nodes[0].kickWait = 0;
    const std::string self = head + "            if (Vu1Native::leanStress())\n" + waitStub +
                             "            cyc = c.kickEnd;\n            Vu1Native::leanSubmitKick(vu, c);\n" + foot;
    // substr(4) skips the four characters of the N0: label and its newline.
    EXPECT_EQ(b.block(0).substr(4, self.size()), self);
    // Another node: commit what is pending, P slots by due count, then jump.
    b.graph.nodes[0].kickWait = 1;
    // A drain of 7 is the least room before c.kickEnd for which the node jumps to N1 instead of
    // deopting. Q commits at cyc + 4 from qDue, and slot 1 (due in 2) is restored before slot 0
    // (due in 5).
    b.graph.nodes[0].drain = 7;
    b.graph.nodes[0].entrySnapshot.qDue = 4;
    b.graph.nodes[0].entrySnapshot.pDue[0] = 5;
    b.graph.nodes[0].entrySnapshot.pDue[1] = 2;
    const std::string other = head + "            if (!Vu1Native::leanStress() && c.kickEnd - cyc >= 7u)\n            {\n"
                                     "                Vu1Native::leanCommitQR(vu, c, R, cyc + 4u);\n"
                                     "                s.p = c.p[1];\n                s.p = c.p[0];\n"
                                     "                cyc = c.kickEnd;\n                Vu1Native::leanSubmitKick(vu, c);\n"
                                     "                goto N1;\n            }\n" +
                              waitStub + foot;
    EXPECT_EQ(b.block(0).substr(4, other.size()), other);
    b.graph.nodes[0].entrySnapshot.pDue[1] = 5;   // equal: slot 0 first
    EXPECT_NE(b.block(0).find("                s.p = c.p[0];\n                s.p = c.p[1];\n"), std::string::npos);
    b.graph.nodes[0].entrySnapshot.pDue[0] = 0;   // due now: no line
    b.graph.nodes[0].entrySnapshot.qDue = 0;
    EXPECT_EQ(b.block(0).find("c.p[0]"), std::string::npos);
    EXPECT_EQ(b.block(0).find("leanCommitQR"), std::string::npos);
}

// In each Edge, true in the second field marks a successor reached with a branch pending to the
// third field's target, and the last field is the node the block jumps to.
TEST(LeanNodes, BranchesAndLinks)
{
    Blocks b;
    putPair(b.graph.image, 0x40, assembleLower("BAL VI15, 4"), kUpperNop);
    putPair(b.graph.image, 0x48, assembleLower("IBNE VI00, VI03, 2"), kUpperNop);
    putPair(b.graph.image, 0x50, assembleLower("JALR VI00, VI02"), kUpperNop);
    putPair(b.graph.image, 0x58, assembleLower("IBLTZ VI04, 2"), kUpperNop);
    putPair(b.graph.image, 0x60, assembleLower("JALR VI14, VI15"), kUpperNop);
    putPair(b.graph.image, 0x68, assembleLower("IBEQ VI05, VI06, 2"), kUpperNop);
    b.graph.nodes = {plainNode(0x40), plainNode(0x48), plainNode(0x50), plainNode(0x58), plainNode(0x60),
                     plainNode(0x68)};
    b.graph.nodes[0].edges = {Edge{0x48, true, 0x68, 1}};
    b.graph.nodes[1].edges = {Edge{0x50, true, 0x60, 2}, Edge{0x50, false, 0, 3}};
    b.graph.nodes[1].entrySnapshot.viBackup = 3;
    b.graph.nodes[2].edges = {Edge{0x58, true, 0x1a0, 4}};
    b.graph.nodes[3].exit = true;
    b.graph.nodes[3].exitSnapshot.pc = 0x60;
    b.graph.nodes[3].exitSnapshot.flags = 1;
    b.graph.nodes[3].exitSnapshot.branchTarget = 0x1a8;
    b.graph.nodes[3].exitSnapshot.branchDelay = 1;
    b.graph.nodes[3].exitSnapshot.qDue = 3;
    b.graph.nodes[3].exitSnapshot.pDue[1] = 9;
    // A JALR that ends the program (in the delay slot of the E bit): its
    // target is checked against the exit's, its link is written.
    b.graph.nodes[4].exit = true;
    b.graph.nodes[4].exitSnapshot.pc = 0x68;
    b.graph.nodes[4].exitSnapshot.flags = 1;
    b.graph.nodes[4].exitSnapshot.branchTarget = 0x20;
    // A conditional branch that ends the program and was not taken while
    // exploring (node 3's was): a run-time outcome that differs hands over.
    b.graph.nodes[5].exit = true;
    b.graph.nodes[5].exitSnapshot.pc = 0x70;
    b.graph.nodes[5].entrySnapshot.viBackup = 6;
    // Links are pair indices: BAL at 0x40 writes (0x40 + 16) / 8 = 10 into VI15.
    EXPECT_EQ(b.block(0), "N0:\n    X40(vu, s, mem, c, cyc, R);\n    Vu1Native::rSetVi(R, s, 15u, 10);\n"
                          "    cyc += 1u;\n    goto N1;\n");
    // VI00 reads as 0, and VI03 reads c.viBackup because the node's viBackup is 3.
    EXPECT_EQ(b.block(1), "N1:\n    X48(vu, s, mem, c, cyc, R);\n"
                          "    {\n        const bool taken = static_cast<int16_t>(c.viBackup) != static_cast<int16_t>(0);\n"
                          "        cyc += 1u;\n        if (taken)\n            goto N2;\n        goto N3;\n    }\n");
    // The JALR is checked against the target recorded while exploring: VI02 times 8, wrapped to
    // 0x3FFF, must equal 0x1a0, or the node deopts with DeoptDispatch.
    EXPECT_EQ(b.block(2), "N2:\n    if (((static_cast<uint32_t>(static_cast<uint16_t>(R.vi[2])) * 8u) & 0x3FFFu) != "
                          "0x1a0u)\n" +
                              stub(2, "DeoptDispatch") + "    X50(vu, s, mem, c, cyc, R);\n    cyc += 1u;\n    goto N4;\n");
    // Node 3's branch was taken while exploring, so the block deopts when it would not be taken.
    // It then hands back the exit snapshot: pc 0x60, the pending branch to 0x1a8, and leanEnd with
    // qDue 3 and P dues 0 and 9.
    EXPECT_EQ(b.block(3), "N3:\n    if (!(static_cast<int16_t>(R.vi[4]) < 0))\n" + stub(3, "DeoptDispatch") +
                              "    X58(vu, s, mem, c, cyc, R);\n"
                              "    {\n        const bool taken = static_cast<int16_t>(R.vi[4]) < 0;\n"
                              "        cyc += 1u;\n        s.pc = 0x60u;\n        s.branchPending = true;\n"
                              "        s.branchTarget = 0x1a8u;\n        s.branchDelay = 1;\n"
                              "        Vu1Native::leanEnd(vu, f, c, cyc, 3, 0, 9);\n        return Vu1Native::Handled;\n    }\n");
    // The exit JALR's target must match the snapshot's branchTarget 0x20, and its link (0x60 + 16)
    // / 8 = 14 is still written to VI14.
    EXPECT_EQ(b.block(4), "N4:\n    if (((static_cast<uint32_t>(static_cast<uint16_t>(R.vi[15])) * 8u) & 0x3FFFu) != "
                          "0x20u)\n" +
                              stub(4, "DeoptDispatch") +
                              "    X60(vu, s, mem, c, cyc, R);\n    Vu1Native::rSetVi(R, s, 14u, 14);\n    cyc += 1u;\n"
                              "    s.pc = 0x68u;\n    s.branchPending = true;\n    s.branchTarget = 0x20u;\n"
                              "    s.branchDelay = 0;\n    Vu1Native::leanEnd(vu, f, c, cyc, 0, 0, 0);\n"
                              "    return Vu1Native::Handled;\n");
    // Node 5's branch was not taken while exploring, so the condition that deopts is the same
    // taken test, with VI05 read live and VI06 read from c.viBackup.
    const std::string condition = "static_cast<int16_t>(c.viBackup) == static_cast<int16_t>(R.vi[5])";
    EXPECT_EQ(b.block(5), "N5:\n    if (" + condition + ")\n" + stub(5, "DeoptDispatch") +
                              "    X68(vu, s, mem, c, cyc, R);\n    {\n        const bool taken = " + condition +
                              ";\n        cyc += 1u;\n        s.pc = 0x70u;\n        s.branchPending = false;\n"
                              "        s.branchTarget = 0x0u;\n        s.branchDelay = 0;\n"
                              "        Vu1Native::leanEnd(vu, f, c, cyc, 0, 0, 0);\n"
                              "        return Vu1Native::Handled;\n    }\n");
}

// The conflict check uses the address that leanStoreAddrR computes from the raw SQ word, and the
// cycle after the stall of 4. The check is written before the stall is added.
TEST(LeanNodes, StoreChecksATransferInFlight)
{
    Blocks b;
    const uint32_t sq = assembleLower("SQ.xyzw VF01, 2(VI03)");
    putPair(b.graph.image, 8, sq, kUpperNop);
    b.graph.nodes = {plainNode(8), plainNode(16)};
    link(b.graph, 0, {1});
    b.graph.nodes[0].stall = 4;
    EXPECT_EQ(b.block(0), "N0:\n    if (c.kickPending && Vu1Native::leanKickConflict(c, Vu1Native::leanStoreAddrR(R, " +
                              hx(sq) + ", 0x4000u), cyc + 4u, 0x4000u))\n" + stub(0, "DeoptKickWrite") +
                              "    cyc += 4u;\n    X8(vu, s, mem, c, cyc, R);\n    cyc += 1u;\n    goto N1;\n");
}

// Node 1 is a plain node leading to node 0, which carries the broken edges. Writing 1, 0, 1 shows
// that the writer stops at node 0, prints one message, and writes neither the second N1 nor the
// trailer.
TEST(LeanNodes, GraphFailuresStopTheWriter)
{
    struct Case {
        const char* name;
        uint32_t lower;
        std::vector<Edge> edges;
        const char* message;
    };
    const Case cases[] = {
        {"plain node without an edge", kLowerNop, {}, "velloc: node without a single successor\n"},
        {"plain node with two edges", kLowerNop, {Edge{8, false, 0, 0}, Edge{8, false, 0, 0}},
         "velloc: node without a single successor\n"},
        {"JR without a pending successor", assembleLower("JR VI01"), {Edge{8, false, 0, 0}},
         "velloc: JR node without a single pending successor\n"},
        {"IBEQ with one successor", assembleLower("IBEQ VI01, VI02, 2"), {Edge{8, false, 0, 0}},
         "velloc: conditional branch without two successors\n"},
    };
    for (const Case& c : cases) {
        Blocks b;
        putPair(b.graph.image, 0, c.lower, kUpperNop);
        b.graph.nodes = {plainNode(0), plainNode(8)};
        b.graph.nodes[0].edges = c.edges;
        link(b.graph, 1, {0});
        const std::string text = b.write({1, 0, 1});
        EXPECT_FALSE(b.ok) << c.name;
        EXPECT_EQ(b.err, c.message) << c.name;
        EXPECT_EQ(text.find("deopt:"), std::string::npos) << c.name;
        EXPECT_EQ(text.rfind("N1:"), 0u) << c.name;   // the block after the failure is not written
    }
    // An empty index list still succeeds and writes only the trailer.
    Blocks empty;
    EXPECT_EQ(empty.write({}), kDeoptExit);
    EXPECT_TRUE(empty.ok);
}
