/*
 * Implements the parallel 128-bit integer macros for MMI instructions that generated code expands.
 * Many of them map directly onto SSE intrinsics. The others unpack the vector into plain word,
 * halfword or byte arrays, work lane by lane and pack the result back. Macros take rs first and rt
 * second, so in the unpack-based forms the intrinsic arguments appear swapped, because rt supplies
 * the low lanes. Helpers at the end combine HI and LO values, sign-extend words and count leading
 * sign bits.
 */
#pragma once

// Test-only stand-in of the runtime's parallel (MMI) helpers, written from the
// R5900 manual. Two-operand helpers take (rs, rt) in that order.

#include <climits>
#include <cstdint>
#include <smmintrin.h>
#include <tmmintrin.h>

namespace ps2_standin {

// Each struct is 16 bytes, and element 0 holds the lowest-order bits of the vector.
struct Words { uint32_t w[4]; };
struct Halves { uint16_t h[8]; };
struct Bytes { uint8_t b[16]; };

template <typename T>
inline T unpackVec(__m128i v) { T out; _mm_storeu_si128(reinterpret_cast<__m128i*>(&out), v); return out; }
template <typename T>
inline __m128i packVec(const T& in) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&in)); }

// Clamps a 64-bit intermediate to the int32 range, for example 0x7FFFFFFF + 1 becomes INT32_MAX.
inline int32_t saturate32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v)); }

template <typename F>
inline __m128i eachWord(__m128i a, __m128i b, F f) {
    Words x = unpackVec<Words>(a), y = unpackVec<Words>(b), r{};
    // Applies f to each of the four word pairs, with lane i of a paired with lane i of b.
    for (int i = 0; i < 4; ++i) r.w[i] = f(x.w[i], y.w[i]);
    return packVec(r);
}

// Leading bits equal to bit 31, not counting bit 31 itself.
inline uint32_t leadingSignBits(uint32_t v) {
    uint32_t count = 0;
    const uint32_t sign = v >> 31;
    // Counts down from bit 30 and stops at the first bit that differs from the sign. Thus
    // 0xFFFF0000 gives 15, 0x00000001 gives 30, and both 0 and 0xFFFFFFFF give 31.
    for (int bit = 30; bit >= 0 && ((v >> bit) & 1) == sign; --bit) ++count;
    return count;
}

inline __m128i absWords(__m128i v) {
    Words x = unpackVec<Words>(v);
    // The most negative word has no positive counterpart, so it saturates to 0x7FFFFFFF. For
    // example, 0xFFFFFFFE becomes 2.
    for (uint32_t& w : x.w) w = (w == 0x80000000u) ? 0x7FFFFFFFu : uint32_t(int32_t(w) < 0 ? -int32_t(w) : int32_t(w));
    return packVec(x);
}
inline __m128i absHalves(__m128i v) {
    Halves x = unpackVec<Halves>(v);
    for (uint16_t& h : x.h) h = (h == 0x8000u) ? 0x7FFFu : uint16_t(int16_t(h) < 0 ? -int16_t(h) : int16_t(h));
    return packVec(x);
}

// Even elements of rt, then even elements of rs.
inline __m128i packEvenWords(__m128i rs, __m128i rt) {
    Words s = unpackVec<Words>(rs), t = unpackVec<Words>(rt);
    return packVec(Words{{t.w[0], t.w[2], s.w[0], s.w[2]}});
}
inline __m128i packEvenHalves(__m128i rs, __m128i rt) {
    Halves s = unpackVec<Halves>(rs), t = unpackVec<Halves>(rt), r{};
    // The even halfword of each word is its low half, so every word is in effect truncated to 16
    // bits.
    for (int i = 0; i < 4; ++i) { r.h[i] = t.h[2 * i]; r.h[4 + i] = s.h[2 * i]; }
    return packVec(r);
}
inline __m128i packEvenBytes(__m128i rs, __m128i rt) {
    Bytes s = unpackVec<Bytes>(rs), t = unpackVec<Bytes>(rt), r{};
    for (int i = 0; i < 8; ++i) { r.b[i] = t.b[2 * i]; r.b[8 + i] = s.b[2 * i]; }
    return packVec(r);
}

// Variable word shifts: doubleword k of rd is word 2k of rt shifted by the
// low five bits of word 2k of rs, sign-extended to 64 bits.
template <typename F>
inline __m128i variableShift(__m128i rs, __m128i rt, F shift) {
    Words s = unpackVec<Words>(rs), t = unpackVec<Words>(rt), r{};
    for (int k = 0; k < 2; ++k) {
        // Only the even words of rs and rt are read, and the shift count keeps its low five bits,
        // so a count of 33 shifts by 1.
        const uint32_t v = shift(t.w[2 * k], s.w[2 * k] & 31);
        r.w[2 * k] = v;
        // The upper word copies bit 31 of the shifted result for logical shifts too, so a right
        // shift of 0x80000000 by 0 gives 0xFFFFFFFF80000000.
        r.w[2 * k + 1] = (v >> 31) ? 0xFFFFFFFFu : 0u;
    }
    return packVec(r);
}

// rd halfwords: rt.h0, rs.h4, rt.h1, rs.h5, rt.h2, rs.h6, rt.h3, rs.h7.
inline __m128i interleaveHalves(__m128i rs, __m128i rt) {
    // Shifting rs right by 8 bytes brings its upper four halfwords down, and the unpack then
    // alternates them with rt's lower four.
    return _mm_unpacklo_epi16(rt, _mm_srli_si128(rs, 8));
}
// rd words: (rs.h(2i) << 16) | rt.h(2i).
inline __m128i interleaveEvenHalves(__m128i rs, __m128i rt) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    // The mask keeps rt's low halfword in each word, and the 16-bit left shift moves rs's low
    // halfword up while dropping its high one.
    return _mm_or_si128(_mm_and_si128(rt, low), _mm_slli_epi32(rs, 16));
}

// The 256-bit value rs:rt shifted right by `bits` (0..127); the low 128 bits.
inline __m128i funnelShift(__m128i rs, __m128i rt, uint32_t bits) {
    Words s = unpackVec<Words>(rs), t = unpackVec<Words>(rt);
    // rt forms the low 128 bits and rs the high 128. After masking bits to 127, the largest source
    // index is 254, which stays inside all. With bits = 32, the result words are t1, t2, t3, s0.
    uint32_t all[8] = {t.w[0], t.w[1], t.w[2], t.w[3], s.w[0], s.w[1], s.w[2], s.w[3]};
    Words r{};
    bits &= 127;
    for (uint32_t bit = 0; bit < 128; ++bit) {
        const uint32_t from = bit + bits;
        if ((all[from / 32] >> (from % 32)) & 1) r.w[bit / 32] |= 1u << (bit % 32);
    }
    return packVec(r);
}

}  // namespace ps2_standin

// hi's low 32 bits move to the top, and its higher bits shift out. lo is cut to 32 bits.
inline uint64_t Ps2HiLoToU64(uint64_t hi, uint64_t lo) { return (hi << 32) | (lo & 0xFFFFFFFFull); }
inline uint64_t Ps2SignExt32ToU64(uint32_t value) { return (uint64_t)(int64_t)(int32_t)value; }
inline uint32_t ps2_plzcw32(uint32_t value) { return ps2_standin::leadingSignBits(value); }

#define PS2_PADDW(a, b) _mm_add_epi32((a), (b))
#define PS2_PSUBW(a, b) _mm_sub_epi32((a), (b))
#define PS2_PCGTW(a, b) _mm_cmpgt_epi32((a), (b))
#define PS2_PMAXW(a, b) _mm_max_epi32((a), (b))
#define PS2_PADDH(a, b) _mm_add_epi16((a), (b))
#define PS2_PSUBH(a, b) _mm_sub_epi16((a), (b))
#define PS2_PCGTH(a, b) _mm_cmpgt_epi16((a), (b))
#define PS2_PMAXH(a, b) _mm_max_epi16((a), (b))
#define PS2_PADDB(a, b) _mm_add_epi8((a), (b))
#define PS2_PSUBB(a, b) _mm_sub_epi8((a), (b))
#define PS2_PCGTB(a, b) _mm_cmpgt_epi8((a), (b))
// The sum or difference is formed in 64 bits before saturating, so 0x7FFFFFFF + 1 gives
// 0x7FFFFFFF.
#define PS2_PADDSW(a, b) ps2_standin::eachWord((a), (b), [](uint32_t x, uint32_t y) { return (uint32_t)ps2_standin::saturate32((int64_t)(int32_t)x + (int32_t)y); })
#define PS2_PSUBSW(a, b) ps2_standin::eachWord((a), (b), [](uint32_t x, uint32_t y) { return (uint32_t)ps2_standin::saturate32((int64_t)(int32_t)x - (int32_t)y); })
// rt is the first intrinsic argument, so PEXTLW yields words rt0, rs0, rt1, rs1 from the lowest
// lane up.
#define PS2_PEXTLW(a, b) _mm_unpacklo_epi32((b), (a))
#define PS2_PEXTLH(a, b) _mm_unpacklo_epi16((b), (a))
#define PS2_PEXTLB(a, b) _mm_unpacklo_epi8((b), (a))
#define PS2_PEXTUW(a, b) _mm_unpackhi_epi32((b), (a))
#define PS2_PEXTUH(a, b) _mm_unpackhi_epi16((b), (a))
#define PS2_PEXTUB(a, b) _mm_unpackhi_epi8((b), (a))
#define PS2_PPACW(a, b) ps2_standin::packEvenWords((a), (b))
#define PS2_PPACH(a, b) ps2_standin::packEvenHalves((a), (b))
#define PS2_PPACB(a, b) ps2_standin::packEvenBytes((a), (b))
#define PS2_PCEQW(a, b) _mm_cmpeq_epi32((a), (b))
#define PS2_PCEQH(a, b) _mm_cmpeq_epi16((a), (b))
#define PS2_PCEQB(a, b) _mm_cmpeq_epi8((a), (b))
#define PS2_PMINW(a, b) _mm_min_epi32((a), (b))
#define PS2_PMINH(a, b) _mm_min_epi16((a), (b))
// Unsigned saturation: the add clamps at 0xFFFFFFFF and the subtraction clamps at 0.
#define ps2_paddu32(a, b) ps2_standin::eachWord((a), (b), [](uint32_t x, uint32_t y) { uint64_t s = (uint64_t)x + y; return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)s; })
#define ps2_psubu32(a, b) ps2_standin::eachWord((a), (b), [](uint32_t x, uint32_t y) { return x > y ? x - y : 0u; })
#define PS2_PABSW(a) ps2_standin::absWords(a)
#define PS2_PABSH(a) ps2_standin::absHalves(a)
#define PS2_QFSRV(a, b, bits) ps2_standin::funnelShift((a), (b), (bits))
#define PS2_PSLLVW(a, b) ps2_standin::variableShift((a), (b), [](uint32_t v, uint32_t s) { return v << s; })
#define PS2_PSRLVW(a, b) ps2_standin::variableShift((a), (b), [](uint32_t v, uint32_t s) { return v >> s; })
#define PS2_PSRAVW(a, b) ps2_standin::variableShift((a), (b), [](uint32_t v, uint32_t s) { return (uint32_t)((int32_t)v >> s); })
#define PS2_PINTH(a, b) ps2_standin::interleaveHalves((a), (b))
#define PS2_PINTEH(a, b) ps2_standin::interleaveEvenHalves((a), (b))
// The low doubleword comes from rt and the high doubleword from rs.
#define PS2_PCPYLD(a, b) _mm_unpacklo_epi64((b), (a))
#define PS2_PAND(a, b) _mm_and_si128((a), (b))
#define PS2_PXOR(a, b) _mm_xor_si128((a), (b))
#define PS2_POR(a, b) _mm_or_si128((a), (b))
// XOR with all ones inverts the OR, because SSE has no NOT instruction.
#define PS2_PNOR(a, b) _mm_xor_si128(_mm_or_si128((a), (b)), _mm_set1_epi32(-1))
// The selector places words 2, 1, 0 and 3 into lanes 0 to 3, so words 0 and 2 swap.
#define PS2_PEXEW(a) _mm_shuffle_epi32((a), _MM_SHUFFLE(3, 0, 1, 2))
#define PS2_SHUFFLE_EPI8(a, mask) _mm_shuffle_epi8((a), (mask))
