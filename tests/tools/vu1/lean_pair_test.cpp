// The lean pair functions: head and names, the upper and lower statement
// chosen per instruction, the swaps around a hazard register, the I
// immediate, the VF0 restore and the reload lists.

#include <gtest/gtest.h>

#include <sstream>

#include "output_test_support.h"
#include "runtime/vu/vu_test_encoder.h"
#include "tools/vu1/lean_pair.h"
#include "velloc_test_support.h"

using namespace outputTest;
using vellocTest::putPair;
using vutest::assembleLower;
using vutest::assembleUpper;
using vutest::kIBit;
using vutest::kLowerNop;
using vutest::kUpperNop;

namespace {

// Shared text of every pair function, from its parameters to the (void) line. body() cuts the
// function right after that line.
const std::string kHead = "(VU1Interpreter &vu, VU1State &s, uint8_t *mem, Vu1Native::LeanCtx &c, uint64_t cyc, "
                          "Vu1Native::LeanR &R)\n    {\n        (void)vu; (void)s; (void)mem; (void)c; (void)cyc; "
                          "(void)R;\n";

// Inputs for one pair function: the graph image, the pcs that need exact flags, the global exact
// switch, known lane masks per pc and clip ages per pc. function() packs them into LeanFlowInput
// and LeanPairContext and emits a single pair.
struct PairSetup {
    Graph graph;
    std::set<uint32_t> exactPcs;
    bool exact = false;
    std::map<uint32_t, Known> knownByPc;
    std::map<uint32_t, uint32_t> clipAgeAtPc;

    std::string function(uint32_t pc) const
    {
        const LeanFlowInput flow{graph.nodes, graph.entryNodes, graph.image, graph.decoder, exactPcs, exact};
        std::ostringstream out;
        emitPairFunction(out, LeanPairContext{flow, knownByPc, clipAgeAtPc}, pc);
        return out.str();
    }
    // The statements between the (void) line and the closing brace.
    std::string body(uint32_t pc) const
    {
        const std::string text = function(pc);
        // 9 is the length of "(void)R;\n". The final 6 characters removed are the closing "
        // }\n".
        const size_t start = text.find("(void)R;\n") + 9;
        return text.substr(start, text.size() - start - 6);
    }
};

// Expected reload list after a state-form upper op: the two VF registers in ascending order, then
// ACC. For example, upperReloads(5, 2) loads R.v[2] before R.v[5].
std::string upperReloads(int fd, int ft)
{
    return "R.v[" + std::to_string(std::min(fd, ft)) + "] = Vu1Native::rLoad(s.vf[" + std::to_string(std::min(fd, ft)) +
           "]); R.v[" + std::to_string(std::max(fd, ft)) + "] = Vu1Native::rLoad(s.vf[" +
           std::to_string(std::max(fd, ft)) + "]); R.acc = Vu1Native::rLoad(s.acc); ";
}

} // namespace

// The name is X followed by the pc in lowercase hex with no 0x, e.g. 0x3ff8 gives X3ff8. An unset
// pc yields a body with no statements.
TEST(LeanPair, NamesAndAnEmptyBody)
{
    PairSetup p;
    EXPECT_EQ(p.function(0), "    __attribute__((always_inline)) inline void X0" + kHead + "    }\n");
    EXPECT_EQ(p.function(0x3ff8), "    __attribute__((always_inline)) inline void X3ff8" + kHead + "    }\n");
}

TEST(LeanPair, UpperStatementByCondition)
{
    const uint32_t add = assembleUpper("ADD.xyzw VF05, VF01, VF02");
    const uint32_t max = assembleUpper("MAX.xyzw VF05, VF01, VF02");
    const uint32_t clip = assembleUpper("CLIPw.xyz VF03, VF04");
    const uint32_t addToVf0 = assembleUpper("ADD.xyzw VF00, VF01, VF02");
    const uint32_t reservedUpper = 0x30;   // opcode 0x30, fd 0: counts as a VF0 write
    struct Case {
        const char* name;
        uint32_t lower;
        uint32_t upper;
        bool exactPc;
        bool exact;
        std::string body;
    };
    const Case cases[] = {
        {"NOP at an exact pc", kLowerNop, kUpperNop, true, false,
         "        Vu1Native::leanSync(vu, cyc); Vu1Native::leanUpper<0x2ffu, true, false>(vu); " + upperReloads(0, 11) +
             "\n"},
        {"NOP beside an immediate", 0x3f800000u, kUpperNop | kIBit, false, false,
         "        Vu1Native::leanUpper<0x800002ffu, false, false>(vu); " + upperReloads(0, 11) +
             "\n        { const uint32_t b = 0x3f800000u; std::memcpy(&s.i, &b, 4); std::memcpy(&R.i, &b, 4); }\n"},
        {"ADD: register-cache form", kLowerNop, add, false, false,
         "        Vu1Native::leanUpperR<" + hx(add) + ", 0x0u>(R, s);\n"},
        {"ADD under --exact: exact register-cache form", kLowerNop, add, false, true,
         "        Vu1Native::leanUpperExactR<" + hx(add) + ", 0x0u>(vu, R, s);\n"},
        {"MAX under --exact: state form", kLowerNop, max, false, true,
         "        Vu1Native::leanUpper<" + hx(max) + ", false, false>(vu); " + upperReloads(5, 2) + "\n"},
        {"ADD at an exact pc", kLowerNop, add, true, false,
         "        Vu1Native::leanSync(vu, cyc); Vu1Native::leanUpper<" + hx(add) + ", true, false>(vu); " +
             upperReloads(2, 5) + "\n"},
        {"CLIP at an exact pc: no sync", kLowerNop, clip, true, false,
         "        Vu1Native::leanClipR(c, R.v[3], R.v[4], cyc);\n"},
        {"reserved upper: state form, not exact", kLowerNop, reservedUpper | (5u << 6), false, false,
         "        Vu1Native::leanUpper<0x170u, false, true>(vu); " + upperReloads(0, 5) + "\n"},
    };
    // Each case uses a fresh setup with its pair at pc 16.
    for (const Case& c : cases) {
        PairSetup p;
        putPair(p.graph.image, 16, c.lower, c.upper);
        if (c.exactPc)
            p.exactPcs.insert(16);
        p.exact = c.exact;
        EXPECT_EQ(p.body(16), c.body) << c.name;
    }
    // A VF0 write through the upper op: both halves in state form, then the restore.
    PairSetup p;
    putPair(p.graph.image, 0, kLowerNop, addToVf0);
    p.exactPcs.insert(0);
    // After the state-form upper op, VF0 is reset to (0, 0, 0, 1) and VI0 to 0. A wider list of VF
    // and VI registers is then reloaded.
    EXPECT_EQ(p.body(0),
              "        Vu1Native::leanSync(vu, cyc); Vu1Native::leanUpper<" + hx(addToVf0) + ", true, false>(vu);\n"
              "        s.vf[0][0] = 0.0f; s.vf[0][1] = 0.0f; s.vf[0][2] = 0.0f; s.vf[0][3] = 1.0f; s.vi[0] = 0;\n"
              "        R.v[0] = Vu1Native::rLoad(s.vf[0]); R.v[2] = Vu1Native::rLoad(s.vf[2]); "
              "R.v[12] = Vu1Native::rLoad(s.vf[12]); R.vi[0] = s.vi[0]; R.vi[1] = s.vi[1]; R.vi[12] = s.vi[12]; "
              "R.acc = Vu1Native::rLoad(s.acc); \n");
}

// MOVE writes VF0 from the lower half. The upper ADD therefore takes the state form with true as
// its third argument, and leanLower receives the upper word. The VF0 restore and the reloads
// follow both halves.
TEST(LeanPair, MoveIntoVf0BesideAdd)
{
    PairSetup p;
    const uint32_t add = assembleUpper("ADD.xyzw VF05, VF01, VF02");
    const uint32_t move = assembleLower("MOVE.xyzw VF00, VF04");
    putPair(p.graph.image, 8, move, add);
    EXPECT_EQ(p.body(8), "        Vu1Native::leanUpper<" + hx(add) + ", false, true>(vu);\n"
                         "        Vu1Native::leanLower<" + hx(move) + ", " + hx(add) + ">(vu, mem);\n"
                         "        s.vf[0][0] = 0.0f; s.vf[0][1] = 0.0f; s.vf[0][2] = 0.0f; s.vf[0][3] = 1.0f; "
                         "s.vi[0] = 0;\n"
                         "        R.v[0] = Vu1Native::rLoad(s.vf[0]); R.v[2] = Vu1Native::rLoad(s.vf[2]); "
                         "R.v[4] = Vu1Native::rLoad(s.vf[4]); R.v[5] = Vu1Native::rLoad(s.vf[5]); "
                         "R.v[12] = Vu1Native::rLoad(s.vf[12]); R.vi[0] = s.vi[0]; R.vi[1] = s.vi[1]; "
                         "R.vi[4] = s.vi[4]; R.vi[12] = s.vi[12]; R.acc = Vu1Native::rLoad(s.acc); \n");
}

TEST(LeanPair, LowerStatementByKind)
{
    struct Case {
        const char* name;
        std::string lowerText;
        std::string expected;   // "%L" stands for the lower word as a hex literal
    };
    // IADD saves its destination VI into c.viBackup first, except when the destination is VI0.
    // XTOP and FSAND take the state form, with the upper NOP word (0x2ff) as the second template
    // argument. FSAND commits the flags before it. The FC comparisons are computed inline from
    // leanClipAt: FCEQ masks 24 bits, FCOR compares against 0xFFFFFF, FCGET keeps 12 bits. FCGET
    // VI00, WAITQ, B and XGKICK emit nothing.
    const Case cases[] = {
        {"LQ: register-cache form", "LQ.xyzw VF03, 2(VI04)", "        Vu1Native::leanLowerR<%L>(R, s, mem);\n"},
        {"IADD: register-cache form with VI backup", "IADD VI07, VI02, VI03",
         "        c.viBackup = R.vi[7];\n        Vu1Native::leanLowerR<%L>(R, s, mem);\n"},
        {"IADD into VI0: no backup", "IADD VI00, VI02, VI03", "        Vu1Native::leanLowerR<%L>(R, s, mem);\n"},
        {"XTOP: state form with lower reloads", "XTOP VI05",
         "        Vu1Native::leanLower<%L, 0x2ffu>(vu, mem); R.v[0] = Vu1Native::rLoad(s.vf[0]); "
         "R.v[5] = Vu1Native::rLoad(s.vf[5]); R.v[26] = Vu1Native::rLoad(s.vf[26]); R.vi[0] = s.vi[0]; "
         "R.vi[1] = s.vi[1]; R.vi[5] = s.vi[5]; R.vi[10] = s.vi[10]; \n"},
        {"DIV", "DIV Q, VF01x, VF02y", "        Vu1Native::leanFdivR<%L, 0x0u>(vu, c, R);\n"},
        {"EEXP", "EEXP P, VF03y", "        Vu1Native::leanEfu<%L>(vu, c);\n"},
        {"FCSET", "FCSET 0xabc", "        Vu1Native::leanFcset(c, 0xabcu, cyc);\n"},
        {"FCEQ", "FCEQ VI01, 0x3f", "        Vu1Native::rSetVi(R, s, 1u, ((Vu1Native::leanClipAt(c, cyc) & "
                                    "0xFFFFFFu) == 0x3fu) ? 1 : 0);\n"},
        {"FCAND", "FCAND VI01, 0x1", "        Vu1Native::rSetVi(R, s, 1u, ((Vu1Native::leanClipAt(c, cyc) & 0x1u) != "
                                     "0u) ? 1 : 0);\n"},
        {"FCOR", "FCOR VI01, 0x2", "        Vu1Native::rSetVi(R, s, 1u, ((Vu1Native::leanClipAt(c, cyc) | 0x2u) == "
                                   "0xFFFFFFu) ? 1 : 0);\n"},
        {"FCGET VI05", "FCGET VI05", "        Vu1Native::rSetVi(R, s, 5u, static_cast<int32_t>(Vu1Native::leanClipAt(c, "
                                     "cyc) & 0x0FFFu));\n"},
        {"FCGET VI00: nothing", "FCGET VI00", ""},
        {"FSAND: commit flags, state form", "FSAND VI02, 0x1",
         "        Vu1Native::leanCommitFlags(vu, cyc); Vu1Native::leanLower<%L, 0x2ffu>(vu, mem); "
         "R.v[0] = Vu1Native::rLoad(s.vf[0]); R.v[2] = Vu1Native::rLoad(s.vf[2]); R.vi[0] = s.vi[0]; "
         "R.vi[1] = s.vi[1]; R.vi[2] = s.vi[2]; \n"},
        {"WAITQ: nothing", "WAITQ", ""},
        {"B: nothing", "B 2", ""},
        {"XGKICK: nothing", "XGKICK VI01", ""},
    };
    for (const Case& c : cases) {
        PairSetup p;
        const uint32_t lower = assembleLower(c.lowerText);
        putPair(p.graph.image, 16, lower, kUpperNop);
        std::string expected = c.expected;
        // Only the first %L is replaced, and each expected string holds at most one.
        if (const size_t at = expected.find("%L"); at != std::string::npos)
            expected.replace(at, 2, hx(lower));
        EXPECT_EQ(p.body(16), expected) << c.name;
    }
}

TEST(LeanPair, ClipSourceByAge)
{
    struct Case {
        const char* name;
        int age;           // -1: no entry
        bool clipUpper;
        const char* source;
    };
    // An age of 4 reads the stored c.wclip, while an age of 3 or a missing entry reads leanClipAt.
    // A CLIP in the same pair forces leanClipAt even at age 200.
    const Case cases[] = {
        {"age 4", 4, false, "c.wclip"},
        {"age 3", 3, false, "Vu1Native::leanClipAt(c, cyc)"},
        {"no entry", -1, false, "Vu1Native::leanClipAt(c, cyc)"},
        {"CLIP in the same pair", 200, true, "Vu1Native::leanClipAt(c, cyc)"},
    };
    for (const Case& c : cases) {
        PairSetup p;
        putPair(p.graph.image, 8, assembleLower("FCGET VI05"),
                c.clipUpper ? assembleUpper("CLIPw.xyz VF03, VF04") : kUpperNop);
        if (c.age >= 0)
            p.clipAgeAtPc[8] = uint32_t(c.age);
        EXPECT_NE(p.body(8).find(std::string("static_cast<int32_t>(") + c.source + " & 0x0FFFu)"), std::string::npos)
            << c.name;
    }
}

TEST(LeanPair, KnownMasksComeFromTheDataflow)
{
    PairSetup p;
    const uint32_t add = assembleUpper("ADD.xyzw VF05, VF01, VF02");
    putPair(p.graph.image, 8, assembleLower("DIV Q, VF01x, VF02y"), add);
    Known k = Known::entry();
    k.vfLanes[1] = 0xa;
    k.vfLanes[2] = 0x5;
    k.accLanes = 0x3;
    k.qKnown = 1;
    k.iKnown = 1;
    p.knownByPc[8] = k;
    EXPECT_EQ(p.body(8), "        Vu1Native::leanUpperR<" + hx(add) + ", 0x335au>(R, s);\n"
                         "        Vu1Native::leanFdivR<" + hx(assembleLower("DIV Q, VF01x, VF02y")) +
                         ", 0x5au>(vu, c, R);\n");
}

TEST(LeanPair, HazardSwaps)
{
    // The upper op writes VF06, which the SQ beside it stores: register-cache swap.
    PairSetup p;
    const uint32_t add = assembleUpper("ADD.xyzw VF06, VF01, VF02");
    const uint32_t sq = assembleLower("SQ.xyzw VF06, 0(VI02)");
    putPair(p.graph.image, 8, sq, add);
    // The upper op's result is held aside and the old VF06 is put back in both R and state. The SQ
    // therefore stores the value from before the pair, and only then does the upper result land.
    // The ADD uses the exact register-cache form even without --exact.
    EXPECT_EQ(p.body(8), "        const Vu1Native::f4 shadowOld = R.v[6];\n"
                         "        Vu1Native::leanUpperExactR<" + hx(add) + ", 0x0u>(vu, R, s);\n"
                         "        const Vu1Native::f4 shadowUp = R.v[6];\n"
                         "        R.v[6] = shadowOld; Vu1Native::rPut(s.vf[6], shadowOld);\n"
                         "        Vu1Native::leanLowerR<" + hx(sq) + ">(R, s, mem);\n"
                         "        R.v[6] = shadowUp; Vu1Native::rPut(s.vf[6], shadowUp);\n");
    // The upper op writes VF06, which a MOVE copies into VF0: state swap.
    const uint32_t move = assembleLower("MOVE.xyzw VF00, VF06");
    putPair(p.graph.image, 16, move, add);
    const std::string body = p.body(16);
    // The same swap in state form copies 16 bytes through the oldVf and upperVf buffers. Only the
    // text before the VF0 restore is compared.
    EXPECT_EQ(body.substr(0, body.find("        s.vf[0][0]")),
              "        float oldVf[4], upperVf[4];\n"
              "        std::memcpy(oldVf, s.vf[6], 16);\n"
              "        Vu1Native::leanUpper<" + hx(add) + ", false, false>(vu);\n"
              "        std::memcpy(upperVf, s.vf[6], 16);\n"
              "        std::memcpy(s.vf[6], oldVf, 16);\n"
              "        Vu1Native::leanLower<" + hx(move) + ", " + hx(add) + ">(vu, mem);\n"
              "        std::memcpy(s.vf[6], upperVf, 16);\n");
}

TEST(LeanPair, ImmediatesAreNormalised)
{
    struct Case {
        uint32_t word;
        uint32_t written;
    };
    // Words with an all-ones exponent (infinity, NaN) become the largest finite value with the
    // same sign, e.g. 0xff812345 gives 0xff7fffff. Denormals become a signed zero, e.g. 0x80000001
    // gives 0x80000000. Normal values such as 1.0f stay unchanged.
    const Case cases[] = {
        {0x7f800000u, 0x7f7fffffu}, {0xff812345u, 0xff7fffffu}, {0xffffffffu, 0xff7fffffu},
        {0x00000001u, 0x0u},        {0x80000001u, 0x80000000u}, {0x3f800000u, 0x3f800000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalisedImmediate(c.word), c.written) << std::hex << c.word;
}

TEST(LeanPair, ReloadListsAreOrderedAndUnique)
{
    // Both the VF and the VI lists come out sorted and without duplicates, and true appends ACC.
    // Every load ends in a space. Empty lists with false give an empty string.
    EXPECT_EQ(registerLoads({7, 3, 7}, {1, 0, 1}, true),
              "R.v[3] = Vu1Native::rLoad(s.vf[3]); R.v[7] = Vu1Native::rLoad(s.vf[7]); R.vi[0] = s.vi[0]; "
              "R.vi[1] = s.vi[1]; R.acc = Vu1Native::rLoad(s.acc); ");
    EXPECT_EQ(registerLoads({}, {}, false), "");
}
