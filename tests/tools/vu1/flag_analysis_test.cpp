// Exact-flag analysis: readers, writers, the backward walk, node marks and
// the flags query.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "runtime/gs/gs_frontend.h"
#include "tools/vu1/entry_points.h"
#include "tools/vu1/exploration.h"
#include "tools/vu1/flag_analysis.h"
#include "velloc_test_support.h"

using namespace vellocTest;
using vutest::assembleLower;
using vutest::assembleUpper;
using vutest::kEBit;
using vutest::kIBit;
using vutest::kLowerNop;
using vutest::kUpperNop;

namespace {

// Readers see MAC or status bits that the latest writer replaces; a sticky
// reader sees a sticky status bit; a jump is a JR.
enum class Kind { Plain, Reader, Writer, ReaderWriter, StickyReader, Jump };

// A hand-built graph: node k at pc 8k (unless given), pairs chosen by kind.
struct Graph {
    std::vector<uint8_t> image = nopImage();
    std::vector<Node> nodes;
    std::vector<Kind> kinds;

    size_t add(uint32_t pc, Kind kind, bool unsupported = false)
    {
        const uint32_t reader = assembleLower("FMAND VI01, VI02");
        const uint32_t writer = assembleUpper("ADD.xyzw VF01, VF02, VF03");
        const uint32_t lower = kind == Kind::Reader || kind == Kind::ReaderWriter ? reader
                               : kind == Kind::StickyReader                      ? assembleLower("FSOR VI01, 0")
                               : kind == Kind::Jump                              ? assembleLower("JR VI01")
                                                                                 : kLowerNop;
        putPair(image, pc, lower, kind == Kind::Writer || kind == Kind::ReaderWriter ? writer : kUpperNop);
        Node node;
        node.pc = pc;
        node.unsupported = unsupported;
        nodes.push_back(node);
        kinds.push_back(kind);
        return nodes.size() - 1;
    }
    void edge(size_t from, size_t to, bool pending = false)
    {
        Edge e;
        e.pc = nodes[to].pc;
        e.node = to;
        e.branchPending = pending;
        nodes[from].edges.push_back(e);
    }
    // Edges along the given nodes, in order.
    void chain(const std::vector<size_t>& path)
    {
        for (size_t k = 1; k < path.size(); ++k)
            edge(path[k - 1], path[k]);
    }
    FlagAnalysis analyse() const { return analyseFlags(nodes, image, baseInterpreter()); }
};

} // namespace

TEST(FlagAnalysis, ReaderAndWriterTables)
{
    struct Lower {
        const char* text;
        bool reads;
    } lowers[] = {
        {"FSEQ VI01, 0x10", true},  {"FSSET 0x40", true},      {"FSAND VI01, 1", true},  {"FSOR VI01, 1", true},
        {"FMEQ VI01, VI02", true},  {"FMAND VI01, VI02", true}, {"FMOR VI01, VI02", true}, {"FCAND VI01, 1", false},
        {"FCGET VI01", false},      {"IADD VI01, VI02, VI03", false}, {"NOP", false},
    };
    for (const Lower& l : lowers)
        EXPECT_EQ(lowerReadsFlags(assembleLower(l.text)), l.reads) << l.text;

    // Readers of the sticky bits ZS, SS, US, OS (status bits 6-9).
    const Lower sticky[] = {
        {"FSOR VI01, 0", true},         {"FSEQ VI01, 0x1", true},       {"FSAND VI01, 0x40", true},
        {"FSAND VI01, 0x200", true},    {"FSAND VI01, 0xfff", true},    {"FSAND VI01, 0x3f", false},
        {"FSAND VI01, 0xc00", false},   {"FSSET 0xfc0", false},         {"FMAND VI01, VI02", false},
        {"FMOR VI01, VI02", false},     {"FCOR VI01, 0xffffff", false}, {"NOP", false},
    };
    for (const Lower& l : sticky)
        EXPECT_EQ(lowerReadsStickyFlags(assembleLower(l.text)), l.reads) << l.text;

    struct Upper {
        const char* text;
        bool writes;
    } uppers[] = {
        {"ADD.xyzw VF01, VF02, VF03", true},  {"ADDx.x VF01, VF02, VF03", true}, {"MSUBw.x VF01, VF02, VF03", true},
        {"MULq.x VF01, VF02, Q", true},       {"ADDi.x VF01, VF02, I", true},     {"OPMSUB.xyz VF01, VF02, VF03", true},
        {"ADDA.xyzw ACC, VF01, VF02", true},  {"OPMULA.xyz ACC, VF01, VF02", true}, {"MADDAx.x ACC, VF01, VF02", true},
        {"MAX.xyzw VF01, VF02, VF03", false}, {"MINIi.x VF01, VF02, I", false},   {"ITOF0.xyzw VF01, VF02", false},
        {"FTOI4.xyzw VF01, VF02", false},     {"ABS.xyzw VF01, VF02", false},     {"CLIPw.xyz VF01, VF02", false},
        {"NOP", false},
    };
    for (const Upper& u : uppers) {
        EXPECT_EQ(upperWritesFlags(assembleUpper(u.text)), u.writes) << u.text;
        // Without a lane in its destination mask no operation makes a flag entry.
        EXPECT_FALSE(upperWritesFlags(assembleUpper(u.text) & ~(0xfu << 21))) << u.text << " with dest 0";
    }
}

TEST(FlagAnalysis, NoNodes)
{
    const FlagAnalysis a = Graph().analyse();
    EXPECT_EQ(flagsLine(a), "0 of 0 pairs need exact MAC/status flags\n");
    EXPECT_TRUE(flagsExact(a));
}

TEST(FlagAnalysis, NoReadersGivesNoExactPairs)
{
    Graph g;
    g.edge(g.add(0, Kind::Writer), g.add(8, Kind::Plain));
    const FlagAnalysis a = g.analyse();
    EXPECT_EQ(flagsLine(a), "0 of 2 pairs need exact MAC/status flags\n");
    EXPECT_FALSE(flagsExact(a));
}

TEST(FlagAnalysis, UnsupportedOnlyPcCountsAsExactButNotSupported)
{
    // Ten supported pcs in a chain ending at an unsupported pc: 11 of 10.
    Graph g;
    std::vector<size_t> path;
    for (uint32_t k = 0; k < 10; ++k)
        path.push_back(g.add(8 * k, Kind::Plain));
    path.push_back(g.add(80, Kind::Plain, true));
    g.chain(path);
    const FlagAnalysis a = g.analyse();
    EXPECT_EQ(flagsLine(a), "11 of 10 pairs need exact MAC/status flags\n");
    EXPECT_FALSE(flagsExact(a));
    EXPECT_EQ(a.supportedPcs.count(80), 0u);
    EXPECT_EQ(a.exactPcs.count(80), 1u);
}

TEST(FlagAnalysis, IBitPairIsNeverAReader)
{
    Graph g;
    g.add(0, Kind::Plain);
    putPair(g.image, 0, assembleLower("FSAND VI01, 1"), kUpperNop | kIBit);
    EXPECT_TRUE(g.analyse().exactPcs.empty());
}

TEST(FlagAnalysis, WalkStopsAtAWriterFourPairsBack)
{
    // a -> W2 -> n1 -> n2 -> W1 -> R : W1 one back, W2 four back.
    Graph g;
    const size_t a = g.add(0, Kind::Plain);
    const size_t w2 = g.add(8, Kind::Writer);
    const size_t n1 = g.add(16, Kind::Plain);
    const size_t n2 = g.add(24, Kind::Plain);
    const size_t w1 = g.add(32, Kind::Writer);
    const size_t r = g.add(40, Kind::Reader);
    g.chain({a, w2, n1, n2, w1, r});
    const FlagAnalysis result = g.analyse();
    EXPECT_EQ(result.exactPcs, (std::set<uint32_t>{8, 16, 24, 32, 40}));
}

TEST(FlagAnalysis, OperationWithoutDestinationLanesDoesNotEndTheWalk)
{
    // a -> D -> n1 -> n2 -> n3 -> R : D (four back) is an ADD with dest 0.
    Graph g;
    const size_t a = g.add(0, Kind::Writer);
    const size_t d = g.add(8, Kind::Plain);
    putPair(g.image, 8, kLowerNop, assembleUpper("ADD.xyzw VF01, VF02, VF03") & ~(0xfu << 21));
    const size_t n1 = g.add(16, Kind::Plain);
    const size_t n2 = g.add(24, Kind::Plain);
    const size_t n3 = g.add(32, Kind::Plain);
    const size_t r = g.add(40, Kind::Reader);
    g.chain({a, d, n1, n2, n3, r});
    EXPECT_EQ(g.analyse().exactPcs, (std::set<uint32_t>{0, 8, 16, 24, 32, 40}));
}

// W0 -> W1 -> n1 -> n2 -> n3 -> R -> W2 -> n4: the walk from R ends at W1,
// four back. When R (or any pair) can read a sticky status bit, W0 and W2
// are exact too: every writer ORs into those bits, however far back.
TEST(FlagAnalysis, StickyReaderMakesEveryWriterExact)
{
    struct Case {
        const char* reader;   // lower word of R; nullptr: R is an MAC reader and n4 unsupported
        bool sticky;
    } cases[] = {
        {"FSOR VI01, 0", true},      {"FSEQ VI01, 0", true},        {"FSAND VI01, 0x100", true},
        {nullptr, true},             {"FSAND VI01, 0x3f", false},   {"FSAND VI01, 0xc3f", false},
        {"FMAND VI01, VI02", false}, {"FSSET 0xfc0", false},
    };
    for (const Case& c : cases) {
        Graph g;
        std::vector<size_t> path{g.add(0, Kind::Writer), g.add(8, Kind::Writer)};
        for (uint32_t pc : {16u, 24u, 32u})
            path.push_back(g.add(pc, Kind::Plain));
        path.push_back(g.add(40, Kind::Reader));
        if (c.reader != nullptr)
            putPair(g.image, 40, assembleLower(c.reader), kUpperNop);
        path.push_back(g.add(48, Kind::Writer));
        path.push_back(g.add(56, Kind::Plain, c.reader == nullptr));
        g.chain(path);
        std::set<uint32_t> expected{8, 16, 24, 32, 40};
        if (c.reader == nullptr)
            expected.insert(56);
        if (c.sticky)
            expected.insert({0, 48});
        EXPECT_EQ(g.analyse().exactPcs, expected) << (c.reader ? c.reader : "unsupported pair");
    }
}

// W0 -> W1 -> n1 -> n2 -> n3 -> J -> D -> T -> W2, with J a JR or JALR and D
// its delay slot (reached with the branch pending), and one pair at 0x200 that
// exploration never reached. After J the interpreter may go on at a target
// other than T: a MAC and status reader one pair after D, whose walk ends at
// W1, six pairs back. A sticky reader anywhere in the image, explored or not,
// makes W0 and W2 exact too.
TEST(FlagAnalysis, ReadersBeyondExploredCode)
{
    struct Case {
        const char* name;
        uint32_t jump;         // lower word at J
        uint32_t jumpUpper;
        uint32_t unexplored;   // lower word at 0x200
        uint32_t unexploredUpper;
        std::set<uint32_t> exact;
    };
    const std::set<uint32_t> afterJump{8, 16, 24, 32, 40, 48};
    const std::set<uint32_t> everyWriter{0, 8, 64};
    const uint32_t jr = assembleLower("JR VI01");
    const Case cases[] = {
        {"JR", jr, kUpperNop, kLowerNop, kUpperNop, afterJump},
        {"JALR", assembleLower("JALR VI15, VI01"), kUpperNop, kLowerNop, kUpperNop, afterJump},
        {"JR, sticky reader at 0x200", jr, kUpperNop, assembleLower("FSOR VI01, 0"), kUpperNop,
         {0, 8, 16, 24, 32, 40, 48, 64}},
        {"no jump", kLowerNop, kUpperNop, kLowerNop, kUpperNop, {}},
        {"JR with the I bit", jr, kUpperNop | kIBit, kLowerNop, kUpperNop, {}},
        {"sticky FSAND at 0x200", kLowerNop, kUpperNop, assembleLower("FSAND VI01, 0x200"), kUpperNop, everyWriter},
        {"FSEQ at 0x200", kLowerNop, kUpperNop, assembleLower("FSEQ VI01, 0"), kUpperNop, everyWriter},
        {"FSAND without sticky bits at 0x200", kLowerNop, kUpperNop, assembleLower("FSAND VI01, 0x3f"), kUpperNop,
         {}},
        {"FMAND at 0x200", kLowerNop, kUpperNop, assembleLower("FMAND VI01, VI02"), kUpperNop, {}},
        {"FSOR with the I bit at 0x200", kLowerNop, kUpperNop, assembleLower("FSOR VI01, 0"), kUpperNop | kIBit, {}},
    };
    for (const Case& c : cases) {
        Graph g;
        std::vector<size_t> path{g.add(0, Kind::Writer), g.add(8, Kind::Writer)};
        for (uint32_t pc : {16u, 24u, 32u, 40u})
            path.push_back(g.add(pc, Kind::Plain));
        const size_t slot = g.add(48, Kind::Plain);
        const size_t target = g.add(56, Kind::Plain);
        const size_t last = g.add(64, Kind::Writer);
        g.chain(path);
        g.edge(path.back(), slot, true);
        g.chain({slot, target, last});
        putPair(g.image, 40, c.jump, c.jumpUpper);
        putPair(g.image, 0x200, c.unexplored, c.unexploredUpper);
        EXPECT_EQ(g.analyse().exactPcs, c.exact) << c.name;
    }
}

// A JR whose target comes from data memory: LQ VF01 (0x7f000000 in every lane
// at run time), ILW VI12 (0 while exploring), IADDIU VI12 += 0x10, an
// overflowing MUL at 0x18, JR VI12 at 0x48 to 0x80 (the E bit) while
// exploring, and FSAND VI02, 0x200 (OS) at 0x100, which only a run-time
// target reaches. The MUL and the pairs from it to the delay slot are exact.
TEST(FlagAnalysis, StickyReadAtARunTimeTarget)
{
    std::vector<uint8_t> image = nopImage();
    putPair(image, 0x00, 0x01e10000u, kUpperNop);
    putPair(image, 0x08, 0x090c0001u, kUpperNop);
    putPair(image, 0x10, 0x100c6010u, kUpperNop);
    putPair(image, 0x18, kLowerNop, 0x01e108aau);
    putPair(image, 0x48, 0x48006000u, kUpperNop);
    putPair(image, 0x80, kLowerNop, kUpperNop | kEBit);
    putPair(image, 0x100, 0x2c020200u, kUpperNop);
    putPair(image, 0x108, kLowerNop, kUpperNop | kEBit);
    const VU1Interpreter base = baseInterpreter();
    GS gs;
    std::vector<uint8_t> data(16384, 0);
    std::ostringstream log;
    const std::vector<uint32_t> entries = {0};
    const auto graph = explore(
        ExplorationInput{image, entries, linkViMask(image, base), base, data.data(), gs, kMaxNodes}, log);
    ASSERT_TRUE(graph);
    const FlagAnalysis a = analyseFlags(graph->nodes, image, base);
    EXPECT_EQ(flagsLine(a), "8 of 13 pairs need exact MAC/status flags\n");
    EXPECT_EQ(a.exactPcs, (std::set<uint32_t>{0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50}));
}

TEST(FlagAnalysis, ReaderInALoopWithoutWriters)
{
    Graph g;
    const size_t a = g.add(0, Kind::Plain);
    const size_t b = g.add(8, Kind::Plain);
    const size_t r = g.add(16, Kind::Reader);
    const size_t c = g.add(24, Kind::Plain);
    const size_t d = g.add(32, Kind::Plain);
    g.chain({a, b, r, c, d, b});
    const FlagAnalysis result = g.analyse();
    EXPECT_EQ(result.exactPcs, (std::set<uint32_t>{0, 8, 16, 24, 32}));
    EXPECT_TRUE(result.loopTargets[b]);
    EXPECT_FALSE(result.loopTargets[r]);
}

TEST(FlagAnalysis, NodeMarks)
{
    Graph g;
    const size_t kick = g.add(0, Kind::Plain);
    const size_t wait = g.add(0, Kind::Plain);
    const size_t self = g.add(8, Kind::Plain);
    const size_t reader = g.add(16, Kind::Reader);
    g.nodes[kick].kickWait = wait;
    g.edge(wait, self, true);
    g.edge(self, self);
    g.edge(self, reader);
    const FlagAnalysis a = g.analyse();
    EXPECT_EQ(a.loopTargets, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(a.delaySlotTargets, (std::vector<bool>{false, false, true, false}));
    // The kick-wait link is a successor for the walk: the kick node's pc is reached from the reader.
    EXPECT_EQ(a.exactPcs, (std::set<uint32_t>{0, 8, 16}));
}

// The flags query compares sets, not counts: IBNE at 0, NOP at 8, reserved
// pairs at 16 and 48, an E-bit MAX (no flag writer) at 64, entries 0 and 64.
TEST(FlagAnalysis, EqualCountsOverDifferentSetsAreNotExact)
{
    std::vector<uint8_t> image = nopImage();
    putPair(image, 0, assembleLower("IBNE VI01, VI02, 5"), kUpperNop);
    putPair(image, 16, 0xffffffffu, 0xffffffffu);
    putPair(image, 48, 0xffffffffu, 0xffffffffu);
    putPair(image, 64, kLowerNop, assembleUpper("MAX.xyzw VF01, VF02, VF03") | kEBit);
    const VU1Interpreter base = baseInterpreter();
    ASSERT_TRUE(base.decodeInstructionPair(image.data(), 16).lowerUsage.reserved ||
                base.decodeInstructionPair(image.data(), 16).upperUsage.reserved);
    GS gs;
    std::vector<uint8_t> data(16384, 0);
    std::ostringstream log;
    const std::vector<uint32_t> entries = {0, 64};
    const auto graph = explore(ExplorationInput{image, entries, 0, base, data.data(), gs, kMaxNodes}, log);
    ASSERT_TRUE(graph);
    const FlagAnalysis a = analyseFlags(graph->nodes, image, base);
    EXPECT_EQ(flagsLine(a), "4 of 4 pairs need exact MAC/status flags\n");
    EXPECT_FALSE(flagsExact(a));
}

// exactPcs against a brute-force search over walks on random graphs of at
// most 12 pcs: p is exact when it reads, or when some walk p -> ... -> r to a
// reader r passes no writer (other than p) at four or more pairs before r, or
// when p writes and some pair reads a sticky bit or is unsupported. Only odd
// rounds have such pairs, among them sticky readers outside the graph. A
// successor of a jump is followed by a reader outside the graph; only rounds
// 2 and 3 of every four have jumps.
TEST(FlagAnalysis, MatchesBruteForceOnRandomGraphs)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        Graph g;
        const size_t count = 1 + rng() % 12;
        const bool sticky = round % 2 == 1;
        const bool jumps = round % 4 >= 2;
        for (size_t k = 0; k < count; ++k) {
            const uint32_t roll = rng() % 10;
            Kind kind = roll < 2 ? Kind::Reader : roll < 6 ? Kind::Writer : roll < 7 ? Kind::ReaderWriter : Kind::Plain;
            if (sticky && rng() % 16 == 0)
                kind = Kind::StickyReader;
            if (jumps && rng() % 6 == 0)
                kind = Kind::Jump;
            g.add(uint32_t(8 * k), kind, sticky && rng() % 12 == 0);
        }
        const bool stickyOutside = sticky && rng() % 4 == 0;
        if (stickyOutside)
            putPair(g.image, 0x2000, assembleLower("FSOR VI01, 0"), kUpperNop);
        for (size_t k = 0; k < count; ++k) {
            const size_t out = rng() % 3;
            for (size_t e = 0; e < out; ++e)
                g.edge(k, rng() % count);
        }
        const FlagAnalysis a = g.analyse();

        std::vector<std::vector<size_t>> next(count);
        for (size_t k = 0; k < count; ++k)
            for (const Edge& e : g.nodes[k].edges)
                next[k].push_back(e.node);
        auto reader = [&](size_t k) {
            return g.nodes[k].unsupported || g.kinds[k] == Kind::Reader || g.kinds[k] == Kind::ReaderWriter ||
                   g.kinds[k] == Kind::StickyReader;
        };
        auto writer = [&](size_t k) {
            return !g.nodes[k].unsupported && (g.kinds[k] == Kind::Writer || g.kinds[k] == Kind::ReaderWriter);
        };
        std::vector<bool> jumpSlot(count, false);
        for (size_t k = 0; k < count; ++k)
            if (!g.nodes[k].unsupported && g.kinds[k] == Kind::Jump)
                for (size_t to : next[k])
                    jumpSlot[to] = true;
        std::set<uint32_t> expected;
        std::vector<size_t> walk;
        // Whether no writer of the walk but its first pair lies four or more
        // pairs before a reader at distance `len` from walk[0].
        auto unblocked = [&](size_t len) {
            for (size_t k = 1; k < len && k < walk.size(); ++k)
                if (writer(walk[k]) && len - k >= 4)
                    return false;
            return true;
        };
        // Depth-first over every walk of at most 17 pairs from each start.
        std::function<void(size_t)> extend = [&](size_t at) {
            if (walk.size() > 1 && reader(at) && unblocked(walk.size() - 1))
                expected.insert(g.nodes[walk[0]].pc);
            // The reader one pair after a jump's successor.
            if (jumpSlot[at] && unblocked(walk.size()))
                expected.insert(g.nodes[walk[0]].pc);
            if (walk.size() >= 17)
                return;
            for (size_t to : next[at]) {
                walk.push_back(to);
                extend(to);
                walk.pop_back();
            }
        };
        bool stickyRead = stickyOutside;
        for (size_t k = 0; k < count; ++k)
            stickyRead = stickyRead || g.nodes[k].unsupported || g.kinds[k] == Kind::StickyReader;
        for (size_t k = 0; k < count; ++k) {
            if (reader(k) || (stickyRead && writer(k)))
                expected.insert(g.nodes[k].pc);
            walk = {k};
            extend(k);
        }
        ASSERT_EQ(a.exactPcs, expected) << "round " << round;
    }
}
