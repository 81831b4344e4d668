// An independent MPFR oracle for the FMAC arithmetic. Every lane is evaluated
// twice from the clamped operands: once rounded a single time to double (one
// fused operation for the multiply-add forms), which decides zero, overflow
// and underflow and gives the Z/S/U/O flags, and once rounded a single time to
// single precision in the single-precision exponent range, which gives the
// value of a normal result. The interpreter's float functions and its upper
// step are compared with it on special operands, on named cases and on a few
// hundred thousand generated ones (fixed seeds).

#include <gtest/gtest.h>
#include <mpfr.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "runtime/vu/vu1_execute.h"
#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_float.h"
#include "vu_fmac_test_ops.h"

namespace {

// ---- MPFR helpers -----------------------------------------------------------

// One MPFR number of a fixed precision.
class Big {
public:
    explicit Big(mpfr_prec_t precision) { mpfr_init2(v_, precision); }
    ~Big() { mpfr_clear(v_); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    mpfr_ptr get() { return v_; }
    mpfr_srcptr get() const { return v_; }

private:
    mpfr_t v_;
};

// The exponent range of an IEEE format, in MPFR's convention (a value is
// m * 2^e with 0.5 <= m < 1): single emin -148 (2^-149 is the smallest
// subnormal), emax 128; double emin -1073, emax 1024.
struct Format {
    mpfr_prec_t precision;
    mpfr_exp_t emin;
    mpfr_exp_t emax;
};
constexpr Format kSingle{24, -148, 128};
constexpr Format kDouble{53, -1073, 1024};

// Installs a format's exponent range for the lifetime of the object.
class FormatRange {
public:
    explicit FormatRange(const Format& f) : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
        mpfr_set_emin(f.emin);
        mpfr_set_emax(f.emax);
    }
    ~FormatRange() {
        mpfr_set_emin(emin_);
        mpfr_set_emax(emax_);
    }
    FormatRange(const FormatRange&) = delete;
    FormatRange& operator=(const FormatRange&) = delete;

private:
    mpfr_exp_t emin_, emax_;
};

// Largest finite float, (2^24 - 1) * 2^104, and the smallest normal, 2^-126.
void setMaxFloat(mpfr_ptr x) { mpfr_set_ui_2exp(x, 0xffffffu, 104, MPFR_RNDN); }
void setMinNormal(mpfr_ptr x) { mpfr_set_ui_2exp(x, 1, -126, MPFR_RNDN); }

// An operand as the FMAC sees it: infinities and NaNs become the largest
// finite float with the operand's sign bit, zeros and denormals a zero of
// that sign, everything else is taken exactly.
void loadClamped(mpfr_ptr out, uint32_t bits) {
    const bool negative = (bits >> 31) != 0;
    float f;
    std::memcpy(&f, &bits, 4);
    mpfr_set_flt(out, f, MPFR_RNDN);
    Big limit(24);
    if (mpfr_nan_p(out) || mpfr_inf_p(out)) {
        setMaxFloat(out);
        if (negative) mpfr_neg(out, out, MPFR_RNDN);
        return;
    }
    setMinNormal(limit.get());
    if (mpfr_cmpabs(out, limit.get()) < 0) mpfr_set_zero(out, negative ? -1 : 1);
}

using Op = vutest::FmacOp;

// The operation on clamped operands at the precision and exponent range of
// `format`, rounded once to nearest even. acc - a*b is the IEEE sum
// acc + (-a)*b, which also fixes the sign of an exact zero.
void evaluate(Op op, const Format& format, mpfr_ptr out, mpfr_srcptr acc, mpfr_srcptr a, mpfr_srcptr b) {
    FormatRange range(format);
    mpfr_set_prec(out, format.precision);
    int ternary = 0;
    switch (op) {
    case Op::Add: ternary = mpfr_add(out, a, b, MPFR_RNDN); break;
    case Op::Sub: ternary = mpfr_sub(out, a, b, MPFR_RNDN); break;
    case Op::Mul: ternary = mpfr_mul(out, a, b, MPFR_RNDN); break;
    case Op::Madd: ternary = mpfr_fma(out, a, b, acc, MPFR_RNDN); break;
    case Op::Msub: {
        Big negA(24);
        mpfr_neg(negA.get(), a, MPFR_RNDN);
        ternary = mpfr_fma(out, negA.get(), b, acc, MPFR_RNDN);
        break;
    }
    }
    ternary = mpfr_check_range(out, ternary, MPFR_RNDN);
    mpfr_subnormalize(out, ternary, MPFR_RNDN);
}

struct Expected {
    uint32_t value;
    uint8_t flags;  // Z 1, S 2, U 4, O 8
};

// Zero, overflow and underflow are judged on the double result; a normal
// double result takes the separately rounded single-precision value.
Expected classify(mpfr_srcptr d, mpfr_srcptr single) {
    const bool negative = mpfr_signbit(d) != 0;
    const uint32_t sign = negative ? 0x80000000u : 0u;
    const uint8_t s = negative ? 2 : 0;
    Big limit(24);
    if (mpfr_zero_p(d)) return {sign, uint8_t(1 | s)};
    setMaxFloat(limit.get());
    if (mpfr_cmpabs(d, limit.get()) > 0) return {sign | 0x7f7fffffu, uint8_t(8 | s)};
    setMinNormal(limit.get());
    if (mpfr_cmpabs(d, limit.get()) < 0) return {sign, uint8_t(4 | 1 | s)};
    const float f = mpfr_get_flt(single, MPFR_RNDN);  // exact: single already has 24 bits
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {bits, s};
}

struct Operands {
    Big acc{24}, a{24}, b{24};
    Operands(uint32_t accBits, uint32_t aBits, uint32_t bBits) {
        loadClamped(acc.get(), accBits);
        loadClamped(a.get(), aBits);
        loadClamped(b.get(), bBits);
    }
};

Expected oracle(Op op, uint32_t acc, uint32_t a, uint32_t b) {
    const Operands in(acc, a, b);
    Big d(53), single(24);
    evaluate(op, kDouble, d.get(), in.acc.get(), in.a.get(), in.b.get());
    evaluate(op, kSingle, single.get(), in.acc.get(), in.a.get(), in.b.get());
    return classify(d.get(), single.get());
}

// Flags of the product a*b alone (exact in double), by the same rule.
uint8_t oracleProductFlags(uint32_t a, uint32_t b) { return oracle(Op::Mul, 0, a, b).flags; }

std::string hex(uint32_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// Compares one lane (and, for the multiply forms, the product flags);
// reports the first few differences in full.
class LaneChecker {
public:
    void check(Op op, uint32_t acc, uint32_t a, uint32_t b) {
        ++checked_;
        const Expected e = oracle(op, acc, a, b);
        const vu::LaneResult m = vutest::fmacModel(op, acc, a, b);
        const bool fused = op == Op::Madd || op == Op::Msub;
        const uint8_t expectedProduct = fused ? oracleProductFlags(a, b) : 0;
        const uint8_t product = fused ? vu::productFlags(vu::bitsFloat(a), vu::bitsFloat(b)) : 0;
        if (vu::floatBits(m.value) == e.value && m.flags == e.flags && product == expectedProduct) return;
        if (++failures_ <= 20)
            ADD_FAILURE() << vutest::fmacOpName(op) << " acc=" << hex(acc) << " a=" << hex(a) << " b=" << hex(b)
                          << ": model " << hex(vu::floatBits(m.value)) << " flags " << int(m.flags) << " product " << int(product)
                          << ", MPFR " << hex(e.value) << " flags " << int(e.flags) << " product "
                          << int(expectedProduct);
    }
    void expectClean() const { EXPECT_EQ(failures_, 0u) << "in " << checked_ << " lanes checked"; }

private:
    unsigned checked_ = 0, failures_ = 0;
};

// ---- operands ----------------------------------------------------------------

const uint32_t kSpecials[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807fffff, 0x00400000,  // zeros and denormals
    0x00800000, 0x80800000, 0x00800001, 0x00ffffff, 0x01000000,  // smallest normals
    0x7f7fffff, 0xff7fffff, 0x7f7ffffe, 0x7f000000, 0x7effffff,  // largest finite
    0x7f800000, 0xff800000, 0x7fc00000, 0xffc00000, 0x7f800001,  // infinities, NaNs
    0xffffffff, 0x7fbfffff,                                      //
    0x3f800000, 0xbf800000, 0x3f800001, 0x3f7fffff, 0xbf7fffff,  // around 1
    0x1f800000, 0x1f7fffff, 0x1f000000, 0x9f800001, 0x20000000,  // square roots of 2^-126 and 2^-128
    0x5f800000, 0x5f7fffff, 0x5f800001, 0xdf800000, 0x60000000,  // square roots of 2^128 and 2^126
    0x33800000, 0x33000000, 0x337fffff, 0x34000000, 0x4b800000,  // half and whole ulps of 1
    0x40490fdb, 0xc0000000, 0x3eaaaaab, 0x00800003, 0x3fc00000,
};

// Exponent field e with a random mantissa and sign.
uint32_t withExponent(std::mt19937& rng, uint32_t e) { return (uint32_t(rng()) & 0x807fffffu) | (e << 23); }

// Random operands spread over the whole range and biased towards the limits,
// towards cancellation against `near`, and towards products close to 2^-126
// and to the largest float.
uint32_t operand(std::mt19937& rng, uint32_t near) {
    switch (rng() % 10) {
    case 0: return kSpecials[rng() % std::size(kSpecials)];
    case 1: return near ^ (rng() & 0xfu) ^ (rng() & 0x80000000u);  // cancellation
    case 2: return withExponent(rng, 1 + rng() % 8);                 // tiny
    case 3: return withExponent(rng, 247 + rng() % 8);               // huge
    case 4: return withExponent(rng, 60 + rng() % 8);                // products near 2^-126
    case 5: return withExponent(rng, 187 + rng() % 6);               // products near the largest float
    case 6: return withExponent(rng, 0) | (rng() % 2 ? 0u : 0x7f800000u);  // denormal, infinity or NaN
    default: return uint32_t(rng());
    }
}

// A multiply-add whose product lies near half an ulp of the accumulator, with
// mantissas near 1.0 or 2.0, so that the exact sum sits next to a rounding
// tie of single precision: rounding first to double and then to single would
// differ from the one rounding the lane takes.
struct Triple {
    uint32_t acc, a, b;
};
Triple nearTie(std::mt19937& rng) {
    const uint32_t accExp = 40 + rng() % 170;
    const uint32_t acc = withExponent(rng, accExp);
    const auto edgeMantissa = [&rng] {
        const uint32_t k = rng() % 4;
        return rng() % 2 ? k : 0x7fffffu - k;
    };
    const uint32_t aExp = 100 + rng() % 50;
    const uint32_t a = ((rng() & 1u) << 31) | (aExp << 23) | edgeMantissa();
    // a*b ~ 2^(accExp-127-24): bExp - 127 = accExp - 127 - 24 - (aExp - 127) + {-1, 0}.
    const uint32_t bExp = accExp + 127 - 24 - aExp - rng() % 2;
    const uint32_t b = ((rng() & 1u) << 31) | (bExp << 23) | edgeMantissa();
    return {acc, a, b};
}

// ---- lane tests -----------------------------------------------------------------

TEST(VuFloatMpfrOracle, SpecialOperandsInEveryCombination) {
    LaneChecker checker;
    for (uint32_t a : kSpecials)
        for (uint32_t b : kSpecials) {
            for (Op op : {Op::Add, Op::Sub, Op::Mul}) checker.check(op, 0, a, b);
            for (uint32_t acc : kSpecials)
                for (Op op : {Op::Madd, Op::Msub}) checker.check(op, acc, a, b);
        }
    checker.expectClean();
}

// Cases whose answer is known by hand, checked against both the oracle and
// the interpreter so that a fault common to both cannot hide.
TEST(VuFloatMpfrOracle, NamedBoundaryCases) {
    struct Case {
        const char* what;
        Op op;
        uint32_t acc, a, b;
        uint32_t value;
        uint8_t flags;
    };
    const Case cases[] = {
        {"2^-63 * 2^-63 is exactly the smallest normal", Op::Mul, 0, 0x20000000, 0x20000000, 0x00800000, 0},
        {"2^-64 * 2^-63 underflows", Op::Mul, 0, 0x1f800000, 0x20000000, 0x00000000, 5},
        {"-2^-64 * 2^-63 underflows to -0", Op::Mul, 0, 0x9f800000, 0x20000000, 0x80000000, 7},
        {"largest * 1 stays without O", Op::Mul, 0, 0x7f7fffff, 0x3f800000, 0x7f7fffff, 0},
        {"2^127 * 2 overflows", Op::Mul, 0, 0x7f000000, 0x40000000, 0x7f7fffff, 8},
        {"infinity counts as the largest float", Op::Mul, 0, 0x7f800000, 0x3f000000, 0x7effffff, 0},
        {"-NaN counts as minus the largest float", Op::Mul, 0, 0xffc00000, 0x3f000000, 0xfeffffff, 2},
        {"largest + largest overflows", Op::Add, 0, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 8},
        {"1 + -1 is +0", Op::Add, 0, 0x3f800000, 0xbf800000, 0x00000000, 1},
        {"-0 + -0 is -0", Op::Add, 0, 0x80000000, 0x80000000, 0x80000000, 3},
        {"-0 - +0 is -0", Op::Sub, 0, 0x80000000, 0x00000000, 0x80000000, 3},
        {"denormals count as zeros", Op::Add, 0, 0x00000001, 0x80000001, 0x00000000, 1},
        {"-0 * 1 is -0", Op::Mul, 0, 0x80000000, 0x3f800000, 0x80000000, 3},
        {"difference of normals below 2^-126 underflows", Op::Sub, 0, 0x00800001, 0x00800000, 0x00000000, 5},
        {"largest + 2^73 rounds back to the largest in double", Op::Add, 0, 0x7f7fffff, 0x64000000, 0x7f7fffff,
         0},
        {"largest + 2^74 is a double tie that rounds to the largest", Op::Add, 0, 0x7f7fffff, 0x64800000,
         0x7f7fffff, 0},
        {"largest + 2^74 + 2^51 rounds past it in double and overflows", Op::Add, 0, 0x7f7fffff, 0x64800001,
         0x7f7fffff, 8},
        {"2^-126 - 2^-181 rounds back to 2^-126 in double", Op::Msub, 0x00800000, 0x12800000, 0x12000000,
         0x00800000, 0},
        {"2^-126 - 2^-180 is a double tie that rounds to 2^-126", Op::Msub, 0x00800000, 0x12800000, 0x12800000,
         0x00800000, 0},
        {"2^-126 - 2^-180 - 2^-203 rounds below 2^-126 and underflows", Op::Msub, 0x00800000, 0x12800000,
         0x12800001, 0x00000000, 5},
        {"product overflow cancelled by the accumulator", Op::Madd, 0xff000000, 0x5f800000, 0x5f800000,
         0x7f000000, 0},
        {"one rounding of the fused sum, not two", Op::Madd, 0x3f800001, 0x3f800001, 0x337ffffe, 0x3f800001,
         0},
        {"one rounding of the fused difference, not two", Op::Msub, 0x3f800001, 0xbf800001, 0x337ffffe,
         0x3f800001, 0},
        {"-0 - (+0 * 1) is -0", Op::Msub, 0x80000000, 0x00000000, 0x3f800000, 0x80000000, 3},
        {"-0 - (-0 * 1) is +0", Op::Msub, 0x80000000, 0x80000000, 0x3f800000, 0x00000000, 1},
        {"+0 + (-0 * 1) is +0", Op::Madd, 0x00000000, 0x80000000, 0x3f800000, 0x00000000, 1},
        {"-0 + (-0 * 1) is -0", Op::Madd, 0x80000000, 0x80000000, 0x3f800000, 0x80000000, 3},
    };
    for (const Case& c : cases) {
        const Expected e = oracle(c.op, c.acc, c.a, c.b);
        EXPECT_EQ(hex(e.value), hex(c.value)) << "MPFR: " << c.what;
        EXPECT_EQ(int(e.flags), int(c.flags)) << "MPFR: " << c.what;
        const vu::LaneResult m = vutest::fmacModel(c.op, c.acc, c.a, c.b);
        EXPECT_EQ(hex(vu::floatBits(m.value)), hex(c.value)) << c.what;
        EXPECT_EQ(int(m.flags), int(c.flags)) << c.what;
    }
    // The product flags of the cancelled overflow keep the overflow.
    EXPECT_EQ(oracleProductFlags(0x5f800000, 0x5f800000), 8);
    EXPECT_EQ(vu::productFlags(vu::bitsFloat(0x5f800000), vu::bitsFloat(0x5f800000)), 8);
}

TEST(VuFloatMpfrOracle, RandomOperands) {
    std::mt19937 rng(0x6d706672);
    LaneChecker checker;
    for (int n = 0; n < 250000; ++n) {
        const uint32_t a = operand(rng, 0), b = operand(rng, a), acc = operand(rng, a);
        checker.check(static_cast<Op>(n % 5), acc, a, b);
    }
    checker.expectClean();
}

TEST(VuFloatMpfrOracle, FusedResultsNextToRoundingTies) {
    std::mt19937 rng(0x74696573);
    LaneChecker checker;
    for (int n = 0; n < 50000; ++n) {
        const Triple t = nearTie(rng);
        checker.check(n % 2 ? Op::Msub : Op::Madd, t.acc, t.a, t.b);
    }
    checker.expectClean();
}

// ---- whole upper instructions -----------------------------------------------------

enum class Second : uint8_t { Broadcast, Q, I, Vector, Outer };

// The flag-producing upper operations: funct of the main table, or index of
// the special table for the forms that write ACC.
struct UpperForm {
    const char* name;
    bool toAcc;
    uint32_t code;
    Op op;
    Second second;
};

const UpperForm kForms[] = {
    {"ADDbc", false, 0x00, Op::Add, Second::Broadcast},   {"SUBbc", false, 0x04, Op::Sub, Second::Broadcast},
    {"MADDbc", false, 0x08, Op::Madd, Second::Broadcast}, {"MSUBbc", false, 0x0c, Op::Msub, Second::Broadcast},
    {"MULbc", false, 0x18, Op::Mul, Second::Broadcast},   {"MULq", false, 0x1c, Op::Mul, Second::Q},
    {"MULi", false, 0x1e, Op::Mul, Second::I},            {"ADDq", false, 0x20, Op::Add, Second::Q},
    {"MADDq", false, 0x21, Op::Madd, Second::Q},          {"ADDi", false, 0x22, Op::Add, Second::I},
    {"MADDi", false, 0x23, Op::Madd, Second::I},          {"SUBq", false, 0x24, Op::Sub, Second::Q},
    {"MSUBq", false, 0x25, Op::Msub, Second::Q},          {"SUBi", false, 0x26, Op::Sub, Second::I},
    {"MSUBi", false, 0x27, Op::Msub, Second::I},          {"ADD", false, 0x28, Op::Add, Second::Vector},
    {"MADD", false, 0x29, Op::Madd, Second::Vector},      {"MUL", false, 0x2a, Op::Mul, Second::Vector},
    {"SUB", false, 0x2c, Op::Sub, Second::Vector},        {"MSUB", false, 0x2d, Op::Msub, Second::Vector},
    {"OPMSUB", false, 0x2e, Op::Msub, Second::Outer},     {"ADDAbc", true, 0x00, Op::Add, Second::Broadcast},
    {"SUBAbc", true, 0x04, Op::Sub, Second::Broadcast},   {"MADDAbc", true, 0x08, Op::Madd, Second::Broadcast},
    {"MSUBAbc", true, 0x0c, Op::Msub, Second::Broadcast}, {"MULAbc", true, 0x18, Op::Mul, Second::Broadcast},
    {"MULAq", true, 0x1c, Op::Mul, Second::Q},            {"MULAi", true, 0x1e, Op::Mul, Second::I},
    {"ADDAq", true, 0x20, Op::Add, Second::Q},            {"MADDAq", true, 0x21, Op::Madd, Second::Q},
    {"ADDAi", true, 0x22, Op::Add, Second::I},            {"MADDAi", true, 0x23, Op::Madd, Second::I},
    {"SUBAq", true, 0x24, Op::Sub, Second::Q},            {"MSUBAq", true, 0x25, Op::Msub, Second::Q},
    {"SUBAi", true, 0x26, Op::Sub, Second::I},            {"MSUBAi", true, 0x27, Op::Msub, Second::I},
    {"ADDA", true, 0x28, Op::Add, Second::Vector},        {"MADDA", true, 0x29, Op::Madd, Second::Vector},
    {"MULA", true, 0x2a, Op::Mul, Second::Vector},        {"SUBA", true, 0x2c, Op::Sub, Second::Vector},
    {"MSUBA", true, 0x2d, Op::Msub, Second::Vector},      {"OPMULA", true, 0x2e, Op::Mul, Second::Outer},
};

struct Fields {
    uint32_t dest, ft, fs, fd, bc;
};

uint32_t encode(const UpperForm& f, const Fields& x) {
    const uint32_t code = f.code | (f.second == Second::Broadcast ? x.bc : 0u);
    uint32_t word = (x.dest << 21) | (x.ft << 16) | (x.fs << 11);
    if (f.toAcc) return word | ((code >> 2) << 6) | 0x3cu | (code & 3u);
    return word | (x.fd << 6) | code;
}

// The register file the instruction reads, as raw bits.
struct Sources {
    uint32_t fs[4], ft[4], acc[4], q, i;
};

// Expected result of one instruction: the written lanes, the MAC word, the
// status nibble and the product nibble of its flag entry.
struct VectorExpected {
    uint32_t lanes[4];
    uint32_t mac = 0, status = 0, product = 0;
};

VectorExpected expectVector(const UpperForm& f, const Fields& x, const Sources& s) {
    VectorExpected r{};
    const bool fused = f.op == Op::Madd || f.op == Op::Msub;
    for (unsigned l = 0; l < 4; ++l) {
        if (!((x.dest >> (3 - l)) & 1)) continue;
        uint32_t a = s.fs[l], b = s.ft[l];
        switch (f.second) {
        case Second::Broadcast: b = s.ft[x.bc]; break;
        case Second::Q: b = s.q; break;
        case Second::I: b = s.i; break;
        case Second::Vector: break;
        case Second::Outer: {
            // x: fs.y * ft.z, y: fs.z * ft.x, z: fs.x * ft.y.
            static const unsigned fsLane[3] = {1, 2, 0}, ftLane[3] = {2, 0, 1};
            if (l < 3) {
                a = s.fs[fsLane[l]];
                b = s.ft[ftLane[l]];
            }
            break;
        }
        }
        Expected e{0, 1};  // the w lane of the outer products: +0, a zero result
        if (f.second != Second::Outer || l < 3) e = oracle(f.op, s.acc[l], a, b);
        r.lanes[l] = e.value;
        // MAC word: Z in bits 3..0, S 7..4, U 11..8, O 15..12, lane x highest.
        for (unsigned k = 0; k < 4; ++k)
            if ((e.flags >> k) & 1) r.mac |= 1u << (4 * k + 3 - l);
        r.status |= e.flags;
        if (fused) r.product |= oracleProductFlags(a, b);  // OPMSUB w: fs.w * ft.w
    }
    return r;
}

// Status after the entry retires, written bit by bit: Z S U O replaced, their
// sticky copies gain the lane and product flags, I, D and their sticky
// copies kept, bits above 11 cleared.
uint32_t expectRetiredStatus(uint32_t before, uint32_t nibble, uint32_t product) {
    uint32_t after = before & ((1u << 4) | (1u << 5) | (1u << 10) | (1u << 11));
    for (unsigned k = 0; k < 4; ++k) {
        if ((nibble >> k) & 1) after |= 1u << k;
        if (((before >> (6 + k)) & 1) || ((nibble >> k) & 1) || ((product >> k) & 1)) after |= 1u << (6 + k);
    }
    return after;
}

class VectorChecker {
public:
    VectorChecker() : vu_(VU1Interpreter::Unit::VU1) {}

    void check(const UpperForm& f, const Fields& x, const uint32_t (&vf)[32][4], const uint32_t (&acc)[4],
               uint32_t q, uint32_t i, uint32_t statusBefore) {
        ++checked_;
        vu_.resetScheduler();
        std::memcpy(vu_.state.vf, vf, sizeof vf);
        std::memcpy(vu_.state.acc, acc, sizeof acc);
        vu_.state.q = vu::bitsFloat(q);
        vu_.state.i = vu::bitsFloat(i);
        Sources s{};
        std::memcpy(s.fs, vf[x.fs], 16);
        std::memcpy(s.ft, vf[x.ft], 16);
        std::memcpy(s.acc, acc, 16);
        s.q = q;
        s.i = i;
        const VectorExpected e = expectVector(f, x, s);
        const uint32_t word = encode(f, x);
        vu1::executeUpper(vu_, word);

        std::ostringstream why;
        const uint32_t* before = f.toAcc ? acc : vf[x.fd];
        const float* after = f.toAcc ? vu_.state.acc : vu_.state.vf[x.fd];
        for (unsigned l = 0; l < 4; ++l) {
            const uint32_t want = (x.dest >> (3 - l)) & 1 ? e.lanes[l] : before[l];
            if (vu::floatBits(after[l]) != want)
                why << " lane " << "xyzw"[l] << " " << hex(vu::floatBits(after[l])) << " want " << hex(want);
        }
        if (x.dest == 0) {
            if (vu_.flagCount != 0) why << " flag entry for an empty dest";
        } else if (vu_.flagCount != 1) {
            why << " " << vu_.flagCount << " flag entries";
        } else {
            const VU1Interpreter::FlagEntry& entry = vu_.flagRing[vu_.flagHead];
            if (entry.mac != e.mac) why << " mac " << hex(entry.mac) << " want " << hex(e.mac);
            if (entry.status != e.status) why << " status " << hex(entry.status) << " want " << hex(e.status);
            if (entry.extraSticky != e.product)
                why << " product " << hex(entry.extraSticky) << " want " << hex(e.product);
            if (!entry.hasMac || !entry.hasStatus || entry.hasClip || entry.isFsset) why << " entry kind";
            const uint32_t retired = vu::retireFmacStatus(statusBefore, entry.status, entry.extraSticky);
            const uint32_t wantRetired = expectRetiredStatus(statusBefore, e.status, e.product);
            if (retired != wantRetired) why << " retired status " << hex(retired) << " want " << hex(wantRetired);
        }
        if (why.str().empty()) return;
        if (++failures_ <= 20) {
            std::ostringstream regs;
            for (unsigned l = 0; l < 4; ++l)
                regs << " fs" << "xyzw"[l] << "=" << hex(s.fs[l]) << " ft" << "xyzw"[l] << "=" << hex(s.ft[l])
                     << " acc" << "xyzw"[l] << "=" << hex(s.acc[l]);
            ADD_FAILURE() << f.name << " word " << hex(word) << regs.str() << " q=" << hex(q) << " i=" << hex(i)
                          << ":" << why.str();
        }
    }
    void expectClean() const { EXPECT_EQ(failures_, 0u) << "in " << checked_ << " instructions checked"; }

private:
    VU1Interpreter vu_;
    unsigned checked_ = 0, failures_ = 0;
};

// Every flag-producing upper form on random register files and lane masks,
// with sources and destination sometimes the same register.
TEST(VuFloatMpfrOracle, UpperInstructionsLanesAndFlagEntries) {
    std::mt19937 rng(0x66616d63);
    VectorChecker checker;
    uint32_t vf[32][4] = {};
    uint32_t acc[4] = {};
    for (int n = 0; n < 12000; ++n) {
        for (unsigned r = 1; r < 32; ++r)
            for (unsigned l = 0; l < 4; ++l) vf[r][l] = operand(rng, vf[r][l]);
        const uint32_t vf0[4] = {0, 0, 0, 0x3f800000};
        std::memcpy(vf[0], vf0, 16);
        for (unsigned l = 0; l < 4; ++l) acc[l] = operand(rng, vf[1 + rng() % 31][l]);
        const uint32_t q = operand(rng, vf[1][0]), i = operand(rng, vf[2][1]);
        Fields x{};
        x.dest = n % 17 == 0 ? 0 : 1 + rng() % 15;
        x.fs = rng() % 32;
        x.ft = rng() % 4 == 0 ? x.fs : rng() % 32;
        x.fd = rng() % 4 == 0 ? x.fs : 1 + rng() % 31;
        x.bc = rng() % 4;
        for (const UpperForm& f : kForms) checker.check(f, x, vf, acc, q, i, uint32_t(rng()) & 0xfffu);
    }
    checker.expectClean();
}

}  // namespace
