// An independent oracle for the FMAC lane rule: every operation is evaluated
// exactly in wide fixed-point integers, rounded once to double for the flags
// and once to single precision for the value, and compared with the
// interpreter's float arithmetic on many generated operands (zeros,
// denormals, infinities, NaNs, values near the limits and random patterns).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/vu/vu_float.h"
#include "vu_fmac_test_ops.h"

namespace {

// A signed exact value: magnitude in units of 2^-kFraction.
constexpr int kFraction = 340;
// 340 fraction bits and 640 bits in all cover every case. The smallest clamped operand is at least
// 2^-149, so a product is at least 2^-298. The largest operand is below 2^128, so a product stays
// below 2^256, about bit 596, and one more bit of carry from a sum still fits.
constexpr int kWords = 10;  // 640 bits

// Sign and magnitude; mag holds little-endian 64-bit words.
struct Exact {
    bool negative = false;
    std::array<uint64_t, kWords> mag{};

    bool isZero() const {
        for (uint64_t w : mag)
            if (w) return false;
        return true;
    }
    // Index of the highest set bit, or -1 for zero; the mag[i] test keeps __builtin_clzll away
    // from a zero word.
    int topBit() const {
        for (int i = kWords - 1; i >= 0; --i)
            if (mag[i]) return i * 64 + 63 - __builtin_clzll(mag[i]);
        return -1;
    }
    // A negative k reads as 0, so roundTo may ask for bits below bit 0.
    bool bit(int k) const { return k >= 0 && (mag[k / 64] >> (k % 64)) & 1; }
    bool anyBelow(int k) const {
        for (int i = 0; i < k; ++i)
            if (bit(i)) return true;
        return false;
    }
};

// Compares magnitudes only, from the most significant word down; signs are ignored.
int compareMag(const Exact& a, const Exact& b) {
    for (int i = kWords - 1; i >= 0; --i)
        if (a.mag[i] != b.mag[i]) return a.mag[i] < b.mag[i] ? -1 : 1;
    return 0;
}

// Puts `value` at bit `position` of a zero magnitude.
void setShifted(Exact& x, unsigned __int128 value, int position) {
    // ORs bits in, so the target bits must be zero and position + 127 must stay below 640.
    for (int i = 0; i < 128; ++i)
        if ((value >> i) & 1) x.mag[(position + i) / 64] |= uint64_t(1) << ((position + i) % 64);
}

Exact magnitudeSum(const Exact& a, const Exact& b) {
    Exact r = a;
    unsigned __int128 carry = 0;
    for (int i = 0; i < kWords; ++i) {
        // The 128-bit sum holds two full words plus the carry. The headroom above keeps the final
        // carry zero.
        unsigned __int128 s = (unsigned __int128)r.mag[i] + b.mag[i] + carry;
        r.mag[i] = uint64_t(s);
        carry = s >> 64;
    }
    return r;
}

// Requires |big| >= |small|. A subtrahend word of all ones plus a borrow reaches 2^64, hence the
// 128-bit arithmetic.
Exact magnitudeDifference(const Exact& big, const Exact& small) {
    Exact r = big;
    uint64_t borrow = 0;
    for (int i = 0; i < kWords; ++i) {
        const unsigned __int128 sub = (unsigned __int128)small.mag[i] + borrow;
        borrow = (unsigned __int128)r.mag[i] < sub ? 1 : 0;
        r.mag[i] = uint64_t((unsigned __int128)r.mag[i] - sub);
    }
    return r;
}

// Signed sum with the IEEE sign of an exact zero: the AND of the signs when
// both addends are zeros, else positive.
Exact add(const Exact& a, const Exact& b) {
    Exact r;
    if (a.negative == b.negative) {
        r = magnitudeSum(a, b);
        r.negative = a.negative;
    } else if (compareMag(a, b) >= 0) {
        r = magnitudeDifference(a, b);
        r.negative = a.negative;
    } else {
        r = magnitudeDifference(b, a);
        r.negative = b.negative;
    }
    // An exact zero is -0 only for (-0) + (-0). For example 1 + (-1) gives +0, and -0 + (+0) gives
    // +0.
    if (r.isZero()) r.negative = a.isZero() && b.isZero() && a.negative && b.negative;
    return r;
}

// The operand clamp, written out independently.
uint32_t vuClamp(uint32_t bits) {
    // Exponent 255 (infinity, NaN) becomes the largest finite value with its sign; exponent 0
    // (zeros, denormals) becomes a signed zero.
    const uint32_t e = (bits >> 23) & 255;
    if (e == 255) return (bits & 0x80000000u) | 0x7f7fffffu;
    if (e == 0) return bits & 0x80000000u;
    return bits;
}

struct Parts {
    bool negative;
    uint32_t mantissa;  // with the hidden bit; 0 for zero
    int exponent;       // value = mantissa * 2^exponent
};
// Example: 0x3f800000 has e = 127, so mantissa 0x800000 and exponent -23, giving 2^23 * 2^-23 = 1.
Parts parts(uint32_t clamped) {
    const uint32_t e = (clamped >> 23) & 255;
    if (e == 0) return {(clamped >> 31) != 0, 0, 0};
    return {(clamped >> 31) != 0, (clamped & 0x7fffff) | 0x800000, int(e) - 127 - 23};
}

Exact fromFloat(uint32_t clamped) {
    const Parts p = parts(clamped);
    Exact x;
    x.negative = p.negative;
    // A zero leaves the magnitude empty but keeps its sign.
    if (p.mantissa) setShifted(x, p.mantissa, p.exponent + kFraction);
    return x;
}

Exact product(uint32_t a, uint32_t b) {
    const Parts pa = parts(a), pb = parts(b);
    Exact x;
    // The sign is the XOR even when a factor is zero, so -0 * 1 is -0.
    x.negative = pa.negative != pb.negative;
    if (pa.mantissa && pb.mantissa)
        setShifted(x, (unsigned __int128)pa.mantissa * pb.mantissa, pa.exponent + pb.exponent + kFraction);
    return x;
}

// Rounds to `precision` significant bits, nearest with ties to even.
double roundTo(const Exact& x, int precision) {
    // Takes the top `precision` bits. When low <= 0 every bit is taken and no rounding happens.
    // Otherwise it rounds up when the half bit is set and a lower bit is set or m is odd. Example
    // at 24 bits: 1 + 2^-24 is a tie with even m, so it stays 1. m may carry to 2^precision, which
    // is still exact.
    if (x.isZero()) return x.negative ? -0.0 : 0.0;
    const int top = x.topBit();
    const int low = top - precision + 1;
    uint64_t m = 0;
    for (int k = top; k >= std::max(low, 0); --k) m = (m << 1) | (x.bit(k) ? 1 : 0);
    int exponent = std::max(low, 0) - kFraction;
    if (low > 0) {
        const bool half = x.bit(low - 1), sticky = x.anyBelow(low - 1);
        if (half && (sticky || (m & 1))) ++m;
    }
    // ldexp is exact: m has at most 54 bits and exponents stay far inside the double range.
    const double v = std::ldexp(double(m), exponent);
    return x.negative ? -v : v;
}

struct Oracle {
    uint32_t value;
    uint8_t flags;
};

// Zero, overflow and underflow are judged on the value rounded to double. Only a normal double
// result takes the separately rounded single value, so the lane value is never rounded twice.
Oracle classify(const Exact& exact) {
    const double d = roundTo(exact, 53);
    const bool s = std::signbit(d);
    const uint8_t sign = s ? vu::kFlagS : 0;
    const uint32_t zero = s ? 0x80000000u : 0u;
    if (d == 0) return {zero, uint8_t(vu::kFlagZ | sign)};
    if (std::fabs(d) > 3.4028234663852886e38) return {zero | 0x7f7fffffu, uint8_t(vu::kFlagO | sign)};
    if (std::fabs(d) < std::ldexp(1.0, -126)) return {zero, uint8_t(vu::kFlagU | vu::kFlagZ | sign)};
    const float single = float(roundTo(exact, 24));
    uint32_t bits;
    std::memcpy(&bits, &single, 4);
    return {bits, sign};
}

using Op = vutest::FmacOp;

Exact negate(Exact x) {
    x.negative = !x.negative;
    return x;
}

// The operands are clamped first. Sub and Msub are sums with a negated term, so the zero-sign rule
// of add covers them too.
Oracle oracle(Op op, uint32_t acc, uint32_t a, uint32_t b) {
    acc = vuClamp(acc);
    a = vuClamp(a);
    b = vuClamp(b);
    switch (op) {
    case Op::Add: return classify(add(fromFloat(a), fromFloat(b)));
    case Op::Sub: return classify(add(fromFloat(a), negate(fromFloat(b))));
    case Op::Mul: return classify(product(a, b));
    case Op::Madd: return classify(add(fromFloat(acc), product(a, b)));
    case Op::Msub: return classify(add(fromFloat(acc), negate(product(a, b))));
    }
    return {};
}

const uint32_t kSpecials[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807fffff, 0x00800000, 0x80800000, 0x00800001, 0x00ffffff,
    0x7f7fffff, 0xff7fffff, 0x7f7ffffe, 0x7f000000, 0x7f800000, 0xff800000, 0x7fc00000, 0xffffffff,
    0x3f800000, 0xbf800000, 0x3f800001, 0x3f7fffff, 0x1f800000, 0x1f7fffff, 0x1f000000, 0x5f800000,
    0x5f7fffff, 0x60000000, 0x20000000, 0x1fffffff, 0x33800000, 0x4b800000, 0x40490fdb, 0xc0000000,
};

// Returns 1 so callers can count checks, and reports only the first 20 mismatches in full.
unsigned checkAll(Op op, uint32_t acc, uint32_t a, uint32_t b, unsigned& failures) {
    const Oracle o = oracle(op, acc, a, b);
    const vu::LaneResult m = vutest::fmacModel(op, acc, a, b);
    if (vu::floatBits(m.value) != o.value || m.flags != o.flags) {
        if (++failures <= 20)
            ADD_FAILURE() << "op " << int(op) << std::hex << " acc=" << acc << " a=" << a << " b=" << b
                          << ": model " << vu::floatBits(m.value) << "/" << int(m.flags) << ", oracle " << o.value
                          << "/" << int(o.flags);
    }
    return 1;
}

// 32 * 32 pairs, each with 3 two-operand ops plus 32 accumulators times 2 fused ops: 68608 checks.
TEST(VuFloatOracle, SpecialOperandsInEveryCombination) {
    unsigned failures = 0, checked = 0;
    for (uint32_t a : kSpecials)
        for (uint32_t b : kSpecials) {
            for (Op op : {Op::Add, Op::Sub, Op::Mul}) checked += checkAll(op, 0, a, b, failures);
            for (uint32_t acc : kSpecials)
                for (Op op : {Op::Madd, Op::Msub}) checked += checkAll(op, acc, a, b, failures);
        }
    EXPECT_EQ(failures, 0u) << "of " << checked;
}

// Random operands with exponents spread over the whole range, biased towards
// the neighbourhood of the limits and of cancellation.
TEST(VuFloatOracle, RandomOperands) {
    std::mt19937 rng(20261214);
    // Kinds 0 to 4 pick specials, near-cancellation (low 4 bits and sign flipped), exponent fields
    // 1 to 8, 250 to 254, or 63 to 66. For example, field 63 is 2^-64, whose square is 2^-128.
    // Kinds 5 to 7, three in eight, are raw random bits.
    auto operand = [&rng](uint32_t near) -> uint32_t {
        const uint32_t kind = rng() % 8;
        const uint32_t bits = uint32_t(rng());
        if (kind == 0) return kSpecials[rng() % std::size(kSpecials)];
        if (kind == 1) return near ^ (rng() & 0xf) ^ (rng() & 0x80000000u);  // cancellation
        if (kind == 2) return (bits & 0x807fffffu) | ((rng() % 8 + 1) << 23);       // tiny
        if (kind == 3) return (bits & 0x807fffffu) | ((250 + rng() % 5) << 23);     // huge
        if (kind == 4) return (bits & 0x807fffffu) | ((63 + rng() % 4) << 23);      // products near 2^-126
        return bits;
    };
    unsigned failures = 0, checked = 0;
    for (int n = 0; n < 200000; ++n) {
        // b and c are drawn near a, so sums and fused sums often cancel.
        const uint32_t a = operand(0), b = operand(a), c = operand(a);
        // Casting n % 5 uses each operation value 0 to 4 in turn.
        const Op op = static_cast<Op>(n % 5);
        checked += checkAll(op, c, a, b, failures);
    }
    EXPECT_EQ(failures, 0u) << "of " << checked;
}

// The product flags must equal the flags of a plain Mul on the same clamped operands.
TEST(VuFloatOracle, ProductFlagsAgree) {
    unsigned failures = 0;
    for (uint32_t a : kSpecials)
        for (uint32_t b : kSpecials) {
            const Oracle o = oracle(Op::Mul, 0, a, b);
            if (vu::productFlags(vu::bitsFloat(a), vu::bitsFloat(b)) != o.flags) ++failures;
        }
    EXPECT_EQ(failures, 0u);
}

}  // namespace
