/*
 * Checks the elementary-function helpers bit for bit: the divide, square-root and reciprocal-root
 * results with their status bits, the multi-lane EFU operations through a small lane-packing
 * wrapper, the accuracy of the three series against the standard library, and the clamping of
 * out-of-range results. Every expected value is an exact bit pattern.
 */
#include "runtime/vu/vu_elementary.h"

#include "runtime/vu/vu_float.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vu {
namespace {

// Bit casts in both directions, so expected values can be written as raw patterns and compared
// without float equality rules.
float F(uint32_t bits) { return bitsFloat(bits); }
uint32_t B(float f) { return floatBits(f); }

// Each row computes its result once when the table is built and pairs it with the expected bits
// and status. In these rows 0x20 goes with a nonzero dividend over a zero or denormal divisor, and
// 0x10 with zero over zero or a negative root operand.
TEST(VuFdiv, SpecialValuesAndStatusBits) {
    // The smallest positive denormal; the "1/denormal" row expects the same result and status as
    // "1/0", so it is treated as a zero divisor.
    const float denormal = F(0x00000001);
    const struct {
        const char* what;
        FdivResult result;
        uint32_t value, status;
    } cases[] = {
        {"1/0", fdivDiv(1.0f, 0.0f), 0x7f7fffff, 0x20},
        {"-1/+0", fdivDiv(-1.0f, 0.0f), 0xff7fffff, 0x20},
        {"0/-0", fdivDiv(0.0f, -0.0f), 0xff7fffff, 0x10},
        {"1/denormal", fdivDiv(1.0f, denormal), 0x7f7fffff, 0x20},
        {"3e38/0.5 saturates silently", fdivDiv(3.0e38f, 0.5f), 0x7f7fffff, 0},
        {"1e-30/1e10 flushes silently", fdivDiv(1.0e-30f, 1.0e10f), 0x00000000, 0},
        {"6/3", fdivDiv(6.0f, 3.0f), B(2.0f), 0},
        {"NaN/2", fdivDiv(F(0x7fc00000), 2.0f), B(F(0x7f7fffff) / 2.0f), 0},
        {"sqrt -4", fdivSqrt(-4.0f), B(2.0f), 0x10},
        {"sqrt -0", fdivSqrt(-0.0f), 0x00000000, 0},
        {"sqrt 9", fdivSqrt(9.0f), B(3.0f), 0},
        {"rsqrt 1/sqrt 4", fdivRsqrt(1.0f, 4.0f), B(0.5f), 0},
        {"rsqrt 1/sqrt -4", fdivRsqrt(1.0f, -4.0f), B(0.5f), 0x10},
        {"rsqrt -0/sqrt 0", fdivRsqrt(-0.0f, 0.0f), 0xff7fffff, 0x10},
        {"rsqrt 2/sqrt 0", fdivRsqrt(2.0f, 0.0f), 0x7f7fffff, 0x20},
        {"rsqrt -2/sqrt -0", fdivRsqrt(-2.0f, -0.0f), 0xff7fffff, 0x20},
    };
    for (const auto& c : cases) {
        // Compares bit patterns, so the sign of a zero and the exact saturated value both count.
        EXPECT_EQ(B(c.result.value), c.value) << c.what;
        EXPECT_EQ(c.result.statusBits, c.status) << c.what;
    }
}

// Packs up to four lanes for efuCompute; unused lanes default to 0. fsf picks the source lane of
// the one-lane forms: 3 selects w in the ESQRT row, 2 selects z in the ERCPR row.
float efu(EfuOp op, float x, float y = 0, float z = 0, float w = 0, unsigned fsf = 0) {
    const float lanes[4] = {x, y, z, w};
    return efuCompute(op, lanes, fsf);
}

// The rows fix results for zero, negative and infinite inputs, for example ERLENG and ERSADD of a
// zero vector give +0 rather than a saturated value.
TEST(VuEfu, ValuesAndSpecialCases) {
    const struct {
        const char* what;
        float result;
        uint32_t bits;
    } cases[] = {
        {"ESADD (1,2,2)", efu(EfuOp::Esadd, 1, 2, 2), B(9.0f)},
        {"ELENG (3,4,0)", efu(EfuOp::Eleng, 3, 4, 0), B(5.0f)},
        {"ERLENG (3,4,0)", efu(EfuOp::Erleng, 3, 4, 0), 0x3e4ccccd},
        {"ERLENG of zero", efu(EfuOp::Erleng, 0, 0, 0), 0},
        {"ERSADD (0,0,0)", efu(EfuOp::Ersadd, 0, 0, 0), 0},
        {"ERSADD (1,1,0)", efu(EfuOp::Ersadd, 1, 1, 0), B(0.5f)},
        {"ESUM (1,2,3,4)", efu(EfuOp::Esum, 1, 2, 3, 4), B(10.0f)},
        {"ESUM of negative zeros", efu(EfuOp::Esum, -0.0f, -0.0f, -0.0f, -0.0f), 0},
        {"ESUM of infinities", efu(EfuOp::Esum, F(0x7f800000), F(0x7f800000)), 0x7f7fffff},
        {"ESQRT -4", efu(EfuOp::Esqrt, -4.0f), B(-4.0f)},
        {"ESQRT -0", efu(EfuOp::Esqrt, -0.0f), 0x80000000},
        {"ESQRT 16 on lane w", efu(EfuOp::Esqrt, 0, 0, 0, 16.0f, 3), B(4.0f)},
        {"ERSQRT -4", efu(EfuOp::Ersqrt, -4.0f), B(-4.0f)},
        {"ERSQRT 4", efu(EfuOp::Ersqrt, 4.0f), B(0.5f)},
        {"ERSQRT -0", efu(EfuOp::Ersqrt, -0.0f), 0x80000000},
        {"ERCPR -0", efu(EfuOp::Ercpr, -0.0f), 0x80000000},
        {"ERCPR 4 on lane z", efu(EfuOp::Ercpr, 0, 0, 4.0f, 0, 2), B(0.25f)},
        {"EEXP 0", efu(EfuOp::Eexp, 0.0f), B(1.0f)},
        {"ESIN 0", efu(EfuOp::Esin, 0.0f), 0},
        // Arctangent of a mapped argument: pi/4 + series((a-1)/(a+1)).
        {"EATAN 1", efu(EfuOp::Eatan, 1.0f), 0x3f490fdb},
        {"EATAN 0", efu(EfuOp::Eatan, 0.0f), 0xbc06df40},
        {"EATAN 3", efu(EfuOp::Eatan, 3.0f), 0x3f9fe2d7},
        {"EATAN -1", efu(EfuOp::Eatan, -1.0f), 0xff7fffff},
        {"EATANxy y=x", efu(EfuOp::EatanXY, 2.5f, 2.5f), 0x3f490fdb},
        {"EATANxy x=4 y=3", efu(EfuOp::EatanXY, 4.0f, 3.0f), 0x3f24bc7d},
        {"EATANxy +0 +0", efu(EfuOp::EatanXY, 0.0f, 0.0f), 0x7f7fffff},
        {"EATANxy -0 -0", efu(EfuOp::EatanXY, -0.0f, -0.0f), 0xff7fffff},
        {"EATANxz x=4 z=3 ignores y", efu(EfuOp::EatanXZ, 4.0f, 100.0f, 3.0f), 0x3f24bc7d},
    };
    // Prints the bits actually produced in hex next to the case name, so a mismatch shows both
    // patterns.
    for (const auto& c : cases) EXPECT_EQ(B(c.result), c.bits) << c.what << " got " << std::hex << B(c.result);
}

// Sine uses an absolute tolerance of 2e-4. The arctangent series carries a pi/4 offset, hence the
// added 0.78539816, and is tested only for |t| <= 0.4. expSeries approximates exp(-a), with a
// tolerance relative to that value.
TEST(VuEfu, SeriesApproximateTheirFunctions) {
    for (float a : {-1.5f, -0.5f, 0.25f, 1.0f, 1.5f}) EXPECT_NEAR(sineSeries(a), std::sin(a), 2e-4f) << a;
    for (float t : {-0.4f, -0.1f, 0.0f, 0.2f, 0.4f})
        EXPECT_NEAR(arctanSeries(t), std::atan(t) + 0.78539816f, 2e-5f) << t;
    for (float a : {-1.0f, 0.0f, 0.5f, 2.0f}) EXPECT_NEAR(expSeries(a), std::exp(-a), 1e-3f * std::exp(-a)) << a;
}

TEST(VuEfu, ResultsAreAlwaysClamped) {
    // A denormal reciprocal is flushed; a huge exponential is saturated.
    EXPECT_EQ(B(efu(EfuOp::Ercpr, F(0x7f7fffff))), 0u);
    // A huge negative argument is expected to give exactly +0 bits.
    EXPECT_EQ(B(efu(EfuOp::Eexp, -1.0e30f)), 0u);
    // ESADD sums the squares of the lanes (1, 2, 2 gives 9 above). Here that is 3e60, beyond the
    // largest float, so the result clamps to 0x7f7fffff.
    EXPECT_EQ(B(efu(EfuOp::Esadd, 1e30f, 1e30f, 1e30f)), 0x7f7fffffu);
}

}  // namespace
}  // namespace vu
