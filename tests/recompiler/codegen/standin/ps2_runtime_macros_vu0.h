#pragma once

// Test-only stand-in of the runtime's VU0 macro-mode helpers, following the
// VU manual: operands are clamped (exponent 255 to the largest finite value,
// exponent 0 to a zero of the same sign), results never become infinities,
// NaNs or denormals.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <smmintrin.h>

#include "ps2_context.h"

namespace ps2_standin {

inline uint32_t vuBits(float f) { uint32_t b; std::memcpy(&b, &f, 4); return b; }
inline float vuFloat(uint32_t b) { float f; std::memcpy(&f, &b, 4); return f; }

inline float vuClamp(float f) {
    const uint32_t b = vuBits(f);
    const uint32_t exponent = (b >> 23) & 0xFF;
    if (exponent == 255) return vuFloat((b & 0x80000000u) | 0x7F7FFFFFu);
    if (exponent == 0) return vuFloat(b & 0x80000000u);
    return f;
}

// Classifies the exact result `d` and returns the lane value; `single` is the
// same operation in single precision, used for ordinary results.
inline float vuResult(double d, float single) {
    const uint32_t sign = std::signbit(d) ? 0x80000000u : 0u;
    if (d == 0.0) return vuFloat(sign);
    if (std::fabs(d) > 3.4028234663852886e38) return vuFloat(sign | 0x7F7FFFFFu);
    if (std::fabs(d) < std::ldexp(1.0, -126)) return vuFloat(sign);
    return single;
}

template <typename F>
inline __m128 vuLanes(__m128 a, __m128 b, F op) {
    alignas(16) float x[4], y[4], r[4];
    _mm_store_ps(x, a);
    _mm_store_ps(y, b);
    for (int l = 0; l < 4; ++l) r[l] = op(vuClamp(x[l]), vuClamp(y[l]));
    return _mm_load_ps(r);
}

inline __m128 vuAdd(__m128 a, __m128 b) {
    return vuLanes(a, b, [](float x, float y) { volatile float s = x + y; return vuResult((double)x + (double)y, s); });
}
inline __m128 vuSub(__m128 a, __m128 b) {
    return vuLanes(a, b, [](float x, float y) { volatile float s = x - y; return vuResult((double)x - (double)y, s); });
}
inline __m128 vuMul(__m128 a, __m128 b) {
    return vuLanes(a, b, [](float x, float y) { volatile float s = x * y; return vuResult((double)x * (double)y, s); });
}

// MAC flags of the destination lanes (Z in bits 3..0, S in 7..4, lane x
// highest) and the status Z and S bits with their sticky copies.
inline void vuFmacFlags(R5900Context* ctx, __m128 value, uint32_t dest) {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_castps_si128(value));
    uint32_t mac = 0, status = 0;
    for (int l = 0; l < 4; ++l) {
        if (!(dest & (8u >> l))) continue;
        const bool zero = (lanes[l] & 0x7FFFFFFFu) == 0;
        const bool negative = (lanes[l] >> 31) != 0;
        if (zero) { mac |= 1u << (3 - l); status |= 1; }
        if (negative) { mac |= 1u << (7 - l); status |= 2; }
    }
    ctx->vu0_mac_flags = mac;
    ctx->vu0_status = (ctx->vu0_status & 0xFF0u) | (status << 6) | status;
}

inline float vuDiv(float fs, float ft) {
    const float a = vuClamp(fs), b = vuClamp(ft);
    if (b == 0.0f) return vuFloat(((vuBits(fs) ^ vuBits(ft)) & 0x80000000u) | 0x7F7FFFFFu);
    volatile float q = a / b;
    return vuResult((double)a / (double)b, q);
}
inline float vuSqrt(float ft) {
    const float b = std::fabs(vuClamp(ft));
    return std::sqrt(b);
}
inline float vuRsqrt(float fs, float ft) {
    const float root = vuSqrt(ft);
    if (root == 0.0f) return vuFloat((vuBits(fs) & 0x80000000u) | 0x7F7FFFFFu);
    const float a = vuClamp(fs);
    volatile float q = a / root;
    return vuResult((double)a / (double)root, q);
}

}  // namespace ps2_standin

#define PS2_VADD(a, b) ps2_standin::vuAdd((a), (b))
#define PS2_VSUB(a, b) ps2_standin::vuSub((a), (b))
#define PS2_VMUL(a, b) ps2_standin::vuMul((a), (b))
#define PS2_VBLEND(a, b, mask) _mm_blendv_ps((a), (b), (mask))
#define ps2_vu0_fmac_flags(ctx, value, dest) ps2_standin::vuFmacFlags((ctx), (value), (dest))
#define ps2_vu_div(fs, ft) ps2_standin::vuDiv((fs), (ft))
#define ps2_vu_sqrt(ft) ps2_standin::vuSqrt(ft)
#define ps2_vu_rsqrt(fs, ft) ps2_standin::vuRsqrt((fs), (ft))
