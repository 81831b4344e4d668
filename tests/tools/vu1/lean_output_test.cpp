// The lean form: node and timing tables, the single-file text, the split
// form's part files and main file, failing part streams and graphs, and the
// flags query over sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "output_test_support.h"
#include "runtime/vu/vu_test_encoder.h"
#include "tools/vu1/flag_analysis.h"
#include "tools/vu1/lean_output.h"
#include "tools/vu1/output_tail.h"
#include "velloc_test_support.h"

using namespace outputTest;
using vellocTest::putPair;
using vutest::assembleLower;
using vutest::assembleUpper;
using vutest::kLowerNop;
using vutest::kUpperNop;

namespace {

// Parameter list of the generated execute function and of each split entry function. The split
// main file forwards exactly these names, in this order, to the entry functions.
const std::string kParams =
    "VU1Interpreter &vu, uint8_t *vuCode, uint32_t codeSize, uint8_t *vuData, uint32_t dataSize, GS &gs, PS2Memory "
    "*memory,\n    uint32_t startPC, uint32_t top, uint32_t itop, uint32_t maxCycles";

// Body start of every generated function. In the single file it follows the startPC and size
// checks; in a split part it follows the opening brace directly. dn and dr start at 0 and are what
// the deopt label reads.
const std::string kPrologue =
    "    Vu1Native::Frame f = Vu1Native::beginExecute(vu, codeSize, vuData, dataSize, gs, memory, startPC, top, itop, "
    "maxCycles, true);\n    Vu1Native::LeanCtx c;\n    Vu1Native::leanBegin(vu, c);\n"
    "    VU1State &s = Vu1Native::state(vu);\n    uint8_t *const mem = vuData;\n    Vu1Native::LeanR R;\n"
    "    Vu1Native::leanLoadRegs(R, s);\n    uint64_t cyc = Vu1Native::cycle(vu);\n    uint32_t dn = 0;\n"
    "    int dr = 0;\n";

// Expected closing text: a flags query returning exact, and an image hash printed with hex() over
// imageHash(g.image) plus an ull suffix. An inconsistent graph stops the output before this text.
std::string tail(const Graph& g, int exact)
{
    return "// Final MAC/status may differ from the interpreter where no instruction can read them.\n"
           "extern \"C\" __attribute__((visibility(\"default\"))) int rt_vu1_native_flags_exact()\n{\n    return " +
           std::to_string(exact) + ";\n}\n\n"
           "extern \"C\" __attribute__((visibility(\"default\"))) uint64_t rt_vu1_native_image_hash()\n{\n    return " +
           hex(imageHash(g.image)) + "ull;\n}\n";
}

// Entry 0 runs 0 -> 8 (exit); entry 16 runs 16 -> 8.
Graph twoEntryGraph()
{
    // Node indices 0, 1 and 2 hold pcs 0, 16 and 8. link() and entryNodes use indices, while
    // entries uses pcs.
    Graph g;
    g.nodes = {plainNode(0), plainNode(16), plainNode(8)};
    link(g, 0, {2});
    link(g, 1, {2});
    g.nodes[2].exit = true;
    // The exit snapshot's pc is what the exit block stores into s.pc (0x10u).
    g.nodes[2].exitSnapshot.pc = 0x10;
    g.entries = {0, 16};
    g.entryNodes = {0, 1};
    // analyse() runs once the nodes, links and entries are in place.
    g.analyse();
    return g;
}

// Expected text of an exit node. A budget or stop check records the node number and DeoptStep,
// then jumps to deopt. Otherwise the block runs the pair, adds one cycle, stores the exit pc,
// clears branch state and ends through leanEnd.
std::string exitBlock(uint64_t n, const std::string& pc)
{
    // Reached from the pair at 16, a loop target.
    return "N" + std::to_string(n) + ":\n    if (cyc >= f.budgetEnd || Vu1Native::stopRequested(vu))\n    {\n" +
           "        dn = " + std::to_string(n) + "u;\n        dr = Vu1Native::DeoptStep;\n        goto deopt;\n    }\n" +
           "    X" + pc + "(vu, s, mem, c, cyc, R);\n    cyc += 1u;\n    s.pc = 0x10u;\n"
           "    s.branchPending = false;\n    s.branchTarget = 0x0u;\n    s.branchDelay = 0;\n"
           "    Vu1Native::leanEnd(vu, f, c, cyc, 0, 0, 0);\n    return Vu1Native::Handled;\n";
}

// Expected pair function for a pair that emits no statements. pc is written in hex without 0x, so
// pc 16 gives X10.
std::string emptyFunction(const std::string& pc)
{
    return "    __attribute__((always_inline)) inline void X" + pc +
           "(VU1Interpreter &vu, VU1State &s, uint8_t *mem, Vu1Native::LeanCtx &c, uint64_t cyc, Vu1Native::LeanR "
           "&R)\n    {\n        (void)vu; (void)s; (void)mem; (void)c; (void)cyc; (void)R;\n    }\n";
}

// Shared deopt label: dn indexes kLeanNodes, and dr is passed on as the reason.
const std::string kDeoptExit = "deopt:\n    return Vu1Native::leanDeopt(vu, f, c, cyc, vu1gen::kLeanNodes[dn], "
                               "vu1gen::kLeanTiming, dr, vuCode);\n}\n\n";

} // namespace

// Each row repeats a snapshot's first eight values in order, then the count of its timing pairs
// and their offset into kLeanTiming. Nodes 0 and 2 hold the same list ({8,3},{0x85,1}) and share
// offset 0. Node 1 has no pairs and gets offset 4, the end of the array so far. Node 3's list is
// appended at that same offset 4. Node 1's trailing flag fields leave no mark in its row.
TEST(LeanOutput, TablesRowsAndSharedTimingLists)
{
    std::vector<Node> nodes(4);
    nodes[0].entrySnapshot = LeanSnapshot{0x1a0, 0, 0, 0, 255, 0, {0, 0}, 0, {{8, 3}, {0x80 | 5, 1}}, false, {}};
    nodes[1].entrySnapshot = LeanSnapshot{0x8, 0x1a8, 7, 1, 3, 4, {5, 6}, 2, {}, true, {true, true}};
    nodes[2].entrySnapshot = LeanSnapshot{0x10, 0, 0, 0, 255, 0, {0, 0}, 0, {{8, 3}, {0x85, 1}}, false, {}};
    nodes[3].entrySnapshot = LeanSnapshot{0x18, 0, 0, 0, 255, 0, {0, 0}, 0, {{0x90, 255}}, false, {}};
    EXPECT_EQ(leanTablesText(nodes), "namespace vu1gen\n{\n    extern const Vu1Native::LeanNode kLeanNodes[] = {\n"
                                     "        {0x1a0u, 0x0u, 0, 0, 255, 0, {0, 0}, 0, 2, 0},\n"
                                     "        {0x8u, 0x1a8u, 7, 1, 3, 4, {5, 6}, 2, 0, 4},\n"
                                     "        {0x10u, 0x0u, 0, 0, 255, 0, {0, 0}, 0, 2, 0},\n"
                                     "        {0x18u, 0x0u, 0, 0, 255, 0, {0, 0}, 0, 1, 4},\n"
                                     "    };\n    extern const uint8_t kLeanTiming[] = {\n"
                                     "        8,3,133,1,144,255,0};\n}\n\n");
}

// An empty node list still yields one all-default placeholder row and a timing array holding only
// the terminating 0.
TEST(LeanOutput, TimingArrayLinesAndThePlaceholderRow)
{
    EXPECT_EQ(leanTablesText({}), "namespace vu1gen\n{\n    extern const Vu1Native::LeanNode kLeanNodes[] = {\n"
                                  "        {0x0u, 0x0u, 0, 0, 255, 0, {0, 0}, 0, 0, 0},\n"
                                  "    };\n    extern const uint8_t kLeanTiming[] = {0};\n}\n\n");
    // 17 pairs give 34 timing bytes: the 33rd value opens the second line.
    std::vector<Node> nodes(1);
    // Pair i is {i, 1}, so the values run 0,1,1,1,...,16,1.
    for (uint8_t i = 0; i < 17; ++i)
        nodes[0].entrySnapshot.timing.push_back({i, 1});
    const std::string text = leanTablesText(nodes);
    std::string first = "\n        ";
    for (int i = 0; i < 16; ++i)
        first += std::to_string(i) + ",1,";
    // The first line holds 16 pairs (32 values). The 17th pair and the terminating 0 go on the
    // second line.
    EXPECT_NE(text.find("kLeanTiming[] = {" + first + "\n        16,1,0};\n"), std::string::npos);
}

// Pair functions appear in pc order (0, 8, 10), then the tables, then the execute function. A
// first switch rejects unknown start pcs before the size check. A second switch, after the
// prologue, jumps to the entry node's block. Only the exit block N2 carries the budget check. The
// flags query returns 0 because g.exact is false.
TEST(LeanOutput, SingleFileText)
{
    const Graph g = twoEntryGraph();
    bool ok = false;
    const std::string text = leanText(g, &ok);
    ASSERT_TRUE(ok);
    const std::string expected =
        banner() + emptyFunction("0") + emptyFunction("8") + emptyFunction("10") + "}\n\n" + leanTablesText(g.nodes) +
        "extern \"C\" __attribute__((visibility(\"default\"))) int rt_vu1_native_execute(\n    " + kParams +
        ")\n{\n    switch (startPC)\n    {\n    case 0x0u:\n        break;\n    case 0x10u:\n        break;\n"
        "    default:\n        return Vu1Native::NotHandled;\n    }\n"
        "    if (dataSize != 0x4000u || codeSize != 0x4000u)\n        return Vu1Native::NotHandled;\n" +
        kPrologue +
        "    switch (startPC)\n    {\n    case 0x0u:\n        goto N0;\n    case 0x10u:\n        goto N1;\n"
        "    default:\n        return Vu1Native::NotHandled;\n    }\n\n"
        "N0:\n    X0(vu, s, mem, c, cyc, R);\n    cyc += 1u;\n    goto N2;\n"
        "N1:\n    X10(vu, s, mem, c, cyc, R);\n    cyc += 1u;\n    goto N2;\n" +
        exitBlock(2, "8") + kDeoptExit + tail(g, 0);
    EXPECT_EQ(text, expected);
}

// An exact graph with no nodes. beginExecute's last argument turns from true to false. Both
// switches keep only their default, and the deopt label follows the second switch directly. The
// flags query returns 1.
TEST(LeanOutput, ExactSwitchAndEmptyEntryList)
{
    Graph g;
    g.exact = true;
    g.analyse();
    const std::string text = leanText(g);
    EXPECT_NE(text.find("itop, maxCycles, false);\n"), std::string::npos);
    EXPECT_NE(text.find("        {0x0u, 0x0u, 0, 0, 255, 0, {0, 0}, 0, 0, 0},\n"), std::string::npos);
    EXPECT_NE(text.find("    switch (startPC)\n    {\n    default:\n        return Vu1Native::NotHandled;\n    }\n"
                        "    if (dataSize"),
              std::string::npos);
    EXPECT_NE(text.find("    }\n\n" + kDeoptExit), std::string::npos);
    EXPECT_NE(text.find("int rt_vu1_native_flags_exact()\n{\n    return 1;"), std::string::npos);
}

// Each entry gets its own part holding the nodes it reaches: entry node plus exit node 8, so 2
// nodes each. Each part also adds one "wrote" line to err.
TEST(LeanOutput, SplitFormWritesOnePartPerEntry)
{
    const std::string dir = vellocTest::scratchDir("lean_split");
    Graph g = twoEntryGraph();
    g.split = true;
    g.outPath = dir + "/vu1.cpp";
    bool ok = false;
    std::string err;
    const std::string text = leanText(g, &ok, &err);
    ASSERT_TRUE(ok);
    EXPECT_EQ(err, "wrote " + dir + "/vu1.part0.cpp (2 nodes)\nwrote " + dir + "/vu1.part1.cpp (2 nodes)\n");
    const std::string part0 = vellocTest::readText(dir + "/vu1.part0.cpp");
    // A part declares the tables as extern and defines its entry function without extern "C".
    // After the prologue it jumps straight to its node.
    EXPECT_EQ(part0, banner() + emptyFunction("0") + emptyFunction("8") +
                         "}\n\nnamespace vu1gen\n{\n    extern const Vu1Native::LeanNode kLeanNodes[];\n"
                         "    extern const uint8_t kLeanTiming[];\n}\n\nint rt_vu1_native_entry0(" +
                         kParams + ")\n{\n" + kPrologue + "    goto N0;\nN0:\n    X0(vu, s, mem, c, cyc, R);\n"
                         "    cyc += 1u;\n    goto N2;\n" + exitBlock(2, "8") + kDeoptExit);
    const std::string part1 = vellocTest::readText(dir + "/vu1.part1.cpp");
    EXPECT_NE(part1.find("int rt_vu1_native_entry1("), std::string::npos);
    EXPECT_NE(part1.find("    goto N1;\nN1:\n"), std::string::npos);
    // Node 0 is unreachable from entry 16, so part 1 has no X0.
    EXPECT_EQ(part1.find("X0("), std::string::npos);

    // The main file defines the tables and declares the entry functions. Unlike the single file,
    // it checks the sizes before the switch. It then forwards to the entry function without any
    // prologue of its own.
    const std::string expected =
        banner() + "}\n\n" + leanTablesText(g.nodes) + "int rt_vu1_native_entry0(" + kParams +
        ");\nint rt_vu1_native_entry1(" + kParams +
        ");\n\nextern \"C\" __attribute__((visibility(\"default\"))) int rt_vu1_native_execute(\n    " + kParams +
        ")\n{\n    if (dataSize != 0x4000u || codeSize != 0x4000u)\n        return Vu1Native::NotHandled;\n"
        "    switch (startPC)\n    {\n    case 0x0u:\n        return rt_vu1_native_entry0(vu, vuCode, codeSize, vuData, "
        "dataSize, gs, memory, startPC, top, itop, maxCycles);\n    case 0x10u:\n        return "
        "rt_vu1_native_entry1(vu, vuCode, codeSize, vuData, dataSize, gs, memory, startPC, top, itop, maxCycles);\n"
        "    default:\n        return Vu1Native::NotHandled;\n    }\n}\n\n" +
        tail(g, 0);
    EXPECT_EQ(text, expected);
}

// partPath inserts ".part<n>" before the last extension of the file name only. Dots in directory
// names are left alone, and a name without an extension just gets the suffix appended.
TEST(LeanOutput, PartPathsAndPartNodes)
{
    EXPECT_EQ(partPath("gen/vu1.cpp", 0), "gen/vu1.part0.cpp");
    EXPECT_EQ(partPath("gen/vu1.cpp", 2), "gen/vu1.part2.cpp");
    EXPECT_EQ(partPath("vu1", 0), "vu1.part0");
    EXPECT_EQ(partPath("/a/b.c/x.y.cc", 1), "/a/b.c/x.y.part1.cc");
    // Edges and kick-wait links reach; an edge past the node list does not.
    std::vector<Node> nodes(6);
    // The fourth Edge field is the target node index, so the edge to 99 falls outside the six
    // nodes.
    nodes[0].edges = {Edge{0, false, 0, 3}, Edge{0, false, 0, 99}};
    nodes[3].kickWait = 5;
    nodes[5].edges = {Edge{0, false, 0, 0}};
    // Node 5's edge back to node 0 does not add node 0 a second time. Node 4 has no links and
    // yields only itself.
    EXPECT_EQ(partNodes(nodes, 0), (std::vector<uint64_t>{0, 3, 5}));
    EXPECT_EQ(partNodes(nodes, 4), (std::vector<uint64_t>{4}));
}

// In both cases the returned main text stops at the banner.
TEST(LeanOutput, FailingPartStreams)
{
    const std::string dir = vellocTest::scratchDir("lean_split_fail");
    // A part in a directory that does not exist: no file, no line, failure.
    {
        Graph g = twoEntryGraph();
        g.split = true;
        g.outPath = dir + "/missing/vu1.cpp";
        bool ok = true;
        std::string err;
        const std::string text = leanText(g, &ok, &err);
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "");
        EXPECT_EQ(text, banner());
    }
    // The second part is a full device: its failure shows at the flush.
    if (std::filesystem::exists("/dev/full")) {
        Graph g = twoEntryGraph();
        g.split = true;
        g.outPath = dir + "/vu1.cpp";
        // Opening the part1 path now opens the device, so the open succeeds and only the writes
        // fail.
        std::filesystem::create_symlink("/dev/full", dir + "/vu1.part1.cpp");
        bool ok = true;
        std::string err;
        const std::string text = leanText(g, &ok, &err);
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "wrote " + dir + "/vu1.part0.cpp (2 nodes)\n");
        EXPECT_EQ(text, banner());
    }
}

// With node 0's edges cleared, its block cannot pick a successor. Output stops right after the
// pair call and the cycle step, and the closing query and hash are never written.
TEST(LeanOutput, InconsistentGraphsStopTheOutput)
{
    Graph g = twoEntryGraph();
    g.nodes[0].edges.clear();
    bool ok = true;
    std::string err;
    const std::string whole = leanText(g, &ok, &err);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "velloc: node without a single successor\n");
    // The block in progress stays unfinished.
    EXPECT_EQ(whole.substr(whole.rfind("N0:\n")), "N0:\n    X0(vu, s, mem, c, cyc, R);\n    cyc += 1u;\n");
    EXPECT_EQ(whole.find("rt_vu1_native_flags_exact"), std::string::npos);

    const std::string dir = vellocTest::scratchDir("lean_split_graph");
    g.split = true;
    g.outPath = dir + "/vu1.cpp";
    // Node 0 gets its edge to node 2 back, so part 0 succeeds. Node 1 loses its edges, so part 1
    // fails.
    g.nodes[0].edges = {Edge{8, false, 0, 2}};
    g.nodes[1].edges.clear();
    const std::string text = leanText(g, &ok, &err);
    EXPECT_FALSE(ok);
    // err starts with the new "wrote" line rather than the earlier message, so leanText replaces
    // err instead of appending to it.
    EXPECT_EQ(err, "wrote " + dir + "/vu1.part0.cpp (2 nodes)\nvelloc: node without a single successor\n");
    EXPECT_EQ(text, banner());
    // The failing part's file exists even though writing it stopped partway.
    EXPECT_TRUE(vellocTest::fileExists(dir + "/vu1.part1.cpp"));
}

// The EEXP pair's function calls leanEfu with the lower word as its template argument. The block
// for node 0 copies c.pNew into c.p[0] after the pair call.
TEST(LeanOutput, EexpPairStartsAnEfuOperation)
{
    vutest::VuProgram program;
    program.lower("EEXP P, VF01x");
    program.lower("WAITP");
    program.exit();
    const Graph g = explored(vellocTest::imageOf(program), {0});
    const std::string text = leanText(g);
    EXPECT_NE(text.find("        Vu1Native::leanEfu<" + hx(assembleLower("EEXP P, VF01x")) + ">(vu, c);\n"),
              std::string::npos);
    EXPECT_NE(text.find("    X0(vu, s, mem, c, cyc, R);\n    c.p[0] = c.pNew;\n"), std::string::npos);
}

TEST(LeanOutput, FlagsQueryComparesTheSets)
{
    // IBNE at 0 (taken to 48), NOP at 8, reserved pairs at 16 and 48, an
    // E-bit MAX (no flag writer) at 64: supported {0, 8, 64, 72}, exact {0, 8, 16, 48}.
    std::vector<uint8_t> image = vellocTest::nopImage();
    putPair(image, 0, assembleLower("IBNE VI00, VI00, 5"), kUpperNop);
    putPair(image, 16, kLowerNop, 0x30);
    putPair(image, 48, kLowerNop, 0x30);
    putPair(image, 64, kLowerNop, assembleUpper("MAX.xyzw VF01, VF01, VF01") | vutest::kEBit);
    const Graph g = explored(image, {0, 64});
    // All four pairs need exact flags, yet both the lean and the step output still return 0 from
    // the flags query.
    EXPECT_EQ(flagsLine(g.flags), "4 of 4 pairs need exact MAC/status flags\n");
    EXPECT_NE(leanText(g).find("int rt_vu1_native_flags_exact()\n{\n    return 0;"), std::string::npos);
    EXPECT_NE(stepText(g).find("int rt_vu1_native_flags_exact()\n{\n    return 0;"), std::string::npos);
}
