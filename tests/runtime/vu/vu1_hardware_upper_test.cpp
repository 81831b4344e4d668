// The console's CLIP test and the FMAC rounding case of a commercial game,
// rebuilt pair for pair and compared line by line.

#include <gtest/gtest.h>

#include <string>

#include "oracle_files.h"
#include "vu_hardware_programs.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;

// Builds the path of an expected-output file under FIXTURES_DIR; it is marked maybe_unused because
// its only callers are the TEST bodies, which VU_HARDWARE_PROGRAMS_ONLY compiles out.
[[maybe_unused]] std::string fixture(const char* name) { return std::string(FIXTURES_DIR) + "/vu-hwtests/" + name; }

}  // namespace

// Runs a series of short CLIP programs on the runner and prints one log line per result; that log,
// not any assertion here, is what gets compared with the console. It sits outside the
// VU_HARDWARE_PROGRAMS_ONLY guard, so it can be built without gtest cases.
void hardwareUpperClip(HardwareRunner& r) {
    // Data-memory byte addresses of the constant quadwords, placed 16 bytes apart so each constant
    // fills one whole quadword.
    enum : uint32_t {
        FullPos = 0x70, FullNeg = 0x80, HalfPos = 0x90, HalfNeg = 0xa0, WZero = 0xb0,
        WNegZero = 0xc0, WNegOne = 0xe0, Max = 0xf0, Min = 0x100,
    };
    r.setConstant(FullPos, {0x40000000, 0x40000000, 0x40000000, 0x40000000});
    r.setConstant(FullNeg, {0xc0000000, 0xc0000000, 0xc0000000, 0xc0000000});
    // HalfPos and HalfNeg differ from FullPos and FullNeg only in the sign bit of the y and w
    // lanes, so the x and z lanes disagree in sign with the y and w lanes.
    r.setConstant(HalfPos, {0x40000000, 0xc0000000, 0x40000000, 0xc0000000});
    r.setConstant(HalfNeg, {0xc0000000, 0x40000000, 0xc0000000, 0x40000000});
    // WZero and WNegZero differ only in the sign bit, so the cases below can compare a +0 bound
    // with a -0 bound.
    r.setConstant(WZero, {0, 0, 0, 0});
    r.setConstant(WNegZero, {0x80000000, 0x80000000, 0x80000000, 0x80000000});
    r.setConstant(WNegOne, {0xbf800000, 0xbf800000, 0xbf800000, 0xbf800000});
    r.setConstant(Max, {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff});
    // MIN lies in the dump area, which is filled with 0xCC before every run.
    r.setConstant(Min, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff});

    r.print("-- TEST BEGIN\n");
    // In each entry, s is loaded into VF01 as the vector whose xyz lanes are clipped, and t into
    // VF02, which supplies the w bound; the name is printed before the result so each log line
    // identifies its case.
    const struct { const char* name; uint32_t s, t; } basic[] = {
        {"FULL POS x -1", FullPos, WNegOne}, {"FULL NEG x -1", FullNeg, WNegOne},
        {"HALF POS x -1", HalfPos, WNegOne}, {"HALF NEG x -1", HalfNeg, WNegOne},
        {"HALF NEG x  0", HalfNeg, WZero},   {"HALF NEG x -0", HalfNeg, WNegZero},
        {" 0 x -0", WZero, WNegZero},        {"-0 x  0", WNegZero, WZero},
        {"FULL POS x FULL POS", FullPos, FullPos}, {"HALF NEG x HALF NEG", HalfNeg, HalfNeg},
        {"MIN x 0", Min, WZero},             {"MAX x 0", Max, WZero},
        {"0 x MIN", WZero, Min},             {"0 x MAX", WZero, Max},
    };
    // Each case resets the runner before loading, so no flag state carries over from the previous
    // case. The three NOPs separate CLIPw from FCGET; the multi tests below instead read the flag
    // in the same pair and in the pairs just after it.
    for (const auto& b : basic) {
        r.print(std::string("Basic test: ") + b.name + " -> ");
        r.reset();
        r.loadFloat(1, b.s);
        r.loadFloat(2, b.t);
        r.upper("CLIPw.xyz VF01, VF02");
        r.upper("NOP");
        r.upper("NOP");
        r.upper("NOP");
        r.lower("FCGET VI01");
        EXPECT_TRUE(r.execute());
        r.print(r.integerRegister(1) + "\n");
    }

    r.print("Multi test:\n");
    r.reset();
    r.loadFloat(1, FullPos);
    r.loadFloat(2, FullNeg);
    r.loadFloat(3, HalfPos);
    r.loadFloat(4, HalfNeg);
    // Each CLIP is paired with an FCGET in the same pair, so VI01 to VI04 show the flag as seen
    // while later CLIPs are still being issued.
    r.pair("CLIPw.xyz VF01, VF00", "FCGET VI01");
    r.pair("CLIPw.xyz VF02, VF00", "FCGET VI02");
    r.pair("CLIPw.xyz VF03, VF00", "FCGET VI03");
    r.pair("CLIPw.xyz VF04, VF00", "FCGET VI04");
    // Six more lower-only FCGETs, into VI05 to VI10, keep sampling the flag after the last CLIP,
    // so the ten printed values show the flag changing from cycle to cycle.
    for (unsigned k = 5; k <= 10; ++k) r.lower("FCGET VI" + std::to_string(k));
    EXPECT_TRUE(r.execute());
    for (unsigned k = 1; k <= 10; ++k) r.print(r.integerRegister(k) + "\n");

    r.print("Multi test 2:\n");
    r.reset();
    r.loadFloat(1, FullPos);
    r.loadFloat(2, FullNeg);
    r.loadFloat(3, HalfPos);
    r.loadFloat(4, HalfNeg);
    r.loadFloat(5, WNegOne);
    // Each vector is clipped twice in back-to-back pairs, first against VF00 and then against
    // VF05, which holds WNegOne; the flag is read only in pairs six, eight, ten and twelve.
    r.upper("CLIPw.xyz VF01, VF00");
    r.upper("CLIPw.xyz VF01, VF05");
    r.upper("CLIPw.xyz VF02, VF00");
    r.upper("CLIPw.xyz VF02, VF05");
    r.upper("CLIPw.xyz VF03, VF00");
    r.pair("CLIPw.xyz VF03, VF05", "FCGET VI01");
    r.upper("CLIPw.xyz VF04, VF00");
    r.pair("CLIPw.xyz VF04, VF05", "FCGET VI02");
    r.upper("NOP");
    r.lower("FCGET VI03");
    r.upper("NOP");
    r.lower("FCGET VI04");
    EXPECT_TRUE(r.execute());
    for (unsigned k = 1; k <= 4; ++k) r.print(r.integerRegister(k) + "\n");
    r.print("-- TEST END\n");
}

#ifndef VU_HARDWARE_PROGRAMS_ONLY
namespace {

TEST(HardwareUpper, Clip) {
    REQUIRE_ORACLE_FILES();
    HardwareRunner r(Unit::VU0, 4096);
    hardwareUpperClip(r);

    // The empty list allows no differences, so any line that differs from the console's output
    // becomes a failure.
    const Comparison c = compareWithConsole(r.lines(), fixture("upper/clip.expected"), {});
    // Each mismatch is reported on its own, so one run shows every differing line rather than only
    // the first.
    for (const std::string& f : c.failures) ADD_FAILURE() << f;
}

}  // namespace
#endif
void hardwareUpperTriAceRounding(HardwareRunner& r) {
    r.setConstant(0x00, {0xb063b75b, 0x8701ce82, 0x46fcc888, 0x793cc535});
    r.print("-- TEST BEGIN\n");
    r.reset();
    // The 0x00 here is the data-memory address of the constant set above, not a literal value.
    r.loadFloat(1, 0x00);
    // Each pair runs its upper instruction with the I of the pair before and
    // loads the next I.
    const struct { const char* upper; uint32_t next; } steps[] = {
        {"NOP", 0x42fecccd},
        {"MULi.x VF02, VF01, I", 0x42546666},
        {"ADDi.x VF03, VF02, I", 0x43d80d3e},
        {"MULi.y VF02, VF01, I", 0xc7f079b3},
        {"ADDi.y VF03, VF02, I", 0x43a0da10},
        {"MULi.z VF02, VF01, I", 0x43a02666},
        {"ADDi.z VF03, VF02, I", 0x43546e14},
        {"MULi.w VF02, VF01, I", 0x42f23333},
        {"ADDi.w VF03, VF02, I", 0x3dd3dd98},
    };
    for (const auto& s : steps) r.immediateBits(s.next, s.upper);
    EXPECT_TRUE(r.execute());
    for (unsigned k = 1; k <= 3; ++k) r.print(r.vectorRegister(k) + "\n");
    r.print("-- TEST END\n");
}

#ifndef VU_HARDWARE_PROGRAMS_ONLY
namespace {

TEST(HardwareUpper, TriAceRounding) {
    REQUIRE_ORACLE_FILES();
    HardwareRunner r(Unit::VU0, 4096);
    hardwareUpperTriAceRounding(r);
    // The console rounds these three products and sums differently from
    // round-to-nearest: one unit in the last place each.
    const Comparison c = compareWithConsole(r.lines(), fixture("games/triace.expected"),
                                            {{2, "b3e2a619", Difference::Rounding},
                                             {2, "4b1ed4a8", Difference::Rounding},
                                             {3, "4b1ed5e8", Difference::Rounding}});
    // Requires each of the three tolerated rounding differences to actually occur. If one of the
    // listed lines matched the console, the count would drop below 3 and this check would fail,
    // which keeps the allowance list exact.
    EXPECT_EQ(c.reasons.at(Difference::Rounding), 3u);
    for (const std::string& f : c.failures) ADD_FAILURE() << f;
}

}  // namespace
#endif
}  // namespace vutest
