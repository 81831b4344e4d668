// Parallel multiply, divide and HI/LO instructions run in the stand-in
// runtime at their edges, independent of the console fixtures: the lanes of
// the word multiplies, the placement of the eight halfword products, the
// divide edge cases, the 128-bit HI/LO moves, PMFHL and PMTHL over all four
// words, the halfword shift count and the permutations.
//
// Notation of the expectations: LO is ctx->lo (words Lw0, Lw1) and ctx->lo1
// (Lw2, Lw3), likewise HI; a 128-bit value is {low doubleword, high doubleword}.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "mmi_vu0_test_support.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

struct Quad {
    uint64_t lo = 0, hi = 0;
};
struct HiLo {
    uint64_t hi = 0, lo = 0, hi1 = 0, lo1 = 0;
};

// Doubleword from its two words, high word first.
constexpr uint64_t dw(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }
// Doubleword from four halfwords, highest first.
constexpr uint64_t hw(uint16_t h3, uint16_t h2, uint16_t h1, uint16_t h0) {
    return (uint64_t(h3) << 48) | (uint64_t(h2) << 32) | (uint64_t(h1) << 16) | h0;
}

constexpr uint32_t kRs = 4, kRt = 5, kRd = 6;
constexpr Quad kRdStart{0xDDDDDDDDDDDDDDDDull, 0xEEEEEEEEEEEEEEEEull};
// The words of HI and LO as the console tests start them.
constexpr HiLo kHiLo{0x0123456789ABCDEFull, 0x123456789ABCDEF0ull, 0x23456789ABCDEF01ull, 0x456789ABCDEF0123ull};

struct MmiCase {
    const char* name;
    uint32_t word;
    Quad rs, rt;
    HiLo start;
    std::optional<Quad> rd;  // none: rd keeps its value
    std::optional<HiLo> hilo;  // none: HI and LO keep their values
};

uint32_t mmi2(uint32_t sa) { return mmiWord(9, kRs, kRt, kRd, sa); }
uint32_t mmi3(uint32_t sa) { return mmiWord(41, kRs, kRt, kRd, sa); }

void runCases(const std::string& name, const std::vector<MmiCase>& cases) {
    StandinExecutor executor;
    for (const MmiCase& c : cases) {
        MachineState state;
        state.gpr[kRs][0] = c.rs.lo;
        state.gpr[kRs][1] = c.rs.hi;
        state.gpr[kRt][0] = c.rt.lo;
        state.gpr[kRt][1] = c.rt.hi;
        state.gpr[kRd][0] = kRdStart.lo;
        state.gpr[kRd][1] = kRdStart.hi;
        state.hi = c.start.hi;
        state.lo = c.start.lo;
        state.hi1 = c.start.hi1;
        state.lo1 = c.start.lo1;
        executor.addCase("    " + translateWord(c.word) + "\n", state);
    }
    // Signed overflow or a bad shift in a template stops the run.
    ASSERT_TRUE(executor.run(name, "-fsanitize=undefined -fno-sanitize-recover=all"))
        << executor.diagnostics.substr(0, 4000);
    for (size_t i = 0; i < cases.size(); ++i) {
        const MmiCase& c = cases[i];
        const MachineState& s = executor.results[i];
        const Quad rd = c.rd.value_or(kRdStart);
        EXPECT_EQ(s.gpr[kRd][0], rd.lo) << c.name << " (rd low)";
        EXPECT_EQ(s.gpr[kRd][1], rd.hi) << c.name << " (rd high)";
        const HiLo hilo = c.hilo.value_or(c.start);
        EXPECT_EQ(s.lo, hilo.lo) << c.name << " (lo)";
        EXPECT_EQ(s.hi, hilo.hi) << c.name << " (hi)";
        EXPECT_EQ(s.lo1, hilo.lo1) << c.name << " (lo1)";
        EXPECT_EQ(s.hi1, hilo.hi1) << c.name << " (hi1)";
    }
}

}  // namespace

// Lanes k = 0, 1 on words 0 and 2; the odd words of the sources do not count.
// LO and HI of a lane take the sign-extended halves of its 64-bit result, rd
// the whole result.
TEST(MmiExecution, WordMultipliesWorkInTwoLanes) {
    runCases("mmi_word_multiply", {
        {"pmultw", mmi2(12), {dw(0xAAAAAAAA, 0xFFFFFFFE), dw(0xBBBBBBBB, 3)},
         {dw(0xCCCCCCCC, 0x40000000), dw(0xDDDDDDDD, 0xFFFFFFFB)}, kHiLo,
         Quad{0xFFFFFFFF80000000ull, 0xFFFFFFFFFFFFFFF1ull},
         HiLo{~0ull, 0xFFFFFFFF80000000ull, ~0ull, 0xFFFFFFFFFFFFFFF1ull}},
        {"pmultuw", mmi3(12), {dw(0, 0xFFFFFFFF), dw(0, 0x80000000)}, {dw(0, 0xFFFFFFFF), dw(0, 2)}, kHiLo,
         Quad{0xFFFFFFFE00000001ull, 0x100000000ull},
         HiLo{0xFFFFFFFFFFFFFFFEull, 1, 1, 0}},
        // Signed: -1 * -1 is 1 where the unsigned product would not be.
        {"pmaddw adds to HI:LO of its lane", mmi2(0), {dw(0, 0xFFFFFFFF), dw(0, 0)}, {dw(0, 0xFFFFFFFF), dw(0, 0)},
         HiLo{dw(0x5555, 2), dw(0x6666, 3), dw(0x7777, 0), dw(0x8888, 9)},
         Quad{0x200000004ull, 9}, HiLo{2, 4, 0, 9}},
        // The carry out of the low word reaches HI.
        {"pmadduw carries into HI", mmi3(0), {dw(0, 0xFFFFFFFF), dw(0, 0x80000000)}, {dw(0, 2), dw(0, 0x80000000)},
         HiLo{dw(0x1234, 1), dw(0xAAAA, 0xFFFFFFFF), 0, 0},
         Quad{0x3FFFFFFFDull, 0x4000000000000000ull},
         HiLo{3, 0xFFFFFFFFFFFFFFFDull, 0x40000000, 0}},
        // Lane 1 wraps modulo 2^64 without overflow in the generated code.
        {"pmsubw subtracts, modulo 2^64", mmi2(4), {dw(0, 2), dw(0, 0xFFFFFFFF)}, {dw(0, 3), dw(0, 1)},
         HiLo{0, 5, 0x7FFFFFFF, 0xFFFFFFFF},
         Quad{~0ull, 0x8000000000000000ull},
         HiLo{~0ull, ~0ull, 0xFFFFFFFF80000000ull, 0}},
    });
}

// Products p0..p7 of the signed halfwords: (1..8) times (-1, 2, -3, 4, -5, 6,
// -7, 8) are -1, 4, -9, 16, -25, 36, -49, 64. They go to Lw0, Lw1, Hw0, Hw1,
// Lw2, Lw3, Hw2, Hw3; rd takes {Lw0, Hw0, Lw2, Hw2}; no word is sign-extended.
TEST(MmiExecution, HalfwordMultipliesPlaceEightProducts) {
    const Quad rs{hw(4, 3, 2, 1), hw(8, 7, 6, 5)};
    const Quad rt{hw(4, 0xFFFD, 2, 0xFFFF), hw(8, 0xFFF9, 6, 0xFFFB)};
    const HiLo start{dw(3, 4), dw(1, 2), dw(7, 8), dw(5, 6)};
    runCases("mmi_halfword_multiply", {
        {"pmulth", mmi2(28), rs, rt, kHiLo, Quad{dw(0xFFFFFFF7, 0xFFFFFFFF), dw(0xFFFFFFCF, 0xFFFFFFE7)},
         HiLo{dw(16, 0xFFFFFFF7), dw(4, 0xFFFFFFFF), dw(64, 0xFFFFFFCF), dw(36, 0xFFFFFFE7)}},
        {"pmaddh", mmi2(16), rs, rt, start, Quad{dw(0xFFFFFFFB, 1), dw(0xFFFFFFD7, 0xFFFFFFED)},
         HiLo{dw(19, 0xFFFFFFFB), dw(5, 1), dw(71, 0xFFFFFFD7), dw(41, 0xFFFFFFED)}},
        {"pmsubh", mmi2(20), rs, rt, start, Quad{dw(13, 3), dw(57, 31)},
         HiLo{dw(0xFFFFFFF3, 13), dw(0xFFFFFFFD, 3), dw(0xFFFFFFC7, 57), dw(0xFFFFFFE1, 31)}},
        // Pair k (p2k, p2k+1): the even word p2k+1 + p2k, the odd word p2k+1.
        {"phmadh", mmi2(17), rs, rt, kHiLo, Quad{dw(7, 3), dw(15, 11)},
         HiLo{dw(16, 7), dw(4, 3), dw(64, 15), dw(36, 11)}},
        // The even word p2k+1 - p2k, the odd word NOT p2k+1.
        {"phmsbh", mmi2(21), rs, rt, kHiLo, Quad{dw(25, 5), dw(113, 61)},
         HiLo{dw(0xFFFFFFEF, 25), dw(0xFFFFFFFB, 5), dw(0xFFFFFFBF, 113), dw(0xFFFFFFDB, 61)}},
    });
}

// Quotients to LO and remainders to HI, sign-extended per lane; rd keeps its
// value. PDIVBW divides every word by the signed halfword 0 of rt and stores
// the words unextended.
TEST(MmiExecution, DividesAtTheirEdges) {
    runCases("mmi_divide", {
        {"pdivw INT32_MIN by -1, and by 0", mmi2(13), {dw(0x11111111, 0x80000000), dw(0x22222222, 0xFFFFFFF9)},
         {dw(0x33333333, 0xFFFFFFFF), dw(0x44444444, 0)}, kHiLo, std::nullopt,
         HiLo{0, 0xFFFFFFFF80000000ull, 0xFFFFFFFFFFFFFFF9ull, 1}},
        {"pdivw truncates; a non-negative dividend by 0 gives -1", mmi2(13), {dw(0, 7), dw(0, 7)},
         {dw(0, 0xFFFFFFFE), dw(0, 0)}, kHiLo, std::nullopt,
         HiLo{1, 0xFFFFFFFFFFFFFFFDull, 7, ~0ull}},
        {"pdivuw, by 0 gives 0xffffffff", mmi3(13), {dw(0, 0xFFFFFFFF), dw(0, 0x80000000)}, {dw(0, 16), dw(0, 0)},
         kHiLo, std::nullopt, HiLo{15, 0x0FFFFFFF, 0xFFFFFFFF80000000ull, ~0ull}},
        {"pdivbw by the halfword -1", mmi2(29), {dw(7, 0x80000000), dw(0x7FFFFFFF, 0xFFFFFFF8)},
         {dw(0x5555, 0x0001FFFF), dw(0x6666, 0x7777)}, kHiLo, std::nullopt,
         HiLo{0, dw(0xFFFFFFF9, 0x80000000), 0, dw(0x80000001, 8)}},
        {"pdivbw by 0", mmi2(29), {dw(5, 0xFFFFFFFB), dw(0x80000000, 0)}, {dw(0, 0x12340000), dw(0, 0)}, kHiLo,
         std::nullopt, HiLo{dw(5, 0xFFFFFFFB), dw(0xFFFFFFFF, 1), dw(0x80000000, 0), dw(1, 0xFFFFFFFF)}},
        {"pdivbw truncates, remainder takes the dividend's sign", mmi2(29), {dw(7, 0xFFFFFFF9), dw(100, 0)},
         {dw(0, 2), dw(0, 0)}, kHiLo, std::nullopt, HiLo{dw(1, 0xFFFFFFFF), dw(3, 0xFFFFFFFD), dw(0, 0), dw(50, 0)}},
    });
}

// HI and LO are 128-bit registers: PMFHI, PMFLO, PMTHI and PMTLO move all of
// them; PMFHL and PMTHL reach words 2 and 3 through lo1 and hi1.
TEST(MmiExecution, HiLoMovesCoverAllFourWords) {
    const Quad value{0x0102030405060708ull, 0x1112131415161718ull};
    // Words for the saturating forms: Lw0 0x7fff, Lw1 -32768, Hw0 32768,
    // Hw1 -32769, Lw2 5, Lw3 -5, Hw2 0, Hw3 -1.
    const HiLo small{dw(0xFFFF7FFF, 0x8000), dw(0xFFFF8000, 0x7FFF), dw(0xFFFFFFFF, 0), dw(0xFFFFFFFB, 5)};
    runCases("mmi_hilo_moves", {
        {"pmfhi", mmi2(8), {}, {}, kHiLo, Quad{kHiLo.hi, kHiLo.hi1}, std::nullopt},
        {"pmflo", mmi2(9), {}, {}, kHiLo, Quad{kHiLo.lo, kHiLo.lo1}, std::nullopt},
        {"pmthi", mmi3(8), value, {}, kHiLo, std::nullopt, HiLo{value.lo, kHiLo.lo, value.hi, kHiLo.lo1}},
        {"pmtlo", mmi3(9), value, {}, kHiLo, std::nullopt, HiLo{kHiLo.hi, value.lo, kHiLo.hi1, value.hi}},
        {"pmfhl.lw", mmiWord(48, 0, 0, kRd, 0), {}, {}, kHiLo,
         Quad{dw(0x89ABCDEF, 0x9ABCDEF0), dw(0xABCDEF01, 0xCDEF0123)}, std::nullopt},
        {"pmfhl.uw", mmiWord(48, 0, 0, kRd, 1), {}, {}, kHiLo,
         Quad{dw(0x01234567, 0x12345678), dw(0x23456789, 0x456789AB)}, std::nullopt},
        {"pmfhl.slw at the limits", mmiWord(48, 0, 0, kRd, 2), {}, {},
         HiLo{dw(0x5555, 0xFFFFFFFF), dw(0x6666, 0x80000000), 0, dw(0x7777, 0x7FFFFFFF)},
         Quad{0xFFFFFFFF80000000ull, 0x7FFFFFFF}, std::nullopt},
        {"pmfhl.slw saturates", mmiWord(48, 0, 0, kRd, 2), {}, {},
         HiLo{0, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFF}, Quad{0x7FFFFFFF, 0xFFFFFFFF80000000ull}, std::nullopt},
        {"pmfhl.lh", mmiWord(48, 0, 0, kRd, 3), {}, {}, kHiLo,
         Quad{hw(0x4567, 0xCDEF, 0x5678, 0xDEF0), hw(0x6789, 0xEF01, 0x89AB, 0x0123)}, std::nullopt},
        {"pmfhl.lh of small words", mmiWord(48, 0, 0, kRd, 3), {}, {}, small,
         Quad{hw(0x7FFF, 0x8000, 0x8000, 0x7FFF), hw(0xFFFF, 0, 0xFFFB, 5)}, std::nullopt},
        {"pmfhl.sh", mmiWord(48, 0, 0, kRd, 4), {}, {}, small,
         Quad{hw(0x8000, 0x7FFF, 0x8000, 0x7FFF), hw(0xFFFF, 0, 0xFFFB, 5)}, std::nullopt},
        {"pmfhl.sh saturates", mmiWord(48, 0, 0, kRd, 4), {}, {}, kHiLo,
         Quad{hw(0x7FFF, 0x8000, 0x7FFF, 0x8000), hw(0x7FFF, 0x8000, 0x7FFF, 0x8000)}, std::nullopt},
        // Lw0, Hw0, Lw2, Hw2 from the words of rs; the odd words keep theirs.
        {"pmthl.lw", mmiWord(49, kRs, 0, 0, 0), {dw(0x22222222, 0x11111111), dw(0x44444444, 0x33333333)}, {},
         kHiLo, std::nullopt,
         HiLo{dw(0x01234567, 0x22222222), dw(0x12345678, 0x11111111), dw(0x23456789, 0x44444444),
              dw(0x456789AB, 0x33333333)}},
    });
}

// The halfword shifts count sa & 15, the word shifts the whole sa; the
// permutations of halfwords 0..7 and words 0..3.
TEST(MmiExecution, ShiftCountsAndPermutations) {
    const Quad halves{hw(0x8001, 0x8001, 0x8001, 0x8001), hw(0x8001, 0x8001, 0x8001, 0x8001)};
    const Quad ordered{hw(3, 2, 1, 0), hw(7, 6, 5, 4)};
    const Quad words{dw(1, 0), dw(3, 2)};
    runCases("mmi_shift_permute", {
        {"psllh 17 shifts by 1", mmiWord(52, 0, kRt, kRd, 17), {}, halves, kHiLo,
         Quad{hw(2, 2, 2, 2), hw(2, 2, 2, 2)}, std::nullopt},
        {"psrlh 16 shifts by 0", mmiWord(54, 0, kRt, kRd, 16), {}, halves, kHiLo, halves, std::nullopt},
        {"psrah 31 shifts by 15", mmiWord(55, 0, kRt, kRd, 31), {}, halves, kHiLo, Quad{~0ull, ~0ull}, std::nullopt},
        {"psllw 17", mmiWord(60, 0, kRt, kRd, 17), {}, halves, kHiLo,
         Quad{dw(0x00020000, 0x00020000), dw(0x00020000, 0x00020000)}, std::nullopt},
        {"pexeh", mmi2(26), {}, ordered, kHiLo, Quad{hw(3, 0, 1, 2), hw(7, 4, 5, 6)}, std::nullopt},
        {"pexch", mmi3(26), {}, ordered, kHiLo, Quad{hw(3, 1, 2, 0), hw(7, 5, 6, 4)}, std::nullopt},
        {"prevh", mmi2(27), {}, ordered, kHiLo, Quad{hw(0, 1, 2, 3), hw(4, 5, 6, 7)}, std::nullopt},
        {"prot3w", mmi2(31), {}, words, kHiLo, Quad{dw(2, 1), dw(3, 0)}, std::nullopt},
        {"pexcw", mmi3(30), {}, words, kHiLo, Quad{dw(2, 0), dw(3, 1)}, std::nullopt},
    });
}
