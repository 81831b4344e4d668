#pragma once
// Vector-unit float arithmetic: operand clamping, FMAC lane evaluation with
// the Z/S/U/O flags, MAC and status words, MAX/MINI/ABS, integer conversions
// and the CLIP judgement. Every function is pure.
//
// The VU has no infinities, NaNs or denormals. Operands are clamped before
// use; a result lane is decided on the operation evaluated in double (zero,
// overflow, underflow) and otherwise takes the value computed in single
// precision, rounded to nearest even (one rounding for multiply-add forms).

#include <bit>
#include <cstdint>

namespace vu {

inline constexpr uint32_t kMaxFloatBits = 0x7f7fffffu;    // largest finite float
inline constexpr uint32_t kMinNormalBits = 0x00800000u;   // 2^-126
inline constexpr uint32_t kSignBit = 0x80000000u;

// Flag nibble of one result lane.
inline constexpr uint8_t kFlagZ = 1;
inline constexpr uint8_t kFlagS = 2;
inline constexpr uint8_t kFlagU = 4;
inline constexpr uint8_t kFlagO = 8;

inline uint32_t floatBits(float f) { return std::bit_cast<uint32_t>(f); }
inline float bitsFloat(uint32_t b) { return std::bit_cast<float>(b); }

// Infinity/NaN -> sign | 0x7f7fffff; zero/denormal -> zero of its sign;
// anything else unchanged. Also the result clamp of Q and P values.
inline uint32_t clampBits(uint32_t bits) {
    const uint32_t exponent = (bits >> 23) & 0xffu;
    if (exponent == 0xffu) return (bits & kSignBit) | kMaxFloatBits;
    if (exponent == 0) return bits & kSignBit;
    return bits;
}
inline float clamp(float f) { return bitsFloat(clampBits(floatBits(f))); }

// One evaluated lane: its value and its flag nibble (kFlagZ..kFlagO).
struct LaneResult {
    float value;
    uint8_t flags;
};

// The binary FMAC forms, on raw (unclamped) operands.
LaneResult fmacAdd(float a, float b);
LaneResult fmacSub(float a, float b);
LaneResult fmacMul(float a, float b);
// acc + a*b and acc - a*b as one fused operation.
LaneResult fmacMadd(float acc, float a, float b);
LaneResult fmacMsub(float acc, float a, float b);

// Flags of the lane's product a*b alone (clamped, exact in double); the
// value is discarded. Used for the sticky bits of multiply-add forms.
uint8_t productFlags(float a, float b);

// Classification of an already evaluated double d (zero, overflow,
// underflow), with `single` the single-precision value used for a normal d.
LaneResult classify(double d, float single);

// Position of lane l's nibble in the MAC word (lane 0 = x ... 3 = w).
inline uint32_t macBitsForLane(unsigned lane, uint8_t flags) {
    const unsigned shift = 3 - lane;
    return (uint32_t(flags & kFlagZ) << shift) | (uint32_t((flags >> 1) & 1) << (4 + shift)) |
           (uint32_t((flags >> 2) & 1) << (8 + shift)) | (uint32_t((flags >> 3) & 1) << (12 + shift));
}

// Status after an FMAC flag entry retires: Z,S,U,O replaced by `nibble`,
// sticky copies gain `nibble | productNibble`, I/D and their sticky bits
// stay, bits above 11 cleared.
inline uint32_t retireFmacStatus(uint32_t status, uint32_t nibble, uint32_t productNibble) {
    const uint32_t n = nibble & 0xfu;
    return (status & 0xff0u) | ((productNibble | n) << 6) | n;
}

// MAX/MINI on clamped operands: a when strictly greater (smaller), else b.
float vuMax(float a, float b);
float vuMini(float a, float b);
// The clamped operand with its sign cleared.
float vuAbs(float a);

// FTOIn and ITOFn with n in {0, 4, 12, 15}; raw 32-bit lane patterns.
uint32_t floatToFixed(uint32_t laneBits, unsigned fractionBits);
uint32_t fixedToFloat(uint32_t laneBits, unsigned fractionBits);

// CLIP judgement of fs.x, fs.y, fs.z against |ft.w|, on raw bit patterns:
// bit 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z.
uint32_t clipJudgement(uint32_t fsx, uint32_t fsy, uint32_t fsz, uint32_t ftw);

// Clip word after one more judgement: four 6-bit judgements, newest lowest.
inline uint32_t shiftClip(uint32_t clip, uint32_t judgement) {
    return ((clip << 6) | (judgement & 0x3fu)) & 0xffffffu;
}

}  // namespace vu
