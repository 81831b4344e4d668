// The lean form's dataflow: the lower-instruction classes, the known-lane
// transfer of single pairs, the known-field pass over node graphs, the
// clip-flag age pass and the two mask queries.

#include <gtest/gtest.h>

#include "output_test_support.h"
#include "runtime/vu/vu_test_encoder.h"
#include "tools/vu1/lean_dataflow.h"
#include "velloc_test_support.h"

using namespace outputTest;
using vellocTest::putPair;
using vutest::assembleLower;
using vutest::assembleUpper;
using vutest::kIBit;
using vutest::kLowerNop;
using vutest::kUpperNop;

namespace {

// A lower word of opcode 0x40 with the given special2 code (registers 0).
uint32_t special2(uint32_t code)
{
    // Spreads the code over the word: its upper bits go from bit 6 up and its low two bits sit
    // beside 0x3c, so the low six bits always lie in 0x3c..0x3f. For example, code 0x3b gives
    // 0x80000000 | (0xe << 6) | 0x3f = 0x800003bf.
    return (0x40u << 25) | ((code >> 2) << 6) | 0x3cu | (code & 3u);
}

// Lays the lower word in bytes 0 to 3 and the upper word in bytes 4 to 7, least significant byte
// first. It then decodes them at pc 0 with the base interpreter, so the classifiers see the pair
// exactly as decodeInstructionPair builds it.
VU1Interpreter::DecodedInstructionPair pairOf(uint32_t lower, uint32_t upper)
{
    std::vector<uint8_t> code(8);
    for (int k = 0; k < 4; ++k) {
        code[k] = uint8_t(lower >> (8 * k));
        code[4 + k] = uint8_t(upper >> (8 * k));
    }
    return vellocTest::baseInterpreter().decodeInstructionPair(code.data(), 0);
}

// Holds a graph together with the exact-pc set and the --exact switch. input() rebuilds the
// LeanFlowInput from the current fields, so tests call it again after changing exactPcs or the
// image.
struct Flow {
    Graph graph;
    std::set<uint32_t> exactPcs;
    bool exact = false;
    LeanFlowInput input() const
    {
        return LeanFlowInput{graph.nodes, graph.entryNodes, graph.image, graph.decoder, exactPcs, exact};
    }
};

// Overwrites each listed register's lane mask in a copy of k. In these masks bit 8 is lane x and
// bit 1 is lane w, so 0xc means x and y.
Known withLanes(Known k, std::initializer_list<std::pair<int, uint8_t>> lanes)
{
    for (const auto& [reg, mask] : lanes)
        k.vfLanes[reg] = mask;
    return k;
}

} // namespace

// Pins the integer class that lowerKind gives each lower word. A NOP, a zero word or an I-bit
// immediate gives 0, every branch and jump gives 2, stores give 10, and ordinary, reserved and
// undefined encodings give 1. The other numbers belong to the groups of special2 codes and flag
// instructions below.
TEST(LeanDataflow, LowerKindTable)
{
    struct Case {
        uint32_t lower;
        uint32_t upper;
        int kind;
    };
    const Case cases[] = {
        {kLowerNop, kUpperNop, 0},
        {0, kUpperNop, 0},
        {assembleLower("B 4"), kUpperNop | kIBit, 0},   // an immediate, not a branch
        {assembleLower("B 4"), kUpperNop, 2},
        {assembleLower("BAL VI15, 4"), kUpperNop, 2},
        {assembleLower("JR VI01"), kUpperNop, 2},
        {assembleLower("JALR VI15, VI01"), kUpperNop, 2},
        {assembleLower("IBEQ VI01, VI02, 2"), kUpperNop, 2},
        {assembleLower("IBGEZ VI01, 2"), kUpperNop, 2},
        {assembleLower("XGKICK VI01"), kUpperNop, 3},
        {special2(0x38), kUpperNop, 4},
        {special2(0x39), kUpperNop, 4},
        {special2(0x3a), kUpperNop, 4},
        {special2(0x3b), kUpperNop, 6},
        {special2(0x7b), kUpperNop, 6},
        {special2(0x70), kUpperNop, 5},
        {special2(0x76), kUpperNop, 5},
        {special2(0x77), kUpperNop, 1},   // reserved
        {special2(0x78), kUpperNop, 5},
        {special2(0x7a), kUpperNop, 5},
        {special2(0x7c), kUpperNop, 5},
        {special2(0x7e), kUpperNop, 5},   // EEXP
        {special2(0x7f), kUpperNop, 1},   // reserved
        {special2(0x6c), kUpperNop, 3},
        {assembleLower("FCSET 0x123"), kUpperNop, 7},
        {assembleLower("FCEQ VI01, 1"), kUpperNop, 8},
        {assembleLower("FCGET VI05"), kUpperNop, 8},
        {assembleLower("FSAND VI02, 1"), kUpperNop, 9},
        {assembleLower("FMOR VI02, VI03"), kUpperNop, 9},
        {assembleLower("SQ.xyzw VF01, 0(VI02)"), kUpperNop, 10},
        {assembleLower("ISW.x VI01, 0(VI02)"), kUpperNop, 10},
        {special2(0x35), kUpperNop, 10},
        {special2(0x37), kUpperNop, 10},
        {special2(0x3f), kUpperNop, 10},
        {assembleLower("LQ.xyzw VF01, 0(VI02)"), kUpperNop, 1},
        {assembleLower("MOVE.xyzw VF01, VF02"), kUpperNop, 1},
        {assembleLower("IADD VI01, VI02, VI03"), kUpperNop, 1},
        {0x80000000u | 0x3cu, kUpperNop, 1},   // special2 code 0 (reserved)
        {0x7e000000u, kUpperNop, 1},            // undefined opcode
    };
    for (const Case& c : cases)
        EXPECT_EQ(lowerKind(pairOf(c.lower, c.upper)), c.kind) << std::hex << c.lower << " " << c.upper;
}

// Runs transferKnown over one pair at pc 16 and compares the whole Known state it returns. The
// cases cover when a write makes lanes known, clears them, copies or rotates their bits, and which
// register fields get forgotten.
TEST(LeanDataflow, TransferOfSinglePairs)
{
    struct Case {
        const char* name;
        uint32_t lower;
        uint32_t upper;
        Known in;
        Known out;
        bool exactPc = false;
        bool exact = false;
    };
    // entry is the starting state and all is the state where everything is known; each expected
    // output below is one of them with single fields cleared or set.
    const Known entry = Known::entry();
    const Known all = Known::all();
    Known forgotUpper = all;   // upper ADD VF0, VF1, VF2 with the NOP lower word
    forgotUpper.vfLanes[2] = 0;
    forgotUpper.vfLanes[12] = 0;
    forgotUpper.accLanes = 0;
    Known exactAdd = all;      // ADD VF1, VF2, VF0 at an exact pc
    exactAdd.vfLanes[1] = 0;
    exactAdd.vfLanes[0] = 0;
    exactAdd.accLanes = 0;
    Known iPair = withLanes(entry, {{5, 0}});
    iPair.iKnown = 1;
    Known accWrite = entry;
    // ADDA.xz writes ACC lanes x (8) and z (2), and 8 | 2 = 0xa.
    accWrite.accLanes = 0xa;
    const Case cases[] = {
        {"ADD makes its destination lanes known", kLowerNop, assembleUpper("ADD.xyzw VF05, VF01, VF02"), entry,
         withLanes(entry, {{5, 0xf}})},
        {"not at an exact pc", kLowerNop, assembleUpper("ADD.xyzw VF05, VF01, VF02"), entry, entry, true},
        {"not under --exact", kLowerNop, assembleUpper("ADD.xyzw VF05, VF01, VF02"), entry, entry, false, true},
        {"not beside an immediate", 0x3f800000u, assembleUpper("ADD.xyzw VF05, VF01, VF02") | kIBit, entry, iPair},
        {"upper write of VF0: NOP fields forget VF0 and VF12, VF0 known again", kLowerNop,
         assembleUpper("ADD.xyzw VF00, VF01, VF02"), all, forgotUpper},
        {"exact pc clears the fields, VF0 stays cleared", kLowerNop, assembleUpper("ADD.xyzw VF01, VF02, VF00"), all,
         exactAdd, true},
        {"MR32 rotates: x known gives w", assembleLower("MR32.xyzw VF03, VF04"), kUpperNop,
         withLanes(entry, {{4, 8}, {3, 0xf}}), withLanes(entry, {{4, 8}, {3, 1}})},
        {"MOVE copies the known bits of its lanes", assembleLower("MOVE.xy VF03, VF04"), kUpperNop,
         withLanes(entry, {{4, 0x9}, {3, 0x7}}), withLanes(entry, {{4, 0x9}, {3, 0xb}})},
        {"LQ clears its destination lanes", assembleLower("LQ.xz VF06, 0(VI01)"), kUpperNop,
         withLanes(entry, {{6, 0xf}}), withLanes(entry, {{6, 0x5}})},
        {"SQ changes nothing", assembleLower("SQ.xyzw VF06, 0(VI01)"), kUpperNop, withLanes(entry, {{6, 0xf}}),
         withLanes(entry, {{6, 0xf}})},
        {"MAXx: known broadcast lane", kLowerNop, assembleUpper("MAXx.xy VF07, VF01, VF02"),
         withLanes(entry, {{2, 8}}), withLanes(entry, {{2, 8}, {7, 0xc}})},
        {"MAXy: unknown broadcast lane clears", kLowerNop, assembleUpper("MAXy.xy VF07, VF01, VF02"),
         withLanes(entry, {{2, 8}, {7, 0xf}}), withLanes(entry, {{2, 8}, {7, 0x3}})},
        {"ITOF makes lanes known", kLowerNop, assembleUpper("ITOF0.xyzw VF08, VF01"), entry,
         withLanes(entry, {{8, 0xf}})},
        {"FTOI clears lanes", kLowerNop, assembleUpper("FTOI0.xw VF08, VF01"), withLanes(entry, {{8, 0xf}}),
         withLanes(entry, {{8, 0x6}})},
        {"ACC forms make ACC lanes known", kLowerNop, assembleUpper("ADDA.xz ACC, VF01, VF02"), entry, accWrite},
        {"flag instructions forget their fields", assembleLower("FMAND VI02, VI03"), kUpperNop, all,
         withLanes(all, {{2, 0}, {3, 0}, {0, 0}})},
        {"a lower write to VF0 keeps VF0 known and forgets the upper fields", assembleLower("MOVE.xyzw VF00, VF04"),
         assembleUpper("ADD.xyzw VF05, VF01, VF02"),
         all, [&] {
             // VF05 and VF02 from the upper ADD, VF04 from the MOVE and VF12 lose their lanes, and
             // ACC is forgotten, while VF0 keeps its mask from all.
             Known k = withLanes(all, {{5, 0}, {2, 0}, {4, 0}, {12, 0}});
             k.accLanes = 0;
             return k;
         }()},
    };
    // Each case gets a fresh image holding only its pair at pc 16. exactPc marks that pc exact and
    // exact sets the global switch; the last argument to transferKnown is false throughout.
    for (const Case& c : cases) {
        Flow flow;
        putPair(flow.graph.image, 16, c.lower, c.upper);
        if (c.exactPc)
            flow.exactPcs.insert(16);
        flow.exact = c.exact;
        EXPECT_EQ(transferKnown(flow.input(), 16, c.in, false), c.out) << c.name;
    }
}

// The pass must carry VF05 from the ADD to the MUL, then meet the entry state where the loop comes
// back to node 0.
TEST(LeanDataflow, KnownFieldsFlowAlongEdges)
{
    // 0: ADD VF05 = VF01 + VF02; 8: MUL VF06 = VF05 * VF05; 16: back to 0.
    Flow flow;
    putPair(flow.graph.image, 0, kLowerNop, assembleUpper("ADD.xyzw VF05, VF01, VF02"));
    putPair(flow.graph.image, 8, kLowerNop, assembleUpper("MUL.xyzw VF06, VF05, VF05"));
    flow.graph.nodes = {plainNode(0), plainNode(8), plainNode(16)};
    link(flow.graph, 0, {1});
    link(flow.graph, 1, {2});
    link(flow.graph, 2, {0});
    flow.graph.entryNodes = {0, 0};   // an entry listed twice changes nothing
    const KnownFields known = knownFieldPass(flow.input());
    // The loop end meets the entry state: the entry gains nothing.
    EXPECT_EQ(known.perNode[0], Known::entry());
    // The MUL reads VF05 as both sources and VF05 is fully known after the ADD, so the whole low
    // byte is set. The ADD at pc 0 reads VF01 and VF02, which the entry state leaves unknown, so
    // its mask is 0.
    EXPECT_EQ(upperKnownMask(flow.input(), known.byPc, 8), 0xffu);
    EXPECT_EQ(upperKnownMask(flow.input(), known.byPc, 0), 0u);

    // Marking pc 0 exact stops the ADD from making VF05 known, so the MUL's mask drops to 0.
    flow.exactPcs = {0};
    const KnownFields exact = knownFieldPass(flow.input());
    EXPECT_EQ(upperKnownMask(flow.input(), exact.byPc, 8), 0u);
}

// Node 0 leads to node 1 and has a kick-wait link to node 2, a second node at pc 0 that also leads
// to node 1. Node 1 is an exit that commits Q before its pair, and node 3 has no edge at all.
TEST(LeanDataflow, KickWaitAndQCommits)
{
    Flow flow;
    flow.graph.nodes = {plainNode(0), plainNode(8), plainNode(0), plainNode(16), plainNode(24)};
    link(flow.graph, 0, {1});
    flow.graph.nodes[0].kickWait = 2;
    flow.graph.nodes[0].entrySnapshot.qDue = 3;
    link(flow.graph, 2, {1});
    flow.graph.nodes[1].qCommitBefore = true;
    flow.graph.nodes[1].exit = true;
    flow.graph.nodes[1].kickWait = 4;   // an exit node's kick-wait link reaches nothing
    flow.graph.entryNodes = {0};
    const KnownFields known = knownFieldPass(flow.input());
    EXPECT_EQ(known.perNode[2].qKnown, 1);   // the drained node sees the committed Q
    // Node 0 itself starts with Q not known, even though its snapshot has Q due in 3.
    EXPECT_EQ(known.perNode[0].qKnown, 0);
    EXPECT_EQ(known.byPc.at(8).qKnown, 1);   // committed before the pair
    // Node 4 is reached only through the exit's kick-wait link, so it stays unreached and pc 24
    // gets no byPc entry. Both mask queries return 0 for a pc missing from byPc.
    EXPECT_FALSE(known.reached[4]);
    EXPECT_EQ(known.byPc.count(24), 0u);
    EXPECT_EQ(upperKnownMask(flow.input(), known.byPc, 24), 0u);
    EXPECT_EQ(fdivKnownMask(flow.input(), known.byPc, 24), 0u);
}

TEST(LeanDataflow, FdivMaskReadsTheStateAfterTheUpperHalf)
{
    // 0 and 8 make VF05 and VF06 known; 16 divides them beside an ADD whose
    // ft field names VF06 (a source, no hazard).
    Flow flow;
    putPair(flow.graph.image, 0, kLowerNop, assembleUpper("ITOF0.xyzw VF05, VF01"));
    putPair(flow.graph.image, 8, kLowerNop, assembleUpper("ITOF0.xyzw VF06, VF01"));
    putPair(flow.graph.image, 16, assembleLower("DIV Q, VF05x, VF06y"), assembleUpper("ADD.xyzw VF07, VF01, VF06"));
    flow.graph.nodes = {plainNode(0), plainNode(8), plainNode(16)};
    link(flow.graph, 0, {1});
    link(flow.graph, 1, {2});
    flow.graph.entryNodes = {0};
    const KnownFields known = knownFieldPass(flow.input());
    // VF05 and VF06 are both fully known from the ITOFs, so both nibbles are 0xf: fs in bits 0 to
    // 3, ft in bits 4 to 7.
    EXPECT_EQ(fdivKnownMask(flow.input(), known.byPc, 16), 0xffu);
    // At an exact pc the upper half forgets its fields first.
    flow.exactPcs = {16};
    // The ADD's ft field names VF06, so forgetting the upper fields clears VF06 and leaves only
    // VF05's nibble: 0x0f.
    EXPECT_EQ(fdivKnownMask(flow.input(), knownFieldPass(flow.input()).byPc, 16), 0x0fu);
    // With a hazard register the entry state itself is read.
    putPair(flow.graph.image, 16, assembleLower("DIV Q, VF05x, VF06y"), assembleUpper("ITOF0.xyzw VF05, VF01"));
    flow.exactPcs = {};
    Known entry = Known::entry();
    std::map<uint32_t, Known> byPc{{16, entry}};
    byPc[16].vfLanes[6] = 0x4;
    // The upper ITOF writes VF05, the DIV's fs, so the mask is read from byPc[16] as given. VF05
    // is unknown there, giving 0 in the low nibble, and VF06's lane mask 0x4 lands in bits 4 to 7
    // as 0x40.
    EXPECT_EQ(fdivKnownMask(flow.input(), byPc, 16), 0x40u);
}

// Each node's age counts cycles since the CLIP pair issued, and 255 marks a node no CLIP has
// reached. byPc holds the age once a node's stall has passed; where two nodes share a pc, the
// smaller age is kept.
TEST(LeanDataflow, ClipAges)
{
    // 0: CLIP (stall 5) -> 8 (stall 2) -> 16 -> 24; 24 has a kick-wait node 4 at 24.
    Flow flow;
    putPair(flow.graph.image, 0, kLowerNop, assembleUpper("CLIPw.xyz VF01, VF02"));
    flow.graph.nodes = {plainNode(0), plainNode(8), plainNode(16), plainNode(24), plainNode(24), plainNode(32)};
    link(flow.graph, 0, {1});
    link(flow.graph, 1, {2});
    link(flow.graph, 2, {3});
    link(flow.graph, 3, {5});
    flow.graph.nodes[0].stall = 5;
    flow.graph.nodes[1].stall = 2;
    flow.graph.nodes[3].kickWait = 4;
    flow.graph.nodes[4].stall = 1;
    link(flow.graph, 4, {5});
    flow.graph.entryNodes = {0};
    const ClipAges ages = clipAgePass(flow.input());
    EXPECT_EQ(ages.perNode[0], 255);
    EXPECT_EQ(ages.perNode[1], 1);   // whatever the CLIP pair's stall
    // Node 1 starts at age 1 and waits its stall of 2, so its pair issues at age 3 (byPc at 8).
    // Node 2 therefore starts at 3 + 1 = 4, and node 3 at 4 + 1 = 5.
    EXPECT_EQ(ages.perNode[2], 4);
    EXPECT_EQ(ages.perNode[3], 5);
    EXPECT_EQ(ages.perNode[4], 5);   // inherited unchanged
    // Node 5 is reached from node 3 at 5 + 1 = 6 and from node 4 at 5 + 1 stall + 1 = 7, and the
    // smaller value, 6, is kept.
    EXPECT_EQ(ages.perNode[5], 6);
    EXPECT_EQ(ages.byPc.at(0), 255u);
    EXPECT_EQ(ages.byPc.at(8), 3u);
    EXPECT_EQ(ages.byPc.at(24), 5u);   // the smaller of 5 and 1 + 5
}
