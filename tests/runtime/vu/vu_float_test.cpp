/*
 * Checks the VU float helpers against fixed tables of raw bit patterns: operand clamping, the five
 * FMAC lane operations with their O, U, S and Z flags, MAC and status bit packing, max/mini/abs,
 * fixed-point conversion, and clip judgements. The table-driven tests loop over a case array and
 * put the failing input or label in the message, so adding a case means adding one row. F and B
 * convert between a float and its bit pattern, so expected values are compared exactly, including
 * the sign of zero.
 */
#include "runtime/vu/vu_float.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vu {
namespace {

// Comparing B(x) instead of the floats keeps -0 and +0 distinct and lets expected values name
// exact bit patterns.
float F(uint32_t bits) { return bitsFloat(bits); }
uint32_t B(float f) { return floatBits(f); }

// Infinities and NaNs of both signs go to the signed largest finite value, and denormals go to
// zero of the same sign. Normal values, zeros and the largest finite value pass through unchanged.
TEST(VuFloatClamp, OperandClampTable) {
    const struct { uint32_t in, out; } cases[] = {
        {0x7f800000, 0x7f7fffff}, {0xff800000, 0xff7fffff}, {0x7fc00000, 0x7f7fffff},
        {0xffc00000, 0xff7fffff}, {0x7fffffff, 0x7f7fffff}, {0x00000001, 0x00000000},
        {0x80000001, 0x80000000}, {0x807fffff, 0x80000000}, {0x00800000, 0x00800000},
        {0x3f800000, 0x3f800000}, {0x80000000, 0x80000000}, {0x7f7fffff, 0x7f7fffff},
    };
    // The input is streamed in hex into the failure message, so a mismatch names its row.
    for (const auto& c : cases) EXPECT_EQ(clampBits(c.in), c.out) << std::hex << c.in;
}

enum class Op { Add, Sub, Mul, Madd, Msub };

// Dispatches to the lane function for op. acc is passed only to Madd and Msub, as their first
// argument, so rows for the other ops leave it at 0.
LaneResult run(Op op, float a, float b, float acc = 0.0f) {
    switch (op) {
    case Op::Add: return fmacAdd(a, b);
    case Op::Sub: return fmacSub(a, b);
    case Op::Mul: return fmacMul(a, b);
    case Op::Madd: return fmacMadd(acc, a, b);
    case Op::Msub: return fmacMsub(acc, a, b);
    }
    // Reached only for a value outside the five enumerators; it returns a value-initialised
    // LaneResult.
    return {};
}

TEST(VuFloatLane, ValuesAndFlagsAtTheBoundaries) {
    // 2^-63 squared is 2^-126, the smallest normal exponent, while 2^-64 * 2^-63 is 2^-127, one
    // step below it. The pair sits on either side of the underflow boundary.
    const float p63 = std::ldexp(1.0f, -63), p64 = std::ldexp(1.0f, -64);
    // In the fused madd row, 2^64 * 2^64 = 2^128 exceeds the float range, yet adding -2^127 gives
    // 2^127 (0x7f000000) with no O flag, so the product is held wider than a float until the sum.
    // In the last row, 1 + 2^-24 lies halfway between 1 and the next float, and the tie goes to
    // the even value 1.0.
    const struct {
        const char* what;
        Op op;
        float a, b, acc;
        uint32_t value;
        uint8_t flags;
    } cases[] = {
        {"max+max saturates", Op::Add, F(0x7f7fffff), F(0x7f7fffff), 0, 0x7f7fffff, kFlagO},
        {"-max-max saturates negative", Op::Add, F(0xff7fffff), F(0xff7fffff), 0, 0xff7fffff, kFlagO | kFlagS},
        {"1 + -1 is +0", Op::Add, 1.0f, -1.0f, 0, 0x00000000, kFlagZ},
        {"-0 + -0 is -0", Op::Add, -0.0f, -0.0f, 0, 0x80000000, kFlagZ | kFlagS},
        {"x - x is +0", Op::Sub, 3.5f, 3.5f, 0, 0x00000000, kFlagZ},
        {"-0 * 1 is -0", Op::Mul, -0.0f, 1.0f, 0, 0x80000000, kFlagZ | kFlagS},
        {"2^-63 squared is exactly 2^-126", Op::Mul, p63, p63, 0, 0x00800000, 0},
        {"2^-64 * 2^-63 underflows", Op::Mul, p64, p63, 0, 0x00000000, kFlagU | kFlagZ},
        {"-2^-64 * 2^-63 underflows negative", Op::Mul, -p64, p63, 0, 0x80000000, kFlagU | kFlagZ | kFlagS},
        {"2^-70 squared underflows", Op::Mul, std::ldexp(1.0f, -70), std::ldexp(1.0f, -70), 0, 0, kFlagU | kFlagZ},
        {"max * 1 is exact", Op::Mul, F(0x7f7fffff), 1.0f, 0, 0x7f7fffff, 0},
        {"2^127 * 2 overflows", Op::Mul, std::ldexp(1.0f, 127), 2.0f, 0, 0x7f7fffff, kFlagO},
        {"infinity counts as max", Op::Mul, F(0x7f800000), 0.5f, 0, 0x7effffff, 0},
        {"NaN counts as signed max", Op::Add, F(0xffc00000), 0.0f, 0, 0xff7fffff, kFlagS},
        {"denormal counts as zero", Op::Add, F(0x00000001), F(0x80000000), 0, 0x00000000, kFlagZ},
        {"madd fused: product overflow, finite sum", Op::Madd, std::ldexp(1.0f, 64), std::ldexp(1.0f, 64),
         -std::ldexp(1.0f, 127), 0x7f000000, 0},
        {"msub to zero", Op::Msub, 2.0f, 3.0f, 6.0f, 0x00000000, kFlagZ},
        {"msub negative", Op::Msub, 2.0f, 3.0f, 1.0f, B(-5.0f), kFlagS},
        {"sum rounds to nearest even", Op::Add, 1.0f, std::ldexp(1.0f, -24), 0, 0x3f800000, 0},
    };
    for (const auto& c : cases) {
        // Both the result bits and the whole flag byte must match, so an extra flag such as S on a
        // +0 fails the row.
        const LaneResult r = run(c.op, c.a, c.b, c.acc);
        EXPECT_EQ(B(r.value), c.value) << c.what;
        EXPECT_EQ(r.flags, c.flags) << c.what;
    }
}

TEST(VuFloatLane, FusedMultiplyAddRoundsOnce) {
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24; minus 1 leaves 2^-11 + 2^-24 exactly
    // only when the product is not rounded first.
    const float a = 1.0f + std::ldexp(1.0f, -12);
    const LaneResult r = fmacMadd(-1.0f, a, a);
    EXPECT_EQ(r.value, std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));
    const LaneResult s = fmacMsub(1.0f, a, a);
    EXPECT_EQ(s.value, -(std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24)));
    EXPECT_EQ(s.flags, kFlagS);
}

// productFlags judges a*b on its own. 2^64 * 2^64 = 2^128 sets O even though the madd above ends
// finite. -2^-70 * 2^-70 = -2^-140 sets U, Z and S. 0 * -2 gives -0, hence Z and S.
TEST(VuFloatLane, ProductFlagsClassifyTheProductAlone) {
    EXPECT_EQ(productFlags(std::ldexp(1.0f, 64), std::ldexp(1.0f, 64)), kFlagO);
    EXPECT_EQ(productFlags(-std::ldexp(1.0f, -70), std::ldexp(1.0f, -70)), kFlagU | kFlagZ | kFlagS);
    EXPECT_EQ(productFlags(0.0f, -2.0f), kFlagZ | kFlagS);
    EXPECT_EQ(productFlags(2.0f, 3.0f), 0);
}

TEST(VuFloatFlags, MacWordLayoutAndStatusRetire) {
    // dest = x and z; x = -1.0 (S), z = 0 (Z): MAC 0x0082.
    EXPECT_EQ(macBitsForLane(0, kFlagS) | macBitsForLane(2, kFlagZ), 0x0082u);
    // With all four flags set, lane 0 lands on the top bit of each nibble (0x8888) and lane 3 on
    // the bottom bit (0x1111). Each flag owns one nibble and the lane picks the bit inside it.
    EXPECT_EQ(macBitsForLane(0, kFlagO | kFlagU | kFlagS | kFlagZ), 0x8888u);
    EXPECT_EQ(macBitsForLane(3, kFlagO | kFlagU | kFlagS | kFlagZ), 0x1111u);
    EXPECT_EQ(macBitsForLane(0, kFlagU | kFlagZ), 0x0808u);
    // Z and S replaced, sticky ZS and SS gained.
    EXPECT_EQ(retireFmacStatus(0, 0x3, 0), 0x0c3u);
    // A result with no flags clears O but keeps OS.
    EXPECT_EQ(retireFmacStatus(retireFmacStatus(0, kFlagO, 0), 0, 0), 0x200u);
    // Product flags reach only the sticky half.
    EXPECT_EQ(retireFmacStatus(0, 0, kFlagO), 0x200u);
    // I, D and their sticky copies survive; bits above 11 go.
    EXPECT_EQ(retireFmacStatus(0xfffffc30u, 0x1, 0), 0xc71u);
}

TEST(VuFloatCompare, MaxMiniAbs) {
    EXPECT_EQ(B(vuMax(0.0f, -0.0f)), 0x80000000u);  // equal: the second operand
    EXPECT_EQ(B(vuMax(-0.0f, 0.0f)), 0x00000000u);
    EXPECT_EQ(B(vuMini(-1.0f, -1.0f)), B(-1.0f));
    // The denormal counts as zero, so the operands are equal and the second one, +0, is returned.
    EXPECT_EQ(B(vuMax(F(0x00000001), 0.0f)), 0u);
    // The NaN is clamped to the largest finite value, which then wins the comparison.
    EXPECT_EQ(B(vuMax(1.0f, F(0x7fc00000))), 0x7f7fffffu);
    EXPECT_EQ(B(vuMini(1.0f, F(0xff800000))), 0xff7fffffu);
    EXPECT_EQ(B(vuMax(2.0f, 1.0f)), B(2.0f));
    EXPECT_EQ(B(vuMini(2.0f, 1.0f)), B(1.0f));
    EXPECT_EQ(B(vuAbs(F(0xffc00000))), 0x7f7fffffu);
    EXPECT_EQ(B(vuAbs(F(0x80000001))), 0u);
    EXPECT_EQ(B(vuAbs(-2.5f)), B(2.5f));
}

TEST(VuFloatConvert, FloatToFixed) {
    // n is the number of fraction bits. 1.03125 * 16 = 16.5 yields 16 and -1.5 yields -1, so the
    // fraction is cut toward zero. 65536 * 2^15 = 2^31 saturates to 0x7fffffff, while 2147483520,
    // the largest float below 2^31, converts exactly.
    const struct { uint32_t in; unsigned n; uint32_t out; } cases[] = {
        {B(3e9f), 0, 0x7fffffff},  {B(-3e9f), 0, 0x80000000}, {B(-1.5f), 0, 0xffffffff},
        {B(1.03125f), 4, 16},      {B(65536.0f), 15, 0x7fffffff}, {0xff7fffff, 0, 0x80000000},
        {B(-0.5f), 12, uint32_t(-2048)}, {0x7f800000, 4, 0x7fffffff}, {0x00000001, 0, 0},
        {B(2147483520.0f), 0, 2147483520u},
    };
    for (const auto& c : cases) EXPECT_EQ(floatToFixed(c.in, c.n), c.out) << std::hex << c.in << " n=" << c.n;
}

TEST(VuFloatConvert, FixedToFloat) {
    // The input is read as signed and scaled by 2^-n: 24 / 16 = 1.5 and 0xffffffff gives -1.0.
    // 16777217 = 2^24 + 1 has no float, so it gives 2^24.
    const struct { uint32_t in; unsigned n; uint32_t out; } cases[] = {
        {24, 4, B(1.5f)},          {0x7fffffff, 0, 0x4f000000}, {16777217, 0, B(16777216.0f)},
        {0x00008000, 15, B(1.0f)}, {0xffffffff, 0, B(-1.0f)},   {4096, 12, B(1.0f)},
    };
    for (const auto& c : cases) EXPECT_EQ(fixedToFloat(c.in, c.n), c.out) << std::hex << c.in << " n=" << c.n;
}

TEST(VuFloatClip, Judgements) {
    // By these rows, bits 0-5 are +x, -x, +y, -y, +z and -z against |w|. x=2, y=-2 gives 0x09
    // whether w is 1 or -1, and x=-3, y=3, z=-3 with w=2 gives 0x26. Components equal to w set
    // nothing.
    const struct { uint32_t x, y, z, w, judgement; } cases[] = {
        {B(2.0f), B(-2.0f), B(0.5f), B(1.0f), 0x09},
        {B(2.0f), B(-2.0f), B(0.5f), B(-1.0f), 0x09},
        {0x00000001, 0, 0, 0, 0x00},
        {0x00800000, 0, 0, 0, 0x01},
        {0x80800000, 0, 0, 0x80000000, 0x02},
        {0x7f800000, 0xff800000, 0x7fc00000, 0x7f7fffff, 0x19},
        {B(1.0f), B(-1.0f), B(1.0f), B(1.0f), 0x00},
        {B(-3.0f), B(3.0f), B(-3.0f), B(2.0f), 0x26},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clipJudgement(c.x, c.y, c.z, c.w), c.judgement) << std::hex << c.x << " " << c.w;
}

TEST(VuFloatClip, FourJudgementsKept) {
    uint32_t clip = 0;
    // Judgements 1 to 5 go in, and each shift moves the word up six bits. The result keeps only
    // the last four, so judgement 1 is gone and 5 sits in the low bits.
    for (uint32_t j = 1; j <= 5; ++j) clip = shiftClip(clip, j);
    EXPECT_EQ(clip, (2u << 18) | (3u << 12) | (4u << 6) | 5u);
}

}  // namespace
}  // namespace vu
