// Generated code run in the stand-in runtime: the corrected behaviours of the
// translators, checked by executing them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codegen_test_support.h"
#include "standin_executor.h"

using namespace codegen_test;

namespace {

// Largest and smallest signed 64-bit values as raw patterns, so the cases can add or subtract
// right at each overflow boundary.
constexpr uint64_t kInt64Max = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kInt64Min = 0x8000000000000000ull;

// One instruction word with its r4 and r5 inputs; result is only checked when overflows is false,
// since an overflowing case must leave r6 at its seeded value.
struct OverflowCase {
    const char* name;
    uint32_t word;
    uint64_t a, b;      // r4, r5
    bool overflows;
    uint64_t result;    // r6 (or the immediate form's rt) when no overflow
};

}  // namespace

// The 64-bit adds and subtracts compute in uint64_t: no signed overflow in the
// generated code even at the limits (checked by UBSan), overflow is signalled
// and leaves the destination unwritten.
TEST(ExecutionSemantics, SixtyFourBitAddSubOverflowWithoutUndefinedBehaviour) {
    // Worked limits: kInt64Max + ~0ull is max + (-1), giving kInt64Max - 1 without overflow;
    // kInt64Min - kInt64Min is 0; in the immediate forms 0xFFFF acts as -1, so 0 + 0xFFFF gives
    // ~0ull; the forms named wraps cross the limit silently, so max + 1 yields kInt64Min with no
    // exception.
    const OverflowCase cases[] = {
        {"dadd max+1", rType(44, 4, 5, 6), kInt64Max, 1, true, 0},
        {"dadd min+-1", rType(44, 4, 5, 6), kInt64Min, ~0ull, true, 0},
        {"dadd fits", rType(44, 4, 5, 6), kInt64Max, ~0ull, false, kInt64Max - 1},
        {"dsub min-1", rType(46, 4, 5, 6), kInt64Min, 1, true, 0},
        {"dsub max--1", rType(46, 4, 5, 6), kInt64Max, ~0ull, true, 0},
        {"dsub fits", rType(46, 4, 5, 6), kInt64Min, kInt64Min, false, 0},
        {"daddi max+1", iType(24, 4, 6, 1), kInt64Max, 0, true, 0},
        {"daddi min-1", iType(24, 4, 6, 0xFFFF), kInt64Min, 0, true, 0},
        {"daddi fits", iType(24, 4, 6, 0xFFFF), 0, 0, false, ~0ull},
        {"daddiu wraps", iType(25, 4, 6, 1), kInt64Max, 0, false, kInt64Min},
        {"daddu wraps", rType(45, 4, 5, 6), kInt64Max, 1, false, kInt64Min},
        {"dsubu wraps", rType(47, 4, 5, 6), kInt64Min, 1, false, kInt64Max},
    };
    StandinExecutor executor;
    for (const OverflowCase& c : cases) {
        MachineState state;
        state.gpr[4][0] = c.a;
        state.gpr[5][0] = c.b;
        // Sentinels in both halves of r6: an overflow must leave 0x1234 in the low half, and every
        // case must keep 0x5678 in the upper half.
        state.gpr[6][0] = 0x1234;
        state.gpr[6][1] = 0x5678;
        // Cases are only queued here; run executes them together and results follows the addCase
        // order, which the index loop below relies on.
        executor.addCase(straightLineBody(0x100000, {c.word}), state);
    }
    // With recovery disabled, any undefined-behaviour report aborts the run, so a signed overflow
    // in the generated arithmetic fails this assertion.
    ASSERT_TRUE(executor.run("overflow_ubsan",
                             "-fsanitize=undefined -fno-sanitize-recover=all"))
        << executor.diagnostics;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const OverflowCase& c = cases[i];
        const MachineState& s = executor.results[i];
        EXPECT_EQ(s.exceptions, c.overflows ? 1 : 0) << c.name;
        EXPECT_EQ(s.gpr[6][0], c.overflows ? 0x1234 : c.result) << c.name;
        EXPECT_EQ(s.gpr[6][1], 0x5678u) << c.name << ": upper half kept";
    }
}

// Each case carries its words plus setup and check callbacks, so unrelated register rules share
// one compile and run.
TEST(ExecutionSemantics, RegisterFileRulesOfTheCorrectedTemplates) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        void (*setup)(MachineState&);
        void (*check)(const MachineState&);
    };
    // The expectations keep sa at eight times the count mfsa reads back: 0x1D gives sa 0x68 = 0xD
    // × 8 and reads 0xD, and mtsab of 0x13 gives 0x18 = 3 × 8 and reads 3. In the lw case the byte
    // 0x80 at offset 3 becomes the top byte of 0x80000000, which sign-extends to
    // 0xFFFFFFFF80000000.
    const Case cases[] = {
        {"movz moves low 64 only", {rType(10, 4, 5, 6)},
         [](MachineState& s) { s.gpr[4][0] = 0x1111; s.gpr[4][1] = 0x2222; s.gpr[6][1] = 0x9999; },
         [](const MachineState& s) { EXPECT_EQ(s.gpr[6][0], 0x1111u); EXPECT_EQ(s.gpr[6][1], 0x9999u); }},
        {"movn not taken", {rType(11, 4, 5, 6)},
         [](MachineState& s) { s.gpr[4][0] = 0x1111; s.gpr[6][0] = 7; },
         [](const MachineState& s) { EXPECT_EQ(s.gpr[6][0], 7u); }},
        {"mtsa then mfsa round-trips a byte count", {rType(41, 4, 0, 0), rType(40, 0, 0, 7)},
         [](MachineState& s) { s.gpr[4][0] = 0x1D; },
         [](const MachineState& s) { EXPECT_EQ(s.sa, 0x68u); EXPECT_EQ(s.gpr[7][0], 0xDu); }},
        {"mtsab counts bytes", {regimm(24, 4, 0), rType(40, 0, 0, 7)},
         [](MachineState& s) { s.gpr[4][0] = 0x13; },
         [](const MachineState& s) { EXPECT_EQ(s.sa, 0x18u); EXPECT_EQ(s.gpr[7][0], 3u); }},
        {"ctc1 keeps writable fcr31 bits, cfc1 reads", {cop(17, 6, 4, 31, 0, 0), cop(17, 2, 7, 31, 0, 0), cop(17, 2, 8, 0, 0, 0), cop(17, 2, 9, 20, 0, 0)},
         [](MachineState& s) { s.gpr[4][0] = 0xFFFFFFFF; },
         [](const MachineState& s) {
             // Writing all ones keeps only the bits the template lets through; cfc1 from 31 and
             // from 20 both read that kept value, while control register 0 reads 0x2E30.
             EXPECT_EQ(s.fcr31, 0x0183C079u);
             EXPECT_EQ(s.gpr[7][0], 0x0183C079u);
             EXPECT_EQ(s.gpr[8][0], 0x2E30u);
             EXPECT_EQ(s.gpr[9][0], 0x0183C079u);
         }},
        {"writes to r0 are discarded", {iType(13, 4, 0, 5), rType(33, 4, 4, 0)},
         [](MachineState& s) { s.gpr[4][0] = 1; },
         [](const MachineState& s) { EXPECT_EQ(s.gpr[0][0], 0u); }},
        {"lw sign-extends and keeps upper 64", {iType(35, 0, 5, 0x10000 - 0)},
         [](MachineState& s) { s.memoryBase = 0; s.memory = {0, 0, 0, 0x80}; s.gpr[5][1] = 0xABCD; },
         [](const MachineState& s) { EXPECT_EQ(s.gpr[5][0], 0xFFFFFFFF80000000ull); EXPECT_EQ(s.gpr[5][1], 0xABCDu); }},
    };
    StandinExecutor executor;
    for (const Case& c : cases) {
        MachineState state;
        c.setup(state);
        executor.addCase(straightLineBody(0x100000, c.words), state);
    }
    ASSERT_TRUE(executor.run("register_rules")) << executor.diagnostics;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Tags failures inside the callback with the case name, since its EXPECT lines carry none.
        SCOPED_TRACE(cases[i].name);
        cases[i].check(executor.results[i]);
    }
}

// MAX.S and MIN.S compare sign-magnitude bit patterns and copy the chosen
// pattern unchanged, exponent-255 patterns included.
TEST(ExecutionSemantics, FpuMaxMinCopyBitPatterns) {
    struct Case { uint32_t a, b, max, min; };
    // Sign-magnitude order: 0x80000000 against 0x00000000 makes the positive pattern the max;
    // among negatives the larger magnitude is smaller, so 0xFFFFFFFF is the min against 0xBF800000
    // and 0x80000001 against 0x80000000.
    const Case cases[] = {
        {0x3F800000, 0x40000000, 0x40000000, 0x3F800000},
        {0x80000000, 0x00000000, 0x00000000, 0x80000000},
        {0x7FFFFFFF, 0x7F800000, 0x7FFFFFFF, 0x7F800000},
        {0xFFFFFFFF, 0xBF800000, 0xBF800000, 0xFFFFFFFF},
        {0x00000001, 0x00000000, 0x00000001, 0x00000000},
        {0x80000001, 0x80000000, 0x80000000, 0x80000001},
    };
    StandinExecutor executor;
    for (const Case& c : cases) {
        MachineState state;
        state.f[1] = c.a;
        state.f[2] = c.b;
        // Both words run in each case, leaving the max in f3 and the min in f4 while f1 and f2
        // stay inputs.
        executor.addCase(straightLineBody(0x100000, {cop(17, 16, 2, 1, 3, 40), cop(17, 16, 2, 1, 4, 41)}), state);
    }
    ASSERT_TRUE(executor.run("fpu_max_min")) << executor.diagnostics;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Integer comparison, so exponent-255 results must match bit for bit.
        EXPECT_EQ(executor.results[i].f[3], cases[i].max) << i;
        EXPECT_EQ(executor.results[i].f[4], cases[i].min) << i;
    }
}
