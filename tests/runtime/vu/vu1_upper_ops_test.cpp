// Upper (FMAC) instructions executed in pairs: operand forms, destinations,
// lane masks, MAC/status/clip results and reserved encodings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/vu/vu_float.h"
#include "vu_test_machine.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;
// Converts a float to its raw 32-bit pattern through vu::floatBits, so lanes are compared bit for
// bit, which tells -0 from +0 and keeps NaN comparable.
uint32_t B(float f) { return vu::floatBits(f); }

struct Regs {
    uint32_t vf1[4], vf2[4], acc[4];
    uint32_t i, q;
};

// Where a case reads its result: a VF register, or 32 for ACC.
constexpr unsigned kAcc = 32;

// One table row: the instruction text, its inputs, the register to read (a VF number or kAcc), all
// four expected lanes as bits, and the expected MAC and status words after the program runs.
struct UpperCase {
    const char* text;
    Regs in;
    unsigned resultReg;
    uint32_t result[4];
    uint32_t mac, status;
};

const uint32_t kOne = B(1.0f), kTwo = B(2.0f), kThree = B(3.0f), kFour = B(4.0f);
// VF1 = (1, 2, 3, 4), VF2 = (2, 2, 2, 10), ACC = (1, 1, 1, 1), I = 3 and Q = 4; most rows below
// are traced from these values.
const Regs kBasic{{kOne, kTwo, kThree, kFour}, {kTwo, kTwo, kTwo, B(10.0f)}, {kOne, kOne, kOne, kOne}, kThree, kFour};

void load(VuMachine& m, const Regs& r) {
    std::memcpy(m.vu.state.vf[1], r.vf1, 16);
    std::memcpy(m.vu.state.vf[2], r.vf2, 16);
    std::memcpy(m.vu.state.acc, r.acc, 16);
    m.vu.state.i = vu::bitsFloat(r.i);
    m.vu.state.q = vu::bitsFloat(r.q);
}

// Runs one upper instruction, drains, and returns the result lanes.
void runUpper(VuMachine& m, const char* text) {
    // The program is the upper instruction followed by exit; execute must succeed, and a failure
    // message names the instruction.
    VuProgram p;
    p.upper(text);
    p.exit();
    ASSERT_TRUE(m.execute(p)) << text;
}

TEST(UpperOps, ValuesAndFlagsOfEveryForm) {
    // p64 = 2^64 feeds the MADD row: 2^64 * 2^64 = 2^128 lies past the largest float, yet ACC =
    // -2^127 brings the expected sum back to 2^127. In the conversion rows FTOIn multiplies by 2^n
    // and truncates, e.g. 1.03125 * 16 = 16.5 gives 16 and -0.5 * 4096 gives -2048, saturating
    // out-of-range values such as 3e9 or 65536 * 2^15 = 2^31; ITOFn divides by 2^n, e.g. 24 / 16 =
    // 1.5.
    const float p64 = std::ldexp(1.0f, 64);
    // Traced from kBasic: ADD gives (1+2, 2+2, 3+2, 4+10) = (3, 4, 5, 14); ADDw adds VF2.w = 10 to
    // every lane; MADD gives ACC + VF1*VF2 = (1+2, 1+4, 1+6, 1+40); OPMSUB gives 1 - VF1.y*VF2.z =
    // 1 - 4, 1 - VF1.z*VF2.x = 1 - 6 and 1 - VF1.x*VF2.y = 1 - 2. Lanes outside the mask expect 0
    // for VF3, or the old ACC value 1.
    const UpperCase cases[] = {
        {"ADD.xyzw VF03, VF01, VF02", kBasic, 3, {kThree, kFour, B(5), B(14)}, 0, 0},
        {"ADDw.xyzw VF03, VF01, VF02", kBasic, 3, {B(11), B(12), B(13), B(14)}, 0, 0},
        {"SUBy.xz VF03, VF01, VF02", kBasic, 3, {B(-1), 0, kOne, 0}, 0x0080, 0x082},
        {"MUL.xw VF03, VF01, VF02", kBasic, 3, {kTwo, 0, 0, B(40)}, 0, 0},
        {"MULq.xyzw VF03, VF01, Q", kBasic, 3, {kFour, B(8), B(12), B(16)}, 0, 0},
        {"MULi.x VF03, VF01, I", kBasic, 3, {kThree, 0, 0, 0}, 0, 0},
        {"ADDq.y VF03, VF01, Q", kBasic, 3, {0, B(6), 0, 0}, 0, 0},
        {"ADDi.z VF03, VF01, I", kBasic, 3, {0, 0, B(6), 0}, 0, 0},
        {"SUBq.w VF03, VF01, Q", kBasic, 3, {0, 0, 0, 0}, 0x0001, 0x041},
        {"SUBi.x VF03, VF01, I", kBasic, 3, {B(-2), 0, 0, 0}, 0x0080, 0x082},
        {"MADD.xyzw VF03, VF01, VF02", kBasic, 3, {kThree, B(5), B(7), B(41)}, 0, 0},
        {"MSUB.x VF03, VF01, VF02", kBasic, 3, {B(-1), 0, 0, 0}, 0x0080, 0x082},
        {"MADDx.y VF03, VF01, VF02", kBasic, 3, {0, B(5), 0, 0}, 0, 0},
        {"MSUBq.z VF03, VF01, Q", kBasic, 3, {0, 0, B(-11), 0}, 0x0020, 0x082},
        {"MADDi.w VF03, VF01, I", kBasic, 3, {0, 0, 0, B(13)}, 0, 0},
        {"MSUBi.x VF03, VF01, I", kBasic, 3, {B(-2), 0, 0, 0}, 0x0080, 0x082},
        {"MAXy.xyzw VF03, VF01, VF02", kBasic, 3, {kTwo, kTwo, kThree, kFour}, 0, 0},
        {"MINIi.xyzw VF03, VF01, I", kBasic, 3, {kOne, kTwo, kThree, kThree}, 0, 0},
        {"MAX.xyzw VF03, VF01, VF02", kBasic, 3, {kTwo, kTwo, kThree, B(10)}, 0, 0},
        {"MINI.xyzw VF03, VF01, VF02", kBasic, 3, {kOne, kTwo, kTwo, kFour}, 0, 0},
        {"OPMSUB.xyzw VF03, VF01, VF02", kBasic, 3, {B(1 - 4), B(1 - 6), B(1 - 2), 0}, 0x00e1, 0x0c3},
        {"ADDA.xyzw ACC, VF01, VF02", kBasic, kAcc, {kThree, kFour, B(5), B(14)}, 0, 0},
        {"MULAw.xy ACC, VF01, VF02", kBasic, kAcc, {B(10), B(20), kOne, kOne}, 0, 0},
        {"MADDA.z ACC, VF01, VF02", kBasic, kAcc, {kOne, kOne, B(7), kOne}, 0, 0},
        {"MSUBAi.w ACC, VF01, I", kBasic, kAcc, {kOne, kOne, kOne, B(-11)}, 0x0010, 0x082},
        {"SUBAq.x ACC, VF01, Q", kBasic, kAcc, {B(-3), kOne, kOne, kOne}, 0x0080, 0x082},
        {"OPMULA.xyzw ACC, VF01, VF02", kBasic, kAcc, {kFour, B(6), kTwo, 0}, 0x0001, 0x041},
        {"ABS.xyzw VF03, VF04", kBasic, 3, {0, 0, 0, 0}, 0, 0},
        {"MSUBz.x VF03, VF01, VF02", kBasic, 3, {B(-1)}, 0x0080, 0x082},
        {"MINIw.xyzw VF03, VF01, VF02", kBasic, 3, {kOne, kTwo, kThree, kFour}, 0, 0},
        {"MULx.xyzw VF03, VF01, VF02", kBasic, 3, {kTwo, kFour, B(6), B(8)}, 0, 0},
        {"ADDAx.x ACC, VF01, VF02", kBasic, kAcc, {kThree, kOne, kOne, kOne}, 0, 0},
        {"SUBAw.y ACC, VF01, VF02", kBasic, kAcc, {kOne, B(-8), kOne, kOne}, 0x0040, 0x082},
        {"MADDAz.w ACC, VF01, VF02", kBasic, kAcc, {kOne, kOne, kOne, B(9)}, 0, 0},
        {"MSUBAy.x ACC, VF01, VF02", kBasic, kAcc, {B(-1), kOne, kOne, kOne}, 0x0080, 0x082},
        {"MULAq.z ACC, VF01, Q", kBasic, kAcc, {kOne, kOne, B(12), kOne}, 0, 0},
        {"MULAi.w ACC, VF01, I", kBasic, kAcc, {kOne, kOne, kOne, B(12)}, 0, 0},
        {"ADDAi.x ACC, VF01, I", kBasic, kAcc, {kFour, kOne, kOne, kOne}, 0, 0},
        {"ADDAq.y ACC, VF01, Q", kBasic, kAcc, {kOne, B(6), kOne, kOne}, 0, 0},
        {"MADDAq.x ACC, VF01, Q", kBasic, kAcc, {B(5), kOne, kOne, kOne}, 0, 0},
        {"MADDAi.y ACC, VF01, I", kBasic, kAcc, {kOne, B(7), kOne, kOne}, 0, 0},
        {"SUBAi.z ACC, VF01, I", kBasic, kAcc, {kOne, kOne, 0, kOne}, 0x0002, 0x041},
        {"MSUBAq.w ACC, VF01, Q", kBasic, kAcc, {kOne, kOne, kOne, B(-15)}, 0x0010, 0x082},
        {"SUBA.xyzw ACC, VF01, VF02", kBasic, kAcc, {B(-1), 0, kOne, B(-6)}, 0x0094, 0x0c3},
        {"MSUBA.y ACC, VF01, VF02", kBasic, kAcc, {kOne, B(-3), kOne, kOne}, 0x0040, 0x082},
        {"MULA.xyzw ACC, VF01, VF02", kBasic, kAcc, {kTwo, kFour, B(6), B(40)}, 0, 0},
        {"MINIx.xyzw VF03, VF01, VF02", kBasic, 3, {kOne, kTwo, kTwo, kTwo}, 0, 0},
        // Flags at the limits.
        {"ADD.x VF03, VF01, VF02", {{0x7f7fffff}, {0x7f7fffff}, {}, 0, 0}, 3, {0x7f7fffff}, 0x8000, 0x208},
        {"MUL.x VF03, VF01, VF02", {{B(std::ldexp(1.0f, -70))}, {B(std::ldexp(1.0f, -70))}, {}, 0, 0}, 3,
         {0}, 0x0808, 0x145},
        {"MUL.x VF03, VF01, VF02", {{0x80000000}, {kOne}, {}, 0, 0}, 3, {0x80000000}, 0x0088, 0x0c3},
        // Product overflows, sum finite: no O, but sticky O.
        {"MADD.x VF03, VF01, VF02", {{B(p64)}, {B(p64)}, {B(-std::ldexp(1.0f, 127))}, 0, 0}, 3,
         {B(std::ldexp(1.0f, 127))}, 0, 0x200},
        // I = NaN counts as the largest float.
        {"MAXi.xyzw VF03, VF01, I", {{kOne, kOne, kOne, kOne}, {}, {}, 0x7fc00000, 0}, 3,
         {0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff}, 0, 0},
        // Equal operands: the second one.
        {"MAX.x VF03, VF01, VF02", {{0}, {0x80000000}, {}, 0, 0}, 3, {0x80000000}, 0, 0},
        {"FTOI0.xyzw VF03, VF01", {{B(3e9f), B(-3e9f), B(-1.5f), 0x7f800000}, {}, {}, 0, 0}, 3,
         {0x7fffffff, 0x80000000, 0xffffffff, 0x7fffffff}, 0, 0},
        {"FTOI4.x VF03, VF01", {{B(1.03125f)}, {}, {}, 0, 0}, 3, {16}, 0, 0},
        {"FTOI12.x VF03, VF01", {{B(-0.5f)}, {}, {}, 0, 0}, 3, {uint32_t(-2048)}, 0, 0},
        {"FTOI15.x VF03, VF01", {{B(65536.0f)}, {}, {}, 0, 0}, 3, {0x7fffffff}, 0, 0},
        {"ITOF4.xy VF03, VF01", {{24, 0x7fffffff}, {}, {}, 0, 0}, 3, {B(1.5f), B(134217728.0f)}, 0, 0},
        {"ITOF12.x VF03, VF01", {{4096}, {}, {}, 0, 0}, 3, {kOne}, 0, 0},
        {"ITOF15.x VF03, VF01", {{0x8000}, {}, {}, 0, 0}, 3, {kOne}, 0, 0},
        {"ITOF0.x VF03, VF01", {{0xffffffff}, {}, {}, 0, 0}, 3, {B(-1.0f)}, 0, 0},
        {"ABS.xy VF03, VF01", {{0xffc00000, 0x80000001}, {}, {}, 0, 0}, 3, {0x7f7fffff, 0}, 0, 0},
    };
    for (const UpperCase& c : cases) {
        // Each row gets a fresh machine, so no register, flag or pending result carries over from
        // the previous row.
        VuMachine m{Unit::VU1, 16384, 16384};
        load(m, c.in);
        runUpper(m, c.text);
        const float* lanes = c.resultReg == kAcc ? m.vu.state.acc : m.vu.state.vf[c.resultReg];
        // Lanes are compared as bits, so a -0 result (0x80000000) does not pass where +0 is
        // expected.
        for (unsigned l = 0; l < 4; ++l) EXPECT_EQ(B(lanes[l]), c.result[l]) << c.text << " lane " << l;
        // MAC and status are compared as whole words, so a row passes only if no flag bit beyond
        // the expected ones is set.
        EXPECT_EQ(m.vu.state.mac, c.mac) << c.text;
        EXPECT_EQ(m.vu.state.status, c.status) << c.text;
    }
}

TEST(UpperOps, EmptyDestWritesNothingAndKeepsTheFlags) {
    VuMachine m{Unit::VU1, 16384, 16384};
    load(m, kBasic);
    m.vu.state.mac = 0x1234;
    m.vu.state.status = 0x0c3;
    // With no lane letters the dest mask is empty: nothing is written, and the preset MAC 0x1234
    // and status 0x0c3 must survive rather than be recomputed.
    runUpper(m, "ADD VF03, VF01, VF02");
    EXPECT_EQ(m.vu.state.mac, 0x1234u);
    EXPECT_EQ(m.vu.state.status, 0x0c3u);
    // VF3 was never loaded, so all-zero lanes show that the ADD wrote nothing.
    for (unsigned l = 0; l < 4; ++l) EXPECT_EQ(m.vf(3, l), 0.0f);
}

TEST(UpperOps, DestinationThatIsASourceReadsTheOldValue) {
    VuMachine m{Unit::VU1, 16384, 16384};
    load(m, kBasic);
    // Every lane reads the VF1 from before the instruction: w = 4 * 4 = 16.
    runUpper(m, "MUL.xyzw VF01, VF01, VF01");
    EXPECT_EQ(m.vf(1, 3), 16.0f);
    // ACC.x = old ACC.x + VF2.x * VF2.x = 1 + 2 * 2 = 5, so the ACC source is read before the ACC
    // write.
    runUpper(m, "MADDA.xyzw ACC, VF02, VF02");
    EXPECT_EQ(m.vu.state.acc[0], 5.0f);
}

TEST(UpperOps, ClipJudgementsShiftIntoTheClipFlag) {
    VuMachine m{Unit::VU1, 16384, 16384};
    // With VF2.w = 1 the bounds are ±1: VF1 has x above +1, y below -1 and z inside, while every
    // lane of VF3 lies outside.
    m.setVf(1, 2.0f, -2.0f, 0.5f, 0);
    m.setVf(2, 0, 0, 0, 1.0f);
    m.setVf(3, -3.0f, 3.0f, -3.0f, 0);
    VuProgram p;
    p.upper("CLIPw.xyz VF01, VF02");
    p.upper("CLIPw.xyz VF03, VF02");
    p.exit();
    ASSERT_TRUE(m.execute(p));
    // The first CLIP's six judgement bits end up shifted six places up, with the second's in the
    // low six, so the expectation is the two patterns joined.
    EXPECT_EQ(m.vu.state.clip, (0x09u << 6) | 0x26u);
}

TEST(UpperOps, NopWordsAndReservedEncodings) {
    VuMachine m{Unit::VU1, 16384, 16384};
    VuProgram p;
    // Both words are upper NOP forms paired with the fill lower word; a run that reaches no
    // reserved path leaves reservedReported at 0.
    p.raw(kLowerFill, 0x000002ff);
    p.raw(kLowerFill, 0x0000033c);  // special index 0x30: a second NOP
    p.exit();
    m.load(p);
    ASSERT_TRUE(m.run());
    EXPECT_EQ(m.vu.reservedReported, 0);

    // Each word is a reserved upper encoding, paired with a real lower instruction to show that
    // the pair still executes its lower half.
    const uint32_t reserved[] = {0x00000030, 0x0000003b, (0x0a << 6) | 0x3f /* index 0x2b */, 0x00000c7d};
    for (uint32_t word : reserved) {
        VuMachine r{Unit::VU1, 16384, 16384};
        VuProgram q;
        q.raw(assembleLower("IADDIU VI01, VI00, 9"), word);
        q.exit();
        r.load(q);
        // Stderr is captured around run so the exact report line, with cycle 0 and pc 0 for the
        // first pair, can be compared in full.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(r.run());
        const std::string err = testing::internal::GetCapturedStderr();
        char expect[96];
        // The reserved word is printed in lowercase hex without leading zeros, as %x formats it.
        std::snprintf(expect, sizeof expect, "[VU1 reserved upper] cycle=0 pc=0x0 instruction=0x%x\n", word);
        EXPECT_EQ(err, expect) << std::hex << word;
        // Draining lets the IADDIU result commit before VI01 is read.
        ASSERT_TRUE(r.drain());
        EXPECT_EQ(r.vu.state.vi[1], 9) << "the lower half still runs, " << std::hex << word;
    }
}

}  // namespace
}  // namespace vutest
