/*
 * Supplies the register, memory and FPU macros that generated code expands, built on R5900Context
 * and a flat RAM buffer that must be in scope as rdram wherever READ or WRITE is used. Register
 * setters go through setLow64 and setVec, which drop writes to register 0. The 32-bit setters
 * extend into the low doubleword only. RAM accesses copy bytes at the address masked to 32 MiB,
 * and the FAST_ forms are identical to the plain ones. FPU macros pass through fpuOperand, which
 * turns a float bit pattern into a double, and fpuResult, which turns a double back into a float
 * under the rules described below.
 */
#pragma once

// Test-only stand-in of the game runtime's register, memory and FPU macros,
// following the R5900 manuals: 32-bit results are sign-extended to 64 bits,
// writes of 8 to 64 bits keep the upper 64 bits of the 128-bit register,
// writes to register 0 are discarded, 128-bit accesses ignore the low four
// address bits. Extensions (parallel and VU0 helpers) live in headers named
// ps2_runtime_macros_*.h next to this one and are picked up when present.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <smmintrin.h>
#include <stdexcept>

#include "ps2_context.h"

namespace ps2_standin {

// Keeps the low 25 bits, so 0x80100000 and 0x20100000 both land on RAM offset 0x00100000.
inline constexpr uint32_t kRamMask = 0x01FFFFFFu;

// Only gpr[reg][0] is written, which leaves gpr[reg][1], the upper 64 bits of the 128-bit
// register, unchanged.
inline void setLow64(R5900Context* ctx, uint32_t reg, uint64_t value) {
    if (reg != 0) ctx->gpr[reg][0] = value;
}
inline __m128i getVec(const R5900Context* ctx, uint32_t reg) {
    // The aligned load requires each gpr row to start on a 16-byte boundary.
    return _mm_load_si128(reinterpret_cast<const __m128i*>(ctx->gpr[reg]));
}
inline void setVec(R5900Context* ctx, uint32_t reg, __m128i value) {
    if (reg != 0) _mm_store_si128(reinterpret_cast<__m128i*>(ctx->gpr[reg]), value);
}

template <typename T>
inline T readMemory(const uint8_t* rdram, uint32_t address) {
    // A 128-bit access drops the low four bits before masking, so READ128(0x00100008) reads
    // 0x00100000 through 0x0010000F.
    if constexpr (sizeof(T) == 16) address &= ~15u;
    T value;
    std::memcpy(&value, rdram + (address & kRamMask), sizeof(T));
    return value;
}
template <typename T>
inline void writeMemory(uint8_t* rdram, uint32_t address, T value) {
    if constexpr (sizeof(T) == 16) address &= ~15u;
    std::memcpy(rdram + (address & kRamMask), &value, sizeof(T));
}

inline bool add32Overflows(uint32_t a, uint32_t b, uint32_t sum) {
    // Overflow means a and b share a sign that the sum lacks. For 0x7FFFFFFF + 1 = 0x80000000,
    // ~(a^b) = 0x80000001 and a^sum = 0xFFFFFFFF, so bit 31 is set and the result is true.
    return ((~(a ^ b) & (a ^ sum)) >> 31) != 0;
}
inline bool sub32Overflows(uint32_t a, uint32_t b, uint32_t diff) {
    // Overflow means a and b differ in sign and the result's sign differs from a. For 0x80000000 -
    // 1 = 0x7FFFFFFF, a^b = 0x80000001 and a^diff = 0xFFFFFFFF, so bit 31 is set and the result is
    // true.
    return (((a ^ b) & (a ^ diff)) >> 31) != 0;
}

// --- FPU: no infinities, NaNs or denormals. Operands with exponent 0 read as
// zero, exponent 255 as large ordinary numbers; results round toward zero,
// overflow to the largest magnitude and underflow to zero of their sign.
inline uint32_t bitsOf(float f) { uint32_t b; std::memcpy(&b, &f, 4); return b; }
inline float floatOf(uint32_t b) { float f; std::memcpy(&f, &b, 4); return f; }

// Rebuilds the value from its fields so that exponent 255 counts as an ordinary power of two
// (0x7F800000 reads as 2^128, which a double can hold) and exponent 0 yields a signed zero. For
// example, 0x3FC00000 has exponent 127 and mantissa 0x400000, which gives 1.5.
inline double fpuOperand(float f) {
    const uint32_t b = bitsOf(f);
    const uint32_t exponent = (b >> 23) & 0xFF;
    const double sign = (b >> 31) ? -1.0 : 1.0;
    if (exponent == 0) return sign * 0.0;
    const double mantissa = 1.0 + static_cast<double>(b & 0x7FFFFF) / 8388608.0;
    return sign * std::ldexp(mantissa, static_cast<int>(exponent) - 127);
}

// frexp yields fraction in [0.5, 1), so the value is (2 * fraction) * 2^(exponent - 1), and the
// bias is applied to exponent - 1. For 1.5, frexp gives 0.75 and exponent 1, so biased is 127. The
// mantissa is 0.75 * 2^24 = 0xC00000, which masks to 0x400000, giving 0x3FC00000.
inline float fpuResult(double value) {
    const uint32_t sign = std::signbit(value) ? 0x80000000u : 0u;
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) return floatOf(sign);
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);  // [0.5, 1)
    const int biased = exponent - 1 + 127;
    // Overflow clamps to 0x7F7FFFFF, the largest finite magnitude, with the sign kept. Underflow,
    // including any result that would be denormal, becomes a zero of that sign.
    if (biased >= 255) return floatOf(sign | 0x7F7FFFFFu);
    if (biased <= 0) return floatOf(sign);
    // The scaled fraction lies in [2^23, 2^24), and the integer conversion drops its fractional
    // bits, which is where rounding toward zero happens. The mask then removes the hidden leading
    // bit.
    const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 24));  // truncates
    return floatOf(sign | (static_cast<uint32_t>(biased) << 23) | (static_cast<uint32_t>(mantissa) & 0x7FFFFF));
}

// Operands and the operation are evaluated in double, then the result passes once through
// fpuResult for clamping and truncation.
inline float fpuAdd(float a, float b) { return fpuResult(fpuOperand(a) + fpuOperand(b)); }
inline float fpuSub(float a, float b) { return fpuResult(fpuOperand(a) - fpuOperand(b)); }
inline float fpuMul(float a, float b) { return fpuResult(fpuOperand(a) * fpuOperand(b)); }

// round picks the mode: trunc turns -3.7 into -3, while floor turns it into -4. Values beyond the
// int32 range saturate, so 3e9 gives INT32_MAX.
inline int32_t fpuToWord(float f, double (*round)(double)) {
    const double v = round(fpuOperand(f));
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Order key of a float as a sign-magnitude integer with both zeros equal.
inline int64_t fpuCompareKey(float f) {
    const uint32_t b = bitsOf(f);
    // Exponent-0 patterns get magnitude 0, so both zeros and all denormals compare equal. Below
    // the sign bit, the bits of a float grow with its magnitude: 1.0 (0x3F800000) orders before
    // 2.0 (0x40000000).
    int64_t magnitude = ((b >> 23) & 0xFF) == 0 ? 0 : (b & 0x7FFFFFFF);
    return (b >> 31) ? -magnitude : magnitude;
}

inline float fpuDiv(uint32_t, float a, float b) {
    const double divisor = fpuOperand(b);
    const double dividend = fpuOperand(a);
    // Any divisor with exponent 0 counts as zero. The result is the largest magnitude with the XOR
    // of the two signs, so 1.0 / -0.0 gives 0xFF7FFFFF.
    if (divisor == 0.0) {
        const uint32_t sign = (bitsOf(a) ^ bitsOf(b)) & 0x80000000u;
        return floatOf(sign | 0x7F7FFFFFu);
    }
    return fpuResult(dividend / divisor);
}
// The absolute value is taken first, so the square root of -4.0 gives 2.0 instead of an error
// value.
inline float fpuSqrt(uint32_t, float a) { return fpuResult(std::sqrt(std::fabs(fpuOperand(a)))); }
inline float fpuRsqrt(uint32_t fcr31, float a, float b) {
    // Computes a / sqrt(b) with two truncating steps. A zero root is +0, so the division-by-zero
    // branch returns the largest magnitude with a's sign.
    return fpuDiv(fcr31, a, fpuSqrt(fcr31, b));
}

}  // namespace ps2_standin

// The readers look only at the low doubleword, and the 32-bit views keep its low half.
#define GPR_U32(ctx, r) ((uint32_t)(ctx)->gpr[(r)][0])
#define GPR_S32(ctx, r) ((int32_t)(uint32_t)(ctx)->gpr[(r)][0])
#define GPR_U64(ctx, r) ((uint64_t)(ctx)->gpr[(r)][0])
#define GPR_S64(ctx, r) ((int64_t)(ctx)->gpr[(r)][0])
#define GPR_VEC(ctx, r) (ps2_standin::getVec((ctx), (r)))
// Both S32 and U32 sign-extend, so 0x80000000 becomes 0xFFFFFFFF80000000. Only SET_GPR_ZE32 clears
// the upper 32 bits.
#define SET_GPR_S32(ctx, r, v) ps2_standin::setLow64((ctx), (r), (uint64_t)(int64_t)(int32_t)(v))
#define SET_GPR_U32(ctx, r, v) ps2_standin::setLow64((ctx), (r), (uint64_t)(int64_t)(int32_t)(uint32_t)(v))
#define SET_GPR_ZE32(ctx, r, v) ps2_standin::setLow64((ctx), (r), (uint64_t)(uint32_t)(v))
#define SET_GPR_U64(ctx, r, v) ps2_standin::setLow64((ctx), (r), (uint64_t)(v))
#define SET_GPR_S64(ctx, r, v) ps2_standin::setLow64((ctx), (r), (uint64_t)(int64_t)(v))
#define SET_GPR_VEC(ctx, r, v) ps2_standin::setVec((ctx), (r), (v))

#define ADD32(a, b) ((uint32_t)((uint32_t)(a) + (uint32_t)(b)))
#define SUB32(a, b) ((uint32_t)((uint32_t)(a) - (uint32_t)(b)))
// The operands are copied once into locals. result is written even when overflow is set, so the
// caller decides whether to keep it.
#define ADD32_OV(a, b, result, overflow) \
    do { uint32_t _a = (uint32_t)(a), _b = (uint32_t)(b); (result) = _a + _b; (overflow) = ps2_standin::add32Overflows(_a, _b, (result)); } while (0)
#define SUB32_OV(a, b, result, overflow) \
    do { uint32_t _a = (uint32_t)(a), _b = (uint32_t)(b); (result) = _a - _b; (overflow) = ps2_standin::sub32Overflows(_a, _b, (result)); } while (0)
#define SLL32(v, s) ((uint32_t)(v) << (s))
#define SRL32(v, s) ((uint32_t)(v) >> (s))
// The shift is arithmetic because the left operand is signed, so SRA32(0x80000000, 4) gives
// 0xF8000000.
#define SRA32(v, s) ((int32_t)(v) >> (s))

// These expand to a use of a variable named rdram, which the generated case functions receive as a
// parameter.
#define READ8(a) ps2_standin::readMemory<uint8_t>(rdram, (a))
#define READ16(a) ps2_standin::readMemory<uint16_t>(rdram, (a))
#define READ32(a) ps2_standin::readMemory<uint32_t>(rdram, (a))
#define READ64(a) ps2_standin::readMemory<uint64_t>(rdram, (a))
#define READ128(a) ps2_standin::readMemory<__m128i>(rdram, (a))
#define WRITE8(a, v) ps2_standin::writeMemory<uint8_t>(rdram, (a), (uint8_t)(v))
#define WRITE16(a, v) ps2_standin::writeMemory<uint16_t>(rdram, (a), (uint16_t)(v))
#define WRITE32(a, v) ps2_standin::writeMemory<uint32_t>(rdram, (a), (uint32_t)(v))
#define WRITE64(a, v) ps2_standin::writeMemory<uint64_t>(rdram, (a), (uint64_t)(v))
#define WRITE128(a, v) ps2_standin::writeMemory<__m128i>(rdram, (a), (v))
#define FAST_READ8(a) READ8(a)
#define FAST_READ16(a) READ16(a)
#define FAST_READ32(a) READ32(a)
#define FAST_READ64(a) READ64(a)
#define FAST_READ128(a) READ128(a)
#define FAST_WRITE8(a, v) WRITE8(a, v)
#define FAST_WRITE16(a, v) WRITE16(a, v)
#define FAST_WRITE32(a, v) WRITE32(a, v)
#define FAST_WRITE64(a, v) WRITE64(a, v)
#define FAST_WRITE128(a, v) WRITE128(a, v)
#define PS2_EXTRACT_EPI64_0(v) _mm_cvtsi128_si64(v)
// The unpack copies the high doubleword into the low position, where _mm_cvtsi128_si64 reads it.
#define PS2_EXTRACT_EPI64_1(v) _mm_cvtsi128_si64(_mm_unpackhi_epi64((v), (v)))

// Accepts the trace call and does nothing with it.
inline void ps2TraceGuestWrite(uint8_t*, uint32_t, uint32_t, uint64_t, uint64_t, const char*,
                               R5900Context*) {}

#define FPU_ADD_S(a, b) ps2_standin::fpuAdd((a), (b))
#define FPU_SUB_S(a, b) ps2_standin::fpuSub((a), (b))
#define FPU_MUL_S(a, b) ps2_standin::fpuMul((a), (b))
// ABS and NEG edit the sign bit directly and bypass fpuResult, so exponent-255 and denormal
// patterns pass through unchanged.
#define FPU_ABS_S(a) ps2_standin::floatOf(ps2_standin::bitsOf(a) & 0x7FFFFFFFu)
#define FPU_NEG_S(a) ps2_standin::floatOf(ps2_standin::bitsOf(a) ^ 0x80000000u)
#define FPU_MOV_S(a) (a)
// The conversion goes through fpuResult and truncates, so 16777217 becomes 16777216.
#define FPU_CVT_S_W(i) ps2_standin::fpuResult((double)(int32_t)(i))
#define FPU_CVT_W_S(f) ps2_standin::fpuToWord((f), std::trunc)
#define FPU_TRUNC_W_S(f) ps2_standin::fpuToWord((f), std::trunc)
#define FPU_ROUND_W_S(f) ps2_standin::fpuToWord((f), std::nearbyint)
#define FPU_CEIL_W_S(f) ps2_standin::fpuToWord((f), std::ceil)
#define FPU_FLOOR_W_S(f) ps2_standin::fpuToWord((f), std::floor)
#define FPU_SET_ACC(ctx, v) ((ctx)->f_acc = (v))
// Unordered and NGLE compares are constant false, and each remaining predicate reduces to one of
// the three key comparisons.
#define FPU_C_UN_S(a, b) false
#define FPU_C_EQ_S(a, b) (ps2_standin::fpuCompareKey(a) == ps2_standin::fpuCompareKey(b))
#define FPU_C_UEQ_S(a, b) FPU_C_EQ_S(a, b)
#define FPU_C_OLT_S(a, b) (ps2_standin::fpuCompareKey(a) < ps2_standin::fpuCompareKey(b))
#define FPU_C_ULT_S(a, b) FPU_C_OLT_S(a, b)
#define FPU_C_OLE_S(a, b) (ps2_standin::fpuCompareKey(a) <= ps2_standin::fpuCompareKey(b))
#define FPU_C_ULE_S(a, b) FPU_C_OLE_S(a, b)
#define FPU_C_NGLE_S(a, b) false
#define FPU_C_SEQ_S(a, b) FPU_C_EQ_S(a, b)
#define FPU_C_NGL_S(a, b) FPU_C_EQ_S(a, b)
#define FPU_C_LT_S(a, b) FPU_C_OLT_S(a, b)
#define FPU_C_NGE_S(a, b) FPU_C_OLT_S(a, b)
#define FPU_C_LE_S(a, b) FPU_C_OLE_S(a, b)
#define FPU_C_NGT_S(a, b) FPU_C_OLE_S(a, b)
// Lower-case entry points pass fcr31 through to the helpers above.
#define ps2_fpu_div_s(fcr31, a, b) ps2_standin::fpuDiv((fcr31), (a), (b))
#define ps2_fpu_sqrt_s(fcr31, a) ps2_standin::fpuSqrt((fcr31), (a))
#define ps2_fpu_rsqrt_s(fcr31, a, b) ps2_standin::fpuRsqrt((fcr31), (a), (b))

#if __has_include("ps2_runtime_macros_mmi.h")
#include "ps2_runtime_macros_mmi.h"
#endif
#if __has_include("ps2_runtime_macros_vu0.h")
#include "ps2_runtime_macros_vu0.h"
#endif
