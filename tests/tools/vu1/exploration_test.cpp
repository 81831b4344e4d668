// State-space exploration over assembled microprograms.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "runtime/gs/gs_frontend.h"
#include "tools/vu1/entry_points.h"
#include "tools/vu1/exploration.h"
#include "tools/vu1/vu1_timing.h"
#include "velloc_test_support.h"

using namespace vellocTest;
using vutest::assembleLower;
using vutest::assembleUpper;
using vutest::kEBit;
using vutest::kLowerNop;
using vutest::kUpperNop;
using vutest::VuProgram;

namespace {

// Records every packet the GS parses.
struct PacketLog : GSPacketObserver {
    std::vector<std::vector<uint8_t>> packets;
    void onPacket(uint32_t, const uint8_t* data, uint32_t size) override { packets.emplace_back(data, data + size); }
};

struct Explored {
    std::optional<Exploration> graph;
    std::string log;
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> packets;

    const std::vector<Node>& nodes() const { return graph->nodes; }
};

Explored exploreImage(const std::vector<uint8_t>& image, const std::vector<uint32_t>& entries,
                      std::vector<uint8_t> data = std::vector<uint8_t>(16384, 0), size_t maxNodes = kMaxNodes)
{
    Explored r;
    const VU1Interpreter base = baseInterpreter();
    GS gs;
    PacketLog packets;
    gs.setPacketObserver(&packets);
    std::ostringstream log;
    r.data = std::move(data);
    r.graph = explore(ExplorationInput{image, entries, linkViMask(image, base), base, r.data.data(), gs, maxNodes},
                      log);
    gs.setPacketObserver(nullptr);
    r.log = log.str();
    r.packets = packets.packets;
    return r;
}

Explored exploreProgram(const VuProgram& program, const std::vector<uint32_t>& entries = {0})
{
    return exploreImage(imageOf(program), entries);
}

// The nodes at one pc, in index order.
std::vector<size_t> nodesAt(const std::vector<Node>& nodes, uint32_t pc)
{
    std::vector<size_t> found;
    for (size_t k = 0; k < nodes.size(); ++k)
        if (nodes[k].pc == pc)
            found.push_back(k);
    return found;
}

uint32_t reservedUpperWord()
{
    const VU1Interpreter vu = baseInterpreter();
    for (uint32_t index = 0; index < 0x80; ++index) {
        const uint32_t upper = 0x3c | ((index >> 2) << 6) | (index & 3);
        std::vector<uint8_t> code(8, 0);
        const uint32_t words[2] = {kLowerNop, upper};
        std::memcpy(code.data(), words, 8);
        if (vu.decodeInstructionPair(code.data(), 0).upperUsage.reserved)
            return upper;
    }
    return 0;
}

} // namespace

TEST(Exploration, EmptyAndRepeatedEntries)
{
    const Explored none = exploreImage(nopImage(), {});
    ASSERT_TRUE(none.graph);
    EXPECT_TRUE(none.nodes().empty());
    EXPECT_TRUE(none.graph->entryNodes.empty());
    EXPECT_EQ(none.log, "0 nodes (0 exits, 0 unsupported)\n");

    VuProgram p;
    p.exit();
    const Explored twice = exploreProgram(p, {0, 0});
    ASSERT_TRUE(twice.graph);
    EXPECT_EQ(twice.graph->entryNodes, (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(twice.nodes().size(), 2u);
    EXPECT_EQ(twice.log, "2 nodes (1 exits, 0 unsupported)\n");
}

TEST(Exploration, UnsupportedPairs)
{
    // An entry whose pair would end past code memory is unsupported without decoding.
    for (uint32_t entry : {0x4000u, 0x3ffcu, 0xfffffff8u}) {
        const Explored r = exploreImage(nopImage(), {entry});
        ASSERT_TRUE(r.graph);
        ASSERT_EQ(r.nodes().size(), 1u) << entry;
        EXPECT_TRUE(r.nodes()[0].unsupported);
        EXPECT_TRUE(r.nodes()[0].edges.empty());
        EXPECT_EQ(r.log, "1 nodes (0 exits, 1 unsupported)\n");
    }
    // A reserved upper word beside an ordinary lower one.
    const uint32_t reserved = reservedUpperWord();
    ASSERT_NE(reserved, 0u);
    std::vector<uint8_t> image = nopImage();
    putPair(image, 8, assembleLower("IADDIU VI01, VI00, 1"), reserved);
    const Explored r = exploreImage(image, {0});
    ASSERT_TRUE(r.graph);
    ASSERT_EQ(r.nodes().size(), 2u);
    EXPECT_FALSE(r.nodes()[0].unsupported);
    EXPECT_TRUE(r.nodes()[1].unsupported);
    EXPECT_EQ(r.nodes()[1].stall, 0u);
}

TEST(Exploration, ConditionalBranchHasTakenThenNotTakenEdges)
{
    VuProgram p;
    p.lower("IADDIU VI01, VI00, 1");
    p.lower("IBNE VI01, VI00, -2");   // taken target: 8 + 8 - 16 = 0
    p.lower("NOP");
    p.exit();
    const Explored r = exploreProgram(p);
    ASSERT_TRUE(r.graph);
    for (size_t i : nodesAt(r.nodes(), 8)) {
        const Node& n = r.nodes()[i];
        ASSERT_EQ(n.edges.size(), 2u);
        EXPECT_TRUE(n.edges[0].branchPending);
        EXPECT_EQ(n.edges[0].branchTarget, 0u);
        EXPECT_EQ(n.edges[0].pc, 16u);
        EXPECT_FALSE(n.edges[1].branchPending);
        EXPECT_EQ(n.edges[1].pc, 16u);
    }
    // Backward offset wraps modulo 16 KiB.
    std::vector<uint8_t> image = nopImage();
    putPair(image, 0, assembleLower("IBEQ VI00, VI00, -10"), kUpperNop);
    const Explored w = exploreImage(image, {0});
    ASSERT_TRUE(w.graph);
    EXPECT_EQ(w.nodes()[0].edges[0].branchTarget, 0x4000u - 72);
}

TEST(Exploration, ExitNodeAfterTheEBitPair)
{
    VuProgram p;
    p.lower("NOP");
    p.pair("NOP", "NOP", kEBit);
    p.lower("NOP");
    const Explored r = exploreProgram(p);
    ASSERT_TRUE(r.graph);
    ASSERT_EQ(r.nodes().size(), 3u);
    EXPECT_FALSE(r.nodes()[1].exit);
    EXPECT_TRUE(r.nodes()[2].exit);
    EXPECT_TRUE(r.nodes()[2].edges.empty());
    EXPECT_EQ(r.nodes()[2].entrySnapshot.flags & 2, 2);   // the E bit travels in the timing state
    EXPECT_EQ(r.nodes()[2].exitSnapshot.pc, 24);
    EXPECT_EQ(r.log, "3 nodes (1 exits, 0 unsupported)\n");
}

// The delay slot of an E-bit pair, also an entry of its own: reached through
// the E bit it ends the program, entered directly it runs on. The two states
// differ only in the E bit, which keeps them apart.
TEST(Exploration, EBitKeepsTheDelaySlotApartFromAnEntryThere)
{
    VuProgram p;
    p.pair("NOP", "NOP", kEBit);
    p.lower("NOP");
    p.pair("NOP", "NOP", kEBit);
    p.lower("NOP");
    const Explored r = exploreProgram(p, {0, 8});
    ASSERT_TRUE(r.graph);
    const std::vector<size_t> slot = nodesAt(r.nodes(), 8);
    ASSERT_EQ(slot.size(), 2u);
    EXPECT_EQ(r.graph->entryNodes[1], slot[0]);
    EXPECT_FALSE(r.nodes()[slot[0]].exit);
    EXPECT_TRUE(r.nodes()[slot[1]].exit);
    ASSERT_EQ(r.nodes()[0].edges.size(), 1u);
    EXPECT_EQ(r.nodes()[0].edges[0].node, slot[1]);
    EXPECT_EQ(r.log, "5 nodes (2 exits, 0 unsupported)\n");
}

TEST(Exploration, LoopWithRepeatingTimingIsFinite)
{
    VuProgram p;
    p.label("top");
    p.upper("ADD.xyzw VF01, VF01, VF02");
    p.lower("B top");
    p.lower("NOP");
    const Explored r = exploreProgram(p);
    ASSERT_TRUE(r.graph);
    EXPECT_LT(r.nodes().size(), 40u);
    bool backEdge = false;
    for (const Node& n : r.nodes())
        for (const Edge& e : n.edges)
            backEdge = backEdge || r.nodes()[e.node].pc <= n.pc;
    EXPECT_TRUE(backEdge);
}

TEST(Exploration, KickWaitNodes)
{
    // Drained at the XGKICK: the node is its own kick-wait node.
    VuProgram drained;
    drained.lower("XGKICK VI00");
    drained.exit();
    const Explored a = exploreProgram(drained);
    ASSERT_TRUE(a.graph);
    EXPECT_EQ(a.nodes()[0].kickWait, 0u);
    EXPECT_EQ(a.nodes()[0].drain, 0u);

    // A pending write at the XGKICK: a kick-wait node at the same pc, created
    // before the successor, whose own kick-wait is itself.
    VuProgram busy;
    busy.upper("ADD.xyzw VF01, VF01, VF01");
    busy.lower("XGKICK VI00");
    busy.exit();
    const Explored b = exploreProgram(busy);
    ASSERT_TRUE(b.graph);
    const Node& kick = b.nodes()[1];
    ASSERT_EQ(kick.pc, 8u);
    ASSERT_EQ(kick.kickWait, 2u);
    EXPECT_EQ(b.nodes()[2].pc, 8u);
    EXPECT_EQ(b.nodes()[2].kickWait, 2u);
    EXPECT_EQ(b.nodes()[2].drain, 0u);
    EXPECT_EQ(kick.drain, 3u);
    EXPECT_EQ(kick.edges.size(), 1u);
    EXPECT_EQ(kick.edges[0].node, 3u);
}

TEST(Exploration, GsReceivesOnlySingleQuadwordEopPackets)
{
    // Quadword 0: EOP with NLOOP 0; quadword 1: EOP with NLOOP 1 (two quadwords).
    std::vector<uint8_t> data(16384, 0);
    data[7] = 0x80;                 // EOP (bit 15 of the tag's low word)... set below properly
    data.assign(16384, 0);
    const uint64_t eopOnly = uint64_t(1) << 15;
    const uint64_t eopOneLoop = (uint64_t(1) << 15) | 1;
    std::memcpy(data.data(), &eopOnly, 8);
    std::memcpy(data.data() + 16, &eopOneLoop, 8);
    VuProgram p;
    p.lower("IADDIU VI01, VI00, 1");
    p.lower("NOP");
    p.lower("NOP");
    p.lower("XGKICK VI00");
    p.lower("XGKICK VI01");
    p.exit();
    const Explored r = exploreImage(imageOf(p), {0}, data);
    ASSERT_TRUE(r.graph);
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.packets[0], std::vector<uint8_t>(data.begin(), data.begin() + 16));
}

TEST(Exploration, ProvenanceOfQAndP)
{
    // DIV (latency 7) lands while later NOPs run; EEXP takes an EFU slot.
    VuProgram p;
    p.lower("DIV Q, VF00w, VF00w");
    p.lower("EEXP P, VF00w");
    for (int k = 0; k < 6; ++k)
        p.lower("NOP");
    p.lower("WAITQ");
    p.lower("WAITP");
    p.exit();
    const Explored r = exploreProgram(p);
    ASSERT_TRUE(r.graph);
    const std::vector<Node>& n = r.nodes();
    EXPECT_EQ(n[1].pNewSlot, 0);
    EXPECT_EQ(n[0].pNewSlot, -1);
    int qAfter = 0;
    int pAfter = 0;
    int pBefore = 0;
    for (const Node& node : n) {
        qAfter += node.qCommitAfter;
        pAfter += node.pCommitAfter >= 0;
        pBefore += node.pCommitBefore >= 0;
    }
    EXPECT_EQ(qAfter, 1);                       // one pair sees Q land after it
    EXPECT_EQ(pAfter + pBefore, 1);             // P lands once, during WAITP's stall or a pair
    size_t waitp = nodesAt(n, 9 * 8).at(0);
    EXPECT_EQ(n[waitp].pCommitBefore, 0);
    EXPECT_GT(n[waitp].stall, 0u);
}

TEST(Exploration, FdivDueAtEntryIsWarned)
{
    VU1Interpreter base = baseInterpreter();
    const std::vector<uint8_t> image = nopImage();
    // Reach a due-but-uncommitted FDIV result by hand through the base state.
    base.fdivPending.busy = true;
    base.fdivPending.readyCycle = 0;
    base.nextCommitCycle = 0;
    GS gs;
    std::vector<uint8_t> data(16384, 0);
    std::ostringstream log;
    const std::vector<uint32_t> entries = {0x3ff8};
    const auto graph = explore(ExplorationInput{image, entries, 0, base, data.data(), gs, kMaxNodes}, log);
    ASSERT_TRUE(graph);
    EXPECT_EQ(log.str().substr(0, 48), "warning: node 0 has an FDIV result due at entry\n");
    EXPECT_TRUE(graph->nodes[0].qCommitBefore || graph->nodes[0].qCommitAfter);
}

TEST(Exploration, StoresAreSeenByLaterStates)
{
    // Entry 0 stores 5 to data word 0; entry 0x100 loads it into VI2 and jumps through it.
    VuProgram p;
    p.lower("IADDIU VI01, VI00, 0x20");
    p.lower("ISW.x VI01, 0(VI00)");
    for (int k = 0; k < 4; ++k)
        p.lower("NOP");
    p.exit();
    std::vector<uint8_t> image = imageOf(p);
    putPair(image, 0x100, assembleLower("NOP"), kUpperNop);
    putPair(image, 0x108, assembleLower("ILW.x VI02, 0(VI00)"), kUpperNop);
    for (uint32_t pc = 0x110; pc < 0x130; pc += 8)
        putPair(image, pc, kLowerNop, kUpperNop);
    putPair(image, 0x130, assembleLower("JR VI02"), kUpperNop);
    const Explored r = exploreImage(image, {0, 0x100});
    ASSERT_TRUE(r.graph);
    EXPECT_FALSE(nodesAt(r.nodes(), 0x100 + 0x30 + 8).empty());
    // The JR's delay slot edge holds the stored target 0x20 * 8.
    const size_t jr = nodesAt(r.nodes(), 0x130).at(0);
    ASSERT_EQ(r.nodes()[jr].edges.size(), 1u);
    EXPECT_TRUE(r.nodes()[jr].edges[0].branchPending);
    EXPECT_EQ(r.nodes()[jr].edges[0].branchTarget, 0x100u);
}

TEST(Exploration, JrThroughTwoCallSitesGivesTwoJrNodes)
{
    VuProgram p;
    p.lower("BAL VI15, sub");
    p.lower("NOP");
    p.lower("BAL VI15, sub");
    p.lower("NOP");
    p.exit();
    p.label("sub");
    p.lower("JR VI15");
    p.lower("NOP");
    const Explored r = exploreProgram(p);
    ASSERT_TRUE(r.graph);
    const std::vector<size_t> jrs = nodesAt(r.nodes(), 48);
    ASSERT_EQ(jrs.size(), 2u);
    std::set<uint32_t> targets;
    for (size_t i : jrs) {
        ASSERT_EQ(r.nodes()[i].edges.size(), 1u);
        EXPECT_TRUE(r.nodes()[i].edges[0].branchPending);
        targets.insert(r.nodes()[i].edges[0].branchTarget);
    }
    EXPECT_EQ(targets, (std::set<uint32_t>{16, 32}));
}

// The node limit: an unreachable JR VI1 keys VI1; a 4-pair loop counting VI1
// passes the limit, a 3-pair loop stops at 3 * 65536 nodes.
TEST(Exploration, NodeLimit)
{
    for (int pairs : {3, 4}) {
        std::vector<uint8_t> image = nopImage();
        putPair(image, 0, assembleLower("IADDIU VI01, VI01, 1"), kUpperNop);
        putPair(image, 8, kLowerNop, kUpperNop);
        putPair(image, 8 * (pairs - 2), assembleLower(pairs == 3 ? "B -2" : "B -3"), kUpperNop);
        putPair(image, 0x2000, assembleLower("JR VI01"), kUpperNop);
        const Explored r = exploreImage(image, {0});
        if (pairs == 4) {
            EXPECT_FALSE(r.graph);
            EXPECT_EQ(r.log, "velloc: state space too large (200001 nodes)\n");
        } else {
            ASSERT_TRUE(r.graph);
            EXPECT_EQ(r.nodes().size(), 196608u);
            EXPECT_EQ(r.log, "196608 nodes (0 exits, 0 unsupported)\n");
        }
    }
}

TEST(Exploration, LimitIsCheckedBeforeEachStep)
{
    // A straight run of N NOP pairs then an exit: exactly maxNodes nodes complete.
    VuProgram p;
    for (int k = 0; k < 8; ++k)
        p.lower("NOP");
    p.exit();
    const size_t total = exploreProgram(p).nodes().size();
    EXPECT_TRUE(exploreImage(imageOf(p), {0}, std::vector<uint8_t>(16384, 0), total).graph);
    const Explored over = exploreImage(imageOf(p), {0}, std::vector<uint8_t>(16384, 0), total - 1);
    EXPECT_FALSE(over.graph);
    EXPECT_EQ(over.log, "velloc: state space too large (" + std::to_string(total) + " nodes)\n");
}

// Every run of the interpreter from an entry follows the explored graph edge
// by edge, with each node's snapshot and stall.
TEST(Exploration, InterpreterRunsFollowTheGraph)
{
    const char* lowers[] = {"DIV Q, VF01x, VF02y", "EEXP P, VF03x", "WAITQ", "WAITP", "IADDIU VI02, VI02, 1",
                            "ISUBIU VI03, VI03, 1", "MFP.x VF06, P", "LQ.xyzw VF05, 0(VI00)", "NOP", "NOP",
                            "IADD VI04, VI02, VI03", "FMAND VI05, VI04"};
    const char* uppers[] = {"ADD.xyzw VF01, VF01, VF05", "MUL.xy VF04, VF06, VF01", "MULq.x VF07, VF02, Q",
                            "NOP", "NOP", "MADDAx.xyzw ACC, VF02, VF03"};
    std::mt19937 rng(11);
    for (int program = 0; program < 40; ++program) {
        std::vector<uint8_t> image = nopImage();
        // No branch sits in another branch's delay slot: both outcomes of a
        // conditional branch are explored from the state after it, which a
        // branch in a delay slot does not reach (the generated code hands
        // such runs back to the interpreter).
        const int length = 6 + int(rng() % 10);
        bool lastWasBranch = false;
        for (int k = 0; k < length; ++k) {
            uint32_t lower = assembleLower(lowers[rng() % std::size(lowers)]);
            const bool branch = k > 1 && !lastWasBranch && rng() % 5 == 0;
            lastWasBranch = branch;
            if (branch) {
                const int back = -int(1 + rng() % k) - 1;
                lower = assembleLower(std::string(rng() % 2 ? "IBNE VI02, VI03, " : "IBGTZ VI03, ") +
                                      std::to_string(back));
            }
            putPair(image, 8 * k, lower, assembleUpper(uppers[rng() % std::size(uppers)]));
        }
        putPair(image, 8 * length, kLowerNop, kUpperNop | kEBit);
        const Explored r = exploreImage(image, {0});
        ASSERT_TRUE(r.graph);

        VU1Interpreter vu = baseInterpreter();
        std::vector<uint8_t> data(16384, 0);
        GS gs;
        vu.state.vi[3] = int32_t(rng() % 4);
        vu.dataMemory = data.data();
        vu.dataSize = 16384;
        vu.gs = &gs;
        size_t node = r.graph->entryNodes[0];
        for (int step = 0; step < 400; ++step) {
            const Node& n = r.nodes()[node];
            ASSERT_EQ(vu.state.pc, n.pc);
            const LeanSnapshot snap = Vu1Native::leanSnapshot(vu);
            ASSERT_EQ(snap.timing, n.entrySnapshot.timing) << program << " " << step;
            ASSERT_EQ(snap.flags, n.entrySnapshot.flags);
            ASSERT_EQ(snap.qDue, n.entrySnapshot.qDue);
            ASSERT_EQ(snap.pDue[0], n.entrySnapshot.pDue[0]);
            ASSERT_EQ(snap.efuBusy, n.entrySnapshot.efuBusy);
            const auto pair = vu.decodeInstructionPair(image.data(), vu.state.pc);
            ASSERT_EQ(Vu1Native::resolveStall(vu, pair), n.stall) << program << " " << step;
            const bool ended = vu.executePair(pair, data.data(), 16384, gs, nullptr, 16384);
            ASSERT_EQ(ended, n.exit);
            if (ended)
                break;
            bool found = false;
            for (const Edge& e : n.edges)
                if (e.pc == vu.state.pc && e.branchPending == (vu.state.branchPending != 0) &&
                    (!e.branchPending || e.branchTarget == vu.state.branchTarget)) {
                    node = e.node;
                    found = true;
                    break;
                }
            ASSERT_TRUE(found) << program << " " << step;
        }
    }
}

// A transfer the interpreter refuses (a tag with FLG 3) is reported and the
// exploration goes on; the report flag is cleared after the pair.
TEST(Exploration, InterpreterReportsDoNotStopTheExploration)
{
    std::vector<uint8_t> data(16384, 0);
    const uint64_t badTag = (uint64_t(1) << 15) | (uint64_t(3) << 58);
    std::memcpy(data.data(), &badTag, 8);
    VuProgram p;
    p.lower("XGKICK VI00");
    p.lower("XGKICK VI00");
    p.exit();
    testing::internal::CaptureStderr();
    const Explored r = exploreImage(imageOf(p), {0}, data);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.graph);
    EXPECT_EQ(r.log, "4 nodes (1 exits, 0 unsupported)\n");
    EXPECT_TRUE(r.packets.empty());
    size_t reports = 0;
    for (size_t at = err.find('\n'); at != std::string::npos; at = err.find('\n', at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << err;   // one per executed XGKICK
}
