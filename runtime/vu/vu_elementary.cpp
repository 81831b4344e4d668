/*
 * Computes the FDIV quotients and roots and the elementary functions of the vector unit in single
 * precision, using fused multiply-adds for the sums of squares and the polynomial kernels.
 * efuCompute clamps every lane first, picks the computation by operation and passes the result
 * through the same clamp. The FDIV routines return the Q value together with the I (0x10) or D
 * (0x20) status bit.
 */
#include "runtime/vu/vu_elementary.h"

#include "runtime/vu/vu_float.h"

#include <cmath>

namespace vu {
namespace {

float signedMax(bool negative) { return bitsFloat((negative ? kSignBit : 0u) | kMaxFloatBits); }
bool isZero(float f) { return (floatBits(f) & 0x7fffffffu) == 0; }
bool negativeBit(float f) { return (floatBits(f) & kSignBit) != 0; }
float resultClamp(float f) { return clamp(f); }

// Coefficients as single-precision bit patterns.
constexpr uint32_t kSine[4] = {0xbe2aaaa4u, 0x3c08873eu, 0xb94fb21fu, 0x362e9c14u};  // S1..S4
constexpr uint32_t kArctan[8] = {0x3f7ffff5u, 0xbeaaa61cu, 0x3e4c40a6u, 0xbe05fe6du,
                                 0x3dc577dfu, 0xbd6501c4u, 0x3cb31652u, 0xbb84d7e7u};  // A1..A8
constexpr uint32_t kQuarterPi = 0x3f490fdbu;
constexpr uint32_t kExp[6] = {0x3e7fffa8u, 0x3d0007f4u, 0x3b29d3ffu,
                              0x3933e553u, 0x36b63510u, 0x353961acu};  // E1..E6

float coefficient(uint32_t bits) { return bitsFloat(bits); }

// m = y*y, then x*x + m and z*z + m, each fused.
float squaredSum(float x, float y, float z) {
    // y*y is formed first and the other two squares are fused into it, so this order affects
    // rounding.
    float m = y * y;
    m = std::fmaf(x, x, m);
    return std::fmaf(z, z, m);
}

// Arctangent of num/den around the quarter turn: a zero denominator gives
// the largest value signed by the quotient's sign.
float arctanOfQuotient(float num, float den) {
    if (isZero(den)) return signedMax(negativeBit(num) != negativeBit(den));
    return arctanSeries(num / den);
}

}  // namespace

// Evaluates a*(1 + u*(S1 + u*(S2 + u*(S3 + u*S4)))) with u = a*a by Horner's rule, with one
// rounding per fused step.
float sineSeries(float a) {
    const float u = a * a;
    float h = std::fmaf(u, coefficient(kSine[3]), coefficient(kSine[2]));
    h = std::fmaf(u, h, coefficient(kSine[1]));
    h = std::fmaf(u, h, coefficient(kSine[0]));
    h = std::fmaf(u, h, 1.0f);
    return h * a;
}

// Runs Horner's rule in u = t*t over A1..A8, then adds t*h to the quarter-pi constant, so t = 0
// returns that constant.
float arctanSeries(float t) {
    const float u = t * t;
    float h = std::fmaf(u, coefficient(kArctan[7]), coefficient(kArctan[6]));
    for (int k = 5; k >= 0; --k) h = std::fmaf(u, h, coefficient(kArctan[k]));
    return std::fmaf(t, h, coefficient(kQuarterPi));
}

// The polynomial in a is raised to the fourth power by two squarings and then inverted; a zero
// fourth power returns the largest float instead of being divided by.
float expSeries(float a) {
    float h = std::fmaf(a, coefficient(kExp[5]), coefficient(kExp[4]));
    for (int k = 3; k >= 0; --k) h = std::fmaf(a, h, coefficient(kExp[k]));
    h = std::fmaf(a, h, 1.0f);
    float g = h * h;
    g = g * g;
    if (isZero(g)) return bitsFloat(kMaxFloatBits);
    return 1.0f / g;
}

FdivResult fdivDiv(float s, float t) {
    s = clamp(s);
    t = clamp(t);
    if (isZero(t)) return {signedMax(negativeBit(s) != negativeBit(t)), isZero(s) ? 0x10u : 0x20u};
    return {resultClamp(s / t), 0};
}

FdivResult fdivSqrt(float t) {
    t = clamp(t);
    // A negative input gives the root of its magnitude and raises I.
    return {resultClamp(std::sqrt(std::fabs(t))), t < 0.0f ? 0x10u : 0u};
}

FdivResult fdivRsqrt(float s, float t) {
    s = clamp(s);
    t = clamp(t);
    const float r = std::sqrt(std::fabs(t));
    // Here the result is signed by s alone.
    if (isZero(r)) return {signedMax(negativeBit(s)), isZero(s) ? 0x10u : 0x20u};
    return {resultClamp(s / r), t < 0.0f ? 0x10u : 0u};
}

float efuCompute(EfuOp op, const float fs[4], unsigned fsf) {
    const float x = clamp(fs[0]), y = clamp(fs[1]), z = clamp(fs[2]), w = clamp(fs[3]);
    const float a = clamp(fs[fsf & 3]);
    float result = 0.0f;
    switch (op) {
    case EfuOp::Esadd: result = squaredSum(x, y, z); break;
    case EfuOp::Ersadd: {
        const float m = squaredSum(x, y, z);
        result = isZero(m) ? 0.0f : 1.0f / m;
        break;
    }
    case EfuOp::Eleng: result = std::sqrt(squaredSum(x, y, z)); break;
    case EfuOp::Erleng: {
        const float r = std::sqrt(squaredSum(x, y, z));
        result = isZero(r) ? r : 1.0f / r;
        break;
    }
    case EfuOp::EatanXY: result = arctanOfQuotient(y - x, y + x); break;
    case EfuOp::EatanXZ: result = arctanOfQuotient(z - x, z + x); break;
    case EfuOp::Eatan: result = arctanOfQuotient(a - 1.0f, a + 1.0f); break;
    // The lanes are summed left to right starting from +0, so four -0 lanes give +0.
    case EfuOp::Esum: result = (((0.0f + x) + y) + z) + w; break;
    case EfuOp::Ersqrt: {
        // A negative operand comes back unchanged, as in Esqrt; a zero root here, or a zero
        // operand in Ercpr, returns that zero.
        if (a < 0.0f) { result = a; break; }
        const float r = std::sqrt(a);
        result = isZero(r) ? r : 1.0f / r;
        break;
    }
    case EfuOp::Esqrt: result = a < 0.0f ? a : std::sqrt(a); break;
    case EfuOp::Esin: result = sineSeries(a); break;
    case EfuOp::Ercpr: result = isZero(a) ? a : 1.0f / a; break;
    case EfuOp::Eexp: result = expSeries(a); break;
    }
    return resultClamp(result);
}

}  // namespace vu
