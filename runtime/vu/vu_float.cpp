/*
 * Evaluates each FMAC lane twice after clamping every operand: in double, to detect zero, overflow
 * and underflow, and in single precision, for the value that is kept. classify turns the double
 * into the lane value and the flag nibble that executeUpper folds into MAC and status. The
 * conversions and the CLIP judgement work on raw bit patterns.
 */
#include "runtime/vu/vu_float.h"

#include <cmath>

namespace vu {
namespace {

constexpr double kMaxFloat = 3.4028234663852886e38;   // 0x7f7fffff, exact in double
constexpr double kMinNormal = 1.1754943508222875e-38; // 2^-126, exact in double

float signedZero(bool negative) { return bitsFloat(negative ? kSignBit : 0u); }
float signedMax(bool negative) { return bitsFloat((negative ? kSignBit : 0u) | kMaxFloatBits); }

}  // namespace

LaneResult classify(double d, float single) {
    const bool negative = std::signbit(d);
    const uint8_t sign = negative ? kFlagS : 0;
    // An exact zero keeps its sign and sets Z, plus S when negative.
    if (d == 0.0) return {signedZero(negative), uint8_t(kFlagZ | sign)};
    const double magnitude = std::fabs(d);
    if (magnitude > kMaxFloat) return {signedMax(negative), uint8_t(kFlagO | sign)};
    // Below the smallest normal, the lane flushes to a signed zero with both U and Z set.
    if (magnitude < kMinNormal) return {signedZero(negative), uint8_t(kFlagU | kFlagZ | sign)};
    return {single, sign};
}

LaneResult fmacAdd(float a, float b) {
    a = clamp(a);
    b = clamp(b);
    return classify(double(a) + double(b), a + b);
}

LaneResult fmacSub(float a, float b) {
    a = clamp(a);
    b = clamp(b);
    return classify(double(a) - double(b), a - b);
}

LaneResult fmacMul(float a, float b) {
    a = clamp(a);
    b = clamp(b);
    return classify(double(a) * double(b), a * b);
}

LaneResult fmacMadd(float acc, float a, float b) {
    acc = clamp(acc);
    a = clamp(a);
    b = clamp(b);
    // Both evaluations fuse the multiply and the add, so the single-precision value is rounded
    // once.
    return classify(std::fma(double(a), double(b), double(acc)), std::fmaf(a, b, acc));
}

LaneResult fmacMsub(float acc, float a, float b) {
    acc = clamp(acc);
    a = clamp(a);
    b = clamp(b);
    return classify(std::fma(-double(a), double(b), double(acc)), std::fmaf(-a, b, acc));
}

uint8_t productFlags(float a, float b) {
    a = clamp(a);
    b = clamp(b);
    return classify(double(a) * double(b), 0.0f).flags;
}

float vuMax(float a, float b) {
    a = clamp(a);
    b = clamp(b);
    // Ties return b, so MAX of +0 and -0 gives -0.
    return a > b ? a : b;
}

float vuMini(float a, float b) {
    a = clamp(a);
    b = clamp(b);
    return a < b ? a : b;
}

float vuAbs(float a) { return bitsFloat(floatBits(clamp(a)) & ~kSignBit); }

// Scales by 2^n in double, saturates at the int32 limits and truncates toward zero: 1.5 with n = 4
// gives 24, and -0.9 with n = 0 gives 0.
uint32_t floatToFixed(uint32_t laneBits, unsigned fractionBits) {
    const double x = double(bitsFloat(clampBits(laneBits))) * std::ldexp(1.0, int(fractionBits));
    if (x >= 2147483647.0) return 0x7fffffffu;
    if (x <= -2147483648.0) return 0x80000000u;
    return uint32_t(int32_t(x));
}

uint32_t fixedToFloat(uint32_t laneBits, unsigned fractionBits) {
    const float whole = float(int32_t(laneBits));
    return floatBits(whole * std::ldexp(1.0f, -int(fractionBits)));
}

uint32_t clipJudgement(uint32_t fsx, uint32_t fsy, uint32_t fsz, uint32_t ftw) {
    // Magnitudes are compared as integers, which follows float order for non-negative patterns,
    // and a ft.w with a zero exponent counts as 0x007fffff; fs.x = -3 against ft.w = 2 sets bit 1.
    uint32_t limit = ftw & 0x7fffffffu;
    if (((ftw >> 23) & 0xffu) == 0) limit = 0x007fffffu;
    const uint32_t lanes[3] = {fsx, fsy, fsz};
    uint32_t judgement = 0;
    for (unsigned k = 0; k < 3; ++k) {
        const uint32_t v = lanes[k];
        if ((v & 0x7fffffffu) > limit) judgement |= (v & kSignBit) ? (2u << (2 * k)) : (1u << (2 * k));
    }
    return judgement;
}

}  // namespace vu
