// VU0 macro operations run in the stand-in runtime: fixed-point conversions
// at their edges, VU0 data-memory addressing of the quadword and integer
// loads and stores, dropped VI0 writes, control-register writes, the R
// register and the CLIP judgement on raw bit patterns. Float inputs are
// given as bit patterns, so nothing is folded at compile time.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codegen_test_support.h"
#include "mmi_vu0_test_support.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

// words run as straight-line code from 0x100000. setup fills the initial state, and check receives
// the final state and the case name.
struct Vu0Case {
    const char* name;
    std::vector<uint32_t> words;
    std::function<void(Vu0State&)> setup;
    std::function<void(const Vu0State&, const std::string&)> check;
};

using Lanes = std::array<uint32_t, 4>;

// All cases build into one program and one run. results come back in the order the cases were
// added, which is why index i pairs with cases[i].
void runCases(const std::string& name, const std::vector<Vu0Case>& cases) {
    Vu0Runner runner;
    for (const Vu0Case& c : cases) {
        Vu0State state;
        if (c.setup) c.setup(state);
        runner.addCase(straightLineBody(0x100000, c.words), state);
    }
    // ASSERT_TRUE stops before any check reads results from a build or run that failed.
    ASSERT_TRUE(runner.run(name)) << runner.diagnostics.substr(0, 4000);
    for (size_t i = 0; i < cases.size(); ++i) cases[i].check(runner.results[i], cases[i].name);
}

// One conversion of VF2 into VF3 (all lanes) for `index` of the second table.
Vu0Case conversion(const char* name, uint32_t index, Lanes input, Lanes expected) {
    // Write mask 15 covers all four lanes, with VF2 as source and VF3 as destination.
    return {name, {vu0Special2(15, 3, 2, index)}, [input](Vu0State& s) { s.vf[2] = input; },
            [expected](const Vu0State& s, const std::string& n) {
                for (int l = 0; l < 4; ++l) EXPECT_EQ(s.vf[3][l], expected[l]) << n << " lane " << l;
            }};
}

constexpr uint32_t kItof0 = 16, kItof4 = 17, kItof15 = 19;
constexpr uint32_t kFtoi0 = 20, kFtoi4 = 21, kFtoi12 = 22, kFtoi15 = 23;

}  // namespace

TEST(Vu0Execution, FixedPointConversionEdges) {
    // Conversions truncate toward zero: 1.03125·16 = 16.5 gives 16, and −1.5 gives −1. ftoi15 of
    // 65536 is 2^31, which saturates to 0x7FFFFFFF, or to 0x80000000 when negative. 0x4EFFFFFF is
    // 2147483520 = 0x7FFFFF80. −0.5·4096 = −2048 = 0xFFFFF800. itof0 of 2^24 + 1 rounds to 2^24
    // (0x4B800000). itof4 of 24 is 1.5, and itof15 of 0x8000 is 1.0.
    runCases("vu0_conversions", {
        conversion("ftoi4 of 1.03125, ftoi4 of 1.0", kFtoi4, {0x3F840000, 0x3F800000, 0xBF800000, 0}, {16, 16, 0xFFFFFFF0, 0}),
        conversion("ftoi15 of 65536 saturates", kFtoi15, {0x47800000, 0xC7800000, 0x3F800000, 0}, {0x7FFFFFFF, 0x80000000, 0x8000, 0}),
        conversion("ftoi0 clamps exponent 255 and beyond 2^31", kFtoi0,
                   {0xFF7FFFFF, 0x7F800000, 0x4F32D05E /* 3e9 */, 0xCF32D05E /* -3e9 */},
                   {0x80000000, 0x7FFFFFFF, 0x7FFFFFFF, 0x80000000}),
        conversion("ftoi0 of NaNs, a denormal and -1.5", kFtoi0, {0x7FC00000, 0xFFC00000, 0x00000001, 0xBFC00000},
                   {0x7FFFFFFF, 0x80000000, 0, 0xFFFFFFFF}),
        conversion("ftoi0 just below 2^31 and at -2^31", kFtoi0, {0x4EFFFFFF, 0xCF000000, 0x4F000000, 0x3F000000},
                   {0x7FFFFF80, 0x80000000, 0x7FFFFFFF, 0}),
        conversion("ftoi12 of -0.5", kFtoi12, {0xBF000000, 0, 0, 0}, {0xFFFFF800, 0, 0, 0}),
        conversion("itof0", kItof0, {0x7FFFFFFF, 16777217, 0xFFFFFFFF, 0}, {0x4F000000, 0x4B800000, 0xBF800000, 0}),
        conversion("itof4 and itof15", kItof4, {24, 0, 0, 0}, {0x3FC00000, 0, 0, 0}),
        conversion("itof15 of 0x8000", kItof15, {0x8000, 0, 0, 0}, {0x3F800000, 0, 0, 0}),
        {"ftoi0 writes only the destination lanes", {vu0Special2(8, 3, 2, kFtoi0)},
         [](Vu0State& s) { s.vf[2] = {0x40000000, 0x40000000, 0x40000000, 0x40000000}; s.vf[3] = {9, 9, 9, 9}; },
         [](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vf[3], (Lanes{2, 9, 9, 9})) << n; }},
    });
}

TEST(Vu0Execution, DataMemoryLoadsAndStores) {
    constexpr uint32_t kVlqi = 52, kVsqi = 53, kVlqd = 54, kVsqd = 55, kVilwr = 62, kViswr = 63;
    // Tags each of the 1024 data-memory words (4 KiB) with its own index, so every loaded lane
    // shows which word it came from.
    auto fillMemory = [](Vu0State& s) {
        for (uint32_t w = 0; w < 1024; ++w) s.memory[w] = 0xA0000000u | w;
    };
    // The four words of quadword index, at word offsets 4·index to 4·index + 3.
    auto quad = [](uint32_t index) {
        return Lanes{0xA0000000u | (4 * index), 0xA0000000u | (4 * index + 1), 0xA0000000u | (4 * index + 2),
                     0xA0000000u | (4 * index + 3)};
    };
    runCases("vu0_memory", {
        {"vlqi loads then increments", {vu0Special2(15, 4, 5, kVlqi)},
         [&](Vu0State& s) { fillMemory(s); s.vi[5] = 2; },
         [&](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vf[4], quad(2)) << n; EXPECT_EQ(s.vi[5], 3) << n; }},
        {"vlqi address wraps in 4 KiB, vi wraps at 16 bits", {vu0Special2(15, 4, 5, kVlqi)},
         [&](Vu0State& s) { fillMemory(s); s.vi[5] = 0xFFFF; },
         [&](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vf[4], quad(255)) << n; EXPECT_EQ(s.vi[5], 0) << n; }},
        {"vlqi through vi0 does not increment", {vu0Special2(15, 4, 0, kVlqi)},
         [&](Vu0State& s) { fillMemory(s); },
         [&](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vf[4], quad(0)) << n; EXPECT_EQ(s.vi[0], 0) << n; }},
        {"vlqd decrements first", {vu0Special2(15, 4, 5, kVlqd)},
         [&](Vu0State& s) { fillMemory(s); s.vi[5] = 0; },
         [&](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vf[4], quad(255)) << n; EXPECT_EQ(s.vi[5], 0xFFFF) << n; }},
        {"vlqi.xw merges lanes", {vu0Special2(9, 4, 5, kVlqi)},
         [&](Vu0State& s) { fillMemory(s); s.vi[5] = 1; s.vf[4] = {1, 2, 3, 4}; },
         [&](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vf[4], (Lanes{quad(1)[0], 2, 3, quad(1)[3]})) << n; }},
        {"vsqi.xz stores then increments", {vu0Special2(10, 6, 4, kVsqi)},
         [&](Vu0State& s) { fillMemory(s); s.vi[6] = 3; s.vf[4] = {1, 2, 3, 4}; },
         [&](const Vu0State& s, const std::string& n) {
             // vi6 = 3 addresses words 12 to 15. Mask 10 writes only x and z, so y and w keep
             // their tags.
             EXPECT_EQ(s.memory[12], 1u) << n; EXPECT_EQ(s.memory[13], quad(3)[1]) << n;
             EXPECT_EQ(s.memory[14], 3u) << n; EXPECT_EQ(s.memory[15], quad(3)[3]) << n;
             EXPECT_EQ(s.vi[6], 4) << n;
         }},
        {"vsqd decrements first", {vu0Special2(15, 6, 4, kVsqd)},
         [&](Vu0State& s) { fillMemory(s); s.vi[6] = 1; s.vf[4] = {1, 2, 3, 4}; },
         [&](const Vu0State& s, const std::string& n) {
             // vsqd decrements vi6 from 1 to 0 before storing, so the store lands at words 0 to 3.
             EXPECT_EQ(s.memory[0], 1u) << n; EXPECT_EQ(s.memory[3], 4u) << n; EXPECT_EQ(s.vi[6], 0) << n;
         }},
        {"vilwr.y reads lane y, keeps 16 bits", {vu0Special2(4, 3, 2, kVilwr)},
         [&](Vu0State& s) { fillMemory(s); s.vi[2] = 1; s.memory[5] = 0x1234BEEF; },
         [&](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vi[3], 0xBEEF) << n; }},
        {"vilwr to vi0 is dropped", {vu0Special2(8, 0, 2, kVilwr)},
         [&](Vu0State& s) { fillMemory(s); s.vi[2] = 1; },
         [&](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vi[0], 0) << n; }},
        {"viswr.xz writes vi zero-extended into x and z", {vu0Special2(10, 3, 2, kViswr)},
         [&](Vu0State& s) { fillMemory(s); s.vi[2] = 0x101; s.vi[3] = 0xFFFE; },
         [&](const Vu0State& s, const std::string& n) {
             // vi2 = 0x101 addresses quadword 1 within the 256-quadword window (0x101 & 0xFF),
             // that is, words 4 to 7.
             EXPECT_EQ(s.memory[4], 0xFFFEu) << n; EXPECT_EQ(s.memory[5], quad(1)[1]) << n;
             EXPECT_EQ(s.memory[6], 0xFFFEu) << n; EXPECT_EQ(s.memory[7], quad(1)[3]) << n;
         }},
    });
}

TEST(Vu0Execution, IntegerWritesControlRegistersAndRandom) {
    // The VI fields use only their low four bits, so fields 18, 17 and 19 name vi2, vi1 and vi3,
    // giving 5 + 7 = 12. The viaddi field 0x10 is −16, and 5 − 16 wraps to 0xFFF5. A status write
    // ORs bits 6 to 11 (0xFC0) onto the kept 0x015, giving 0xFD5. vcallmsr with cmsar0 0x1234
    // starts at 0x34 << 3.
    runCases("vu0_control", {
        {"viadd to vi0 and vmtir to vi0 are dropped", {vu0Word(0, 2, 1, 0, 48), vu0Special2(8, 0, 1, 60)},
         [](Vu0State& s) { s.vi[1] = 5; s.vi[2] = 7; s.vf[1] = {0x1234, 0, 0, 0}; },
         [](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vi[0], 0) << n; }},
        {"vi fields use four bits: viadd vi17 is vi1", {vu0Word(0, 18, 17, 19, 48)},
         [](Vu0State& s) { s.vi[1] = 5; s.vi[2] = 7; },
         [](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vi[3], 12) << n; }},
        {"viaddi -16 wraps", {vu0Word(0, 3, 2, 0x10, 50)},
         [](Vu0State& s) { s.vi[2] = 5; },
         [](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.vi[3], 0xFFF5) << n; }},
        {"ctc2 status changes only sticky bits", {cop2Transfer(6, 8, 16)},
         [](Vu0State& s) { s.status = 0x015; s.gpr[8] = {0xFFFFFFFF, 0}; },
         [](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.status, 0xFD5u) << n; }},
        {"ctc2 cmsar0 and cmsar1 keep 16 bits", {cop2Transfer(6, 8, 27), cop2Transfer(6, 8, 31)},
         [](Vu0State& s) { s.gpr[8] = {0xABCD1234, 0}; },
         [](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.cmsar0, 0x1234u) << n; EXPECT_EQ(s.cmsar1, 0x1234u) << n; }},
        {"vcallmsr starts at cmsar0", {vu0Word(0, 0, 0, 0, 57)},
         [](Vu0State& s) { s.cmsar0 = 0x1234; s.vi[0] = 0; },
         [](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.pc, 0x34u << 3) << n; }},
        {"ctc2 r and cfc2 r", {cop2Transfer(6, 8, 20), cop2Transfer(2, 9, 20)},
         [](Vu0State& s) { s.gpr[8] = {0xFFFFFFFF, 0}; },
         [](const Vu0State& s, const std::string& n) {
             // Writing 0xFFFFFFFF to R keeps 23 mantissa bits under exponent 0x3F8, giving
             // 0x3FFFFFFF in every lane. cfc2 then returns only the mantissa, 0x7FFFFF.
             EXPECT_EQ(s.r, (Lanes{0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF})) << n;
             EXPECT_EQ(s.gpr[9][0], 0x7FFFFFu) << n;
         }},
        {"rnext from 0x3fc00000 into vf1.xw", {vu0Special2(9, 1, 0, 64)},
         [](Vu0State& s) { s.r = {0x3FC00000, 0x3FC00000, 0x3FC00000, 0x3FC00000}; s.vf[1] = {7, 7, 7, 7}; },
         [](const Vu0State& s, const std::string& n) {
             EXPECT_EQ(s.r[0], 0x3F800001u) << n;
             // Mask 9 writes x and w of vf1 and leaves y and z at 7.
             EXPECT_EQ(s.vf[1], (Lanes{0x3F800001, 7, 7, 0x3F800001})) << n;
         }},
        {"rnext from 0x3f800010", {vu0Special2(15, 1, 0, 64)},
         [](Vu0State& s) { s.r = {0x3F800010, 0x3F800010, 0x3F800010, 0x3F800010}; },
         [](const Vu0State& s, const std::string& n) { EXPECT_EQ(s.r[3], 0x3F800021u) << n; }},
        {"rinit then rxor with the same lane", {vu0Special2(3, 0, 2, 66), vu0Special2(15, 1, 0, 65), vu0Special2(3, 0, 2, 67)},
         [](Vu0State& s) { s.vf[2] = {0, 0, 0, 0xFFFFFFFF}; },
         [](const Vu0State& s, const std::string& n) {
             // vf1.x holds R between rinit and rxor, which is 0x3F800000 | 0x7FFFFF. XOR with the
             // same bits then clears the mantissa, leaving 0x3F800000.
             EXPECT_EQ(s.vf[1][0], 0x3FFFFFFFu) << n;
             EXPECT_EQ(s.r, (Lanes{0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000})) << n;
         }},
    });
}

TEST(Vu0Execution, ClipOnRawBitPatterns) {
    auto clip = [](const char* name, Lanes fs, uint32_t ftw, uint32_t expected) {
        // Mask 14 judges x, y and z of vf1 against vf2.w. The clip register starts at 0x3F so that
        // the shift of the old flags can be seen.
        return Vu0Case{name, {vu0Special2(14, 2, 1, 31)},
                       [fs, ftw](Vu0State& s) { s.vf[1] = fs; s.vf[2] = {0, 0, 0, ftw}; s.clip = 0x3F; },
                       [expected](const Vu0State& s, const std::string& n) {
                           // The old six flag bits move up by six, and the new judgement fills the
                           // low six bits.
                           EXPECT_EQ(s.clip, (0x3Fu << 6) | expected) << n;
                       }};
    };
    runCases("vu0_clip_bits", {
        clip("1.0 limit", {0x40000000, 0xC0000000, 0x3F000000, 0}, 0x3F800000, 0x09),
        clip("-1.0 limit gives the same", {0x40000000, 0xC0000000, 0x3F000000, 0}, 0xBF800000, 0x09),
        clip("zero limit: a denormal does not exceed it", {0x00000001, 0, 0, 0}, 0, 0x00),
        clip("zero limit: the smallest normal exceeds it", {0x00800000, 0x80800000, 0, 0}, 0, 0x09),
        clip("denormal limit reads as 0x007fffff", {0x00800000, 0, 0, 0}, 0x80000005, 0x01),
        clip("infinity and nan compare by bits", {0x7F800000, 0xFFC00000, 0x3F800000, 0}, 0x7F7FFFFF, 0x09),
    });
}
