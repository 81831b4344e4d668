// Generated files against the test stand-in of the native runtime layer:
// every form (step, lean whole, lean split) of a set of programs compiles
// with g++ and clang++ under -pedantic-errors, the split parts link into one
// program, and generated step-form and lean-form code (with and without
// --exact, whole and split) runs like the plain interpreter: the same
// registers, Q, P, I, clip, pc, branch state, cycle, data memory and GS
// packets (MAC and status where the file says its flags are exact), also where
// it hands back to the interpreter. Every run is made in both modes of the
// stand-in; its fast mode computes MAC and status only where the file asks
// for exact flags and lands them four cycles late, so a flag reader sees a
// missing exact pair. The microprograms of the console's VU hardware tests run
// the same way.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "output_test_support.h"
#include "runtime/vu/vu_hardware_programs.h"
#include "runtime/vu/vu_test_encoder.h"
#include "tools/vu1/lean_output.h"
#include "velloc_test_support.h"

using namespace outputTest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Program {
    std::string name;
    std::function<void(vutest::VuProgram&)> build;
    std::vector<uint32_t> entries;
    // Run-time settings of the equivalence run.
    std::vector<std::pair<uint32_t, uint32_t>> dataWords;   // (byte address, word) over zero data
    uint32_t maxCycles = 100000;
    uint32_t dBitEnabled = 0;
    int expectedDeopt = 0;   // 0: none expected; else the stand-in's reason number
    int leanDeopt = -1;      // the lean forms' reason where it differs from the step forms'
    bool immediateLean = true;   // false: the lean forms need the stand-in's fast mode
};

// Reason numbers of the stand-in.
constexpr int kDeoptStep = 1;
constexpr int kDeoptXgkickBusy = 3;
constexpr int kDeoptHaltBit = 4;
constexpr int kDeoptDispatch = 5;
constexpr int kDeoptKickWrite = 7;

// Pairs given by address over NOP pairs, as raw images are written: (lower, upper) at each pc.
std::function<void(vutest::VuProgram&)> rawPairs(std::map<uint32_t, std::pair<uint32_t, uint32_t>> pairs)
{
    return [pairs](vutest::VuProgram& p) {
        uint32_t pc = 0;
        for (const auto& [at, words] : pairs) {
            for (; pc < at; pc += 8)
                p.raw(vutest::kLowerNop, vutest::kUpperNop);
            p.raw(words.first, words.second);
            pc += 8;
        }
    };
}

// An overflow far before a read of the sticky O bit: LQ VF01 (0x7f000000 in
// every lane), MUL VF02 = VF01 * VF01 at 0x28, ADD VF03 = VF00 + VF00 at
// 0x50, FSAND VI02, 0x200 at 0x70, the E bit at 0x80.
const auto stickyOverflow = rawPairs({{0x00, {0x01e10000u, 0x2ffu}},
                                      {0x28, {0x80000030u, 0x01e108aau}},
                                      {0x50, {0x80000030u, 0x01e000e8u}},
                                      {0x70, {0x2c020200u, 0x2ffu}},
                                      {0x80, {0x80000030u, 0x400002ffu}}});

// A MAC read four pairs after an ADD without destination lanes: IADDIU VI03 =
// 0x7fff, SUB VF02 = VF00 - VF01 at 8, the ADD at 0x10, FMAND VI02, VI03 at
// 0x30, the E bit at 0x40.
const auto destZeroWriter = rawPairs({{0x00, {0x11e307ffu, 0x2ffu}},
                                      {0x08, {0x80000030u, 0x01e100acu}},
                                      {0x10, {0x80000030u, 0x00041968u}},
                                      {0x30, {0x34021800u, 0x2ffu}},
                                      {0x40, {0x80000030u, 0x400002ffu}}});

// JR VI15 in the delay slot of the E bit, VI15 = 4.
const auto jrAtExit = rawPairs({{0x00, {0x100f0004u, 0x2ffu}},
                                {0x08, {0x8000033cu, 0x400002ffu}},
                                {0x10, {0x48007800u, 0x2ffu}}});

// Flags read by code that exploration never reached: ILW VI12 loads 0 while
// exploring and 0x10 at run time (data byte 0x10), IADDIU VI12 += 0x10, so
// JR VI12 at 0x48 goes to 0x80 (the E bit) while exploring and to 0x100 at
// run time, where the interpreter takes over. Sticky: LQ VF01 (0x7f000000 in
// every lane), an overflowing MUL VF02 = VF01 * VF01 at 0x18, FSAND VI02,
// 0x200 (OS) at 0x100; in the second program an ADD VF03 = VF00 + VF00 at
// 0x30 sets status last, five pairs before the read. MAC: LQ VF01 (1.0 in
// every lane), IADDIU VI04 = 0x7fff, SUB VF02 = VF00 - VF01 at 0x38, four
// pairs before FMAND VI03, VI04 at 0x100.
std::map<uint32_t, std::pair<uint32_t, uint32_t>> jumpToData(std::map<uint32_t, std::pair<uint32_t, uint32_t>> pairs)
{
    pairs.insert({{0x00, {0x01e10000u, 0x2ffu}},
                  {0x08, {0x090c0001u, 0x2ffu}},
                  {0x10, {0x100c6010u, 0x2ffu}},
                  {0x48, {0x48006000u, 0x2ffu}},
                  {0x80, {0x8000033cu, 0x400002ffu}},
                  {0x108, {0x8000033cu, 0x400002ffu}}});
    return pairs;
}
const auto stickyAfterJump = rawPairs(jumpToData({{0x18, {0x8000033cu, 0x01e108aau}}, {0x100, {0x2c020200u, 0x2ffu}}}));
const auto stickyBehindAWriterAfterJump = rawPairs(jumpToData(
    {{0x18, {0x8000033cu, 0x01e108aau}}, {0x30, {0x8000033cu, 0x01e000e8u}}, {0x100, {0x2c020200u, 0x2ffu}}}));
const auto macAfterJump = rawPairs(
    jumpToData({{0x18, {0x11e407ffu, 0x2ffu}}, {0x38, {0x8000033cu, 0x01e100acu}}, {0x100, {0x34032000u, 0x2ffu}}}));

// Data of those programs: VF01's lanes, then the word that VI12 loads.
std::vector<std::pair<uint32_t, uint32_t>> jumpData(uint32_t lane)
{
    return {{0, lane}, {4, lane}, {8, lane}, {12, lane}, {16, 0x10u}};
}

// An ADD with the E bit at 0x20 and a conditional branch to 0xd0 in its delay
// slot on VI01, which ILW loads from data word 0 (0 while exploring): IBGTZ
// (not taken while exploring) or IBEQ VI01, VI00 (taken while exploring).
const auto branchAtExit = rawPairs({{0x00, {0x09010000u, 0x2ffu}},
                                    {0x20, {0x8000033cu, 0x41e108a8u}},
                                    {0x28, {0x5a000814u, 0x2ffu}}});
const auto takenBranchAtExit = rawPairs({{0x00, {0x09010000u, 0x2ffu}},
                                         {0x20, {0x8000033cu, 0x41e108a8u}},
                                         {0x28, {0x50000814u, 0x2ffu}}});

// A store into the packet of a transfer that runs on after the program's end:
// XGKICK VI05 in the E-bit pair, SQ into its third quadword in the delay slot.
const auto kickWriteAtExit = rawPairs({{0x00, {0x10050010u, 0x2ffu}},
                                       {0x08, {0x80002efcu, 0x400002ffu}},
                                       {0x10, {0x03e00812u, 0x2ffu}}});

void mixed(vutest::VuProgram& p)
{
    p.pair("ADD.xyzw VF01, VF02, VF03", "LQ.xyzw VF04, 1(VI00)");
    p.upper("MUL.xyzw VF05, VF04, VF01");
    p.immediateFloat("ADDi.xyzw VF06, VF05, I", 1.5f);
    p.pair("CLIPw.xyz VF06, VF05", "DIV Q, VF01x, VF02y");
    p.lower("FCGET VI02");
    p.lower("FCEQ VI01, 0x3f");
    p.pair("MAX.xyzw VF07, VF06, VF05", "WAITQ");
    p.pair("MULq.xyzw VF12, VF07, Q", "ESQRT P, VF01x");
    p.lower("WAITP");
    p.pair("MADDx.xyzw VF13, VF12, VF01", "MFP.x VF14, P");
    p.lower("FSAND VI03, 0x1");
    p.pair("ADD.xyzw VF08, VF01, VF02", "SQ.xyzw VF08, 2(VI00)");
    p.pair("ADD.xyzw VF09, VF01, VF02", "MOVE.xyzw VF00, VF09");
    p.lower("MOVE.xyzw VF10, VF01");
    p.lower("MR32.xyzw VF11, VF10");
    p.pair("ITOF0.xyzw VF15, VF11", "FCSET 0x0");
    p.pair("FTOI4.xyzw VF16, VF15", "FCAND VI01, 0x1");
    p.lower("IADDIU VI01, VI00, 3");
    p.lower("BAL VI15, sub");
    p.lower("NOP");
    p.label("loop");
    p.pair("ADDAx.xyzw ACC, VF01, VF02", "ISUBIU VI01, VI01, 1");
    p.pair("MSUBAx.xyzw ACC, VF03, VF04", "NOP");
    p.lower("IBNE VI01, VI00, loop");
    p.lower("NOP");
    p.lower("SQI.xyzw VF13, (VI04++)");
    p.exit();
    p.label("sub");
    p.lower("JR VI15");
    p.lower("NOP");
}

// Two XGKICKs of a three-quadword packet at address 0x100 (VI05 = 0x10):
// the second waits for the first transfer.
void kicks(vutest::VuProgram& p)
{
    p.lower("IADDIU VI05, VI00, 0x10");
    p.lower("XGKICK VI05");
    p.lower("XGKICK VI05");
    p.lower("SQ.xyzw VF01, 0x20(VI00)");
    for (int i = 0; i < 8; ++i)
        p.lower("NOP");
    p.exit();
}

// The same kicks issued while results are still pending: the kick-wait nodes
// differ from the kicks' own, and at run time the second kick finds the
// transfer busy before the EFU result has landed.
void pendingKicks(vutest::VuProgram& p)
{
    p.pair("ADD.xyzw VF02, VF01, VF01", "IADDIU VI05, VI00, 0x10");
    p.lower("DIV Q, VF01x, VF01y");
    p.lower("ESQRT P, VF01x");
    p.lower("XGKICK VI05");
    p.lower("XGKICK VI05");
    for (int i = 0; i < 16; ++i)
        p.lower("NOP");
    p.exit();
}

// A jump through a VI register loaded from data memory (0 while exploring).
void dataJump(vutest::VuProgram& p)
{
    p.lower("ILW.x VI15, 0(VI00)");
    p.lower("NOP");
    p.lower("NOP");
    p.lower("NOP");
    p.lower("NOP");
    p.lower("JR VI15");
    p.lower("NOP");
    p.exit();
    p.label("far");
    p.upper("ADD.xyzw VF02, VF01, VF01");
    p.exit();
}

// JALR through VI15 loaded from data memory (0 while exploring) in the delay
// slot of the E bit.
void jalrAtExit(vutest::VuProgram& p)
{
    p.lower("ILW.x VI15, 0(VI00)");
    for (int i = 0; i < 4; ++i)
        p.lower("NOP");
    p.raw(vutest::kLowerNop, vutest::kUpperNop | vutest::kEBit);
    p.lower("JALR VI14, VI15");
}

// An XGKICK in the E-bit pair: the transfer ends after the program.
void kickAtExit(vutest::VuProgram& p)
{
    p.lower("IADDIU VI05, VI00, 0x10");
    p.lower("XGKICK VI05", vutest::kEBit);
    p.lower("NOP");
}

// A store into the packet of the transfer in flight (its third quadword).
void kickWrite(vutest::VuProgram& p)
{
    p.lower("IADDIU VI05, VI00, 0x10");
    p.lower("XGKICK VI05");
    p.lower("SQ.xyzw VF01, 0x12(VI00)");
    for (int i = 0; i < 8; ++i)
        p.lower("NOP");
    p.exit();
}

void haltBit(vutest::VuProgram& p)
{
    p.upper("ADD.xyzw VF02, VF01, VF01");
    p.raw(vutest::kLowerNop, vutest::kUpperNop | vutest::kDBit);
    p.upper("ADD.xyzw VF03, VF01, VF01");
    p.exit();
}

void longLoop(vutest::VuProgram& p)
{
    p.lower("IADDIU VI01, VI00, 200");
    p.label("loop");
    p.pair("ADD.xyzw VF02, VF02, VF01", "ISUBIU VI01, VI01, 1");
    p.lower("IBNE VI01, VI00, loop");
    p.lower("NOP");
    p.exit();
}

// A branch right after the integer op that changes its register reads the
// value from before that op.
void branchBackup(vutest::VuProgram& p)
{
    p.lower("IADDIU VI01, VI00, 3");
    p.lower("NOP");
    p.label("loop");
    p.pair("ADD.xyzw VF02, VF02, VF01", "ISUBIU VI01, VI01, 1");
    p.lower("IBNE VI01, VI00, loop");
    p.lower("NOP");
    p.lower("BAL VI14, sub");
    p.lower("NOP");
    p.exit();
    p.label("sub");
    p.lower("IADDIU VI03, VI14, 0");
    p.lower("JR VI14");
    p.lower("NOP");
}

// Clip reads before and after the CLIP result lands, and an FCSET.
void clipAges(vutest::VuProgram& p)
{
    p.upper("CLIPw.xyz VF01, VF02");
    p.lower("FCGET VI02");
    p.upper("CLIPw.xyz VF03, VF04");
    p.lower("FCAND VI01, 0x3f");
    p.lower("NOP");
    p.lower("NOP");
    p.lower("NOP");
    p.lower("FCGET VI03");
    p.lower("FCOR VI01, 0xfff000");
    p.lower("IADD VI04, VI01, VI00");
    p.lower("FCSET 0x123456");
    p.lower("FCEQ VI01, 0x123456");
    for (int i = 0; i < 4; ++i)
        p.lower("NOP");
    p.lower("FCGET VI05");
    p.exit();
}

// MAC and status read three and four cycles after their writer, also after a
// stall. Immediate mode lands flags at once, so only fast mode matches here.
void flagTiming(vutest::VuProgram& p)
{
    p.lower("IADDIU VI03, VI00, 0x7fff");
    p.upper("SUB.xyzw VF02, VF01, VF01");   // MAC 0x000f
    p.lower("NOP");
    p.lower("NOP");
    p.lower("FMAND VI04, VI03");            // the MAC from before the SUB
    p.lower("FMAND VI05, VI03");            // the SUB's
    p.upper("ADD.xyzw VF07, VF01, VF01");   // status Z clear
    p.upper("SUB.xyzw VF08, VF07, VF07");   // waits for VF07; status Z set
    p.lower("NOP");
    p.lower("NOP");
    p.lower("FSAND VI06, 0x1");
    p.lower("FSAND VI07, 0x1");
    p.exit();
}

// Q and P read before and after their results land.
void qAndP(vutest::VuProgram& p)
{
    p.lower("DIV Q, VF01x, VF02y");
    p.upper("MULq.xyzw VF03, VF01, Q");
    for (int i = 0; i < 6; ++i)
        p.lower("NOP");
    p.upper("MULq.xyzw VF04, VF01, Q");
    p.lower("ESQRT P, VF01x");
    p.lower("MFP.x VF05, P");
    p.lower("ERCPR P, VF02y");
    p.lower("WAITP");
    p.lower("MFP.xyzw VF06, P");
    p.lower("SQRT Q, VF03z");
    p.lower("WAITQ");
    p.pair("ADDq.xyzw VF07, VF06, Q", "RSQRT Q, VF04x, VF05x");
    p.exit();
}

// Thirty random pairs from a palette without branches and flag reads: every
// upper shape, VF0 as a destination, hazards between the halves, loads and
// stores, integer ops, FDIV and EFU with and without waits, clip reads and
// writes, I-bit pairs.
void randomProgram(vutest::VuProgram& p, uint32_t seed)
{
    std::mt19937 rng(seed);
    const auto pick = [&](std::initializer_list<const char*> list) { return std::string(list.begin()[rng() % list.size()]); };
    const auto vf = [&] { return "VF0" + std::to_string(rng() % 9); };
    const auto vi = [&] { return "VI0" + std::to_string(1 + rng() % 4); };
    const auto lane = [&] { return std::string(1, "xyzw"[rng() % 4]); };
    const auto dest = [&] { return pick({".xyzw", ".x", ".yz", ".xw", ".w", ".xyz"}); };
    const auto offset = [&] { return std::to_string(rng() % 8); };
    const auto upper = [&]() -> std::string {
        switch (rng() % 12) {
        case 0: return pick({"ADD", "SUB", "MUL", "MADD", "MSUB", "MAX", "MINI"}) + dest() + " " + vf() + ", " + vf() + ", " + vf();
        case 1: return pick({"ADD", "SUB", "MUL", "MADD", "MAX", "MINI"}) + lane() + dest() + " " + vf() + ", " + vf() + ", " + vf();
        case 2: return pick({"ADDq", "MULq", "MULi", "ADDi", "MAXi", "MSUBi"}) + dest() + " " + vf() + ", " + vf() + (rng() % 2 ? ", Q" : ", I");
        case 3: return pick({"ITOF0", "FTOI4", "ABS", "ITOF12"}) + dest() + " " + vf() + ", " + vf();
        case 4: return pick({"ADDA", "MADDA", "MULA", "SUBA"}) + dest() + " ACC, " + vf() + ", " + vf();
        case 5: return pick({"OPMULA.xyz ACC, ", "OPMSUB.xyz VF08, "}) + vf() + ", " + vf();
        case 6: return "CLIPw.xyz " + vf() + ", " + vf();
        default: return "NOP";
        }
    };
    const auto lower = [&]() -> std::string {
        switch (rng() % 22) {
        case 0: return "LQ" + dest() + " " + vf() + ", " + offset() + "(VI00)";
        case 1: return "SQ" + dest() + " " + vf() + ", " + offset() + "(VI00)";
        case 2: return "IADDIU " + vi() + ", " + vi() + ", " + std::to_string(rng() % 100);
        case 3: return pick({"IADD ", "ISUB ", "IAND ", "IOR "}) + vi() + ", " + vi() + ", " + vi();
        case 4: return pick({"MOVE", "MR32"}) + dest() + " " + vf() + ", " + vf();
        case 5: return "MFIR" + dest() + " " + vf() + ", " + vi();
        case 6: return "MTIR " + vi() + ", " + vf() + lane();
        case 7: return "DIV Q, " + vf() + lane() + ", " + vf() + lane();
        case 8: return "SQRT Q, " + vf() + lane();
        case 9: return "RSQRT Q, " + vf() + lane() + ", " + vf() + lane();
        case 10: return "WAITQ";
        case 11: return pick({"ESQRT", "ERCPR", "ESIN", "EEXP"}) + " P, " + vf() + lane();
        case 12: return "ESUM P, " + vf();
        case 13: return "WAITP";
        case 14: return "MFP" + dest() + " " + vf() + ", P";
        case 15: return "FCGET " + vi();
        case 16: return "FCAND VI01, " + std::to_string(rng() % 64);
        case 17: return "FCSET " + std::to_string(rng() % 0x1000000);
        case 18: return "ILW.x " + vi() + ", " + offset() + "(VI00)";
        case 19: return "ISW.x " + vi() + ", " + offset() + "(VI00)";
        default: return "NOP";
        }
    };
    for (int n = 0; n < 30; ++n) {
        if (rng() % 10 == 0)
            p.immediateFloat(upper() == "NOP" ? "NOP" : "ADDi.xyzw " + vf() + ", " + vf() + ", I",
                             float(int(rng() % 200) - 100) / 8.0f);
        else
            p.pair(upper(), lower());
    }
    p.exit();
}

// Data of the random programs: lanes that loads bring in unnormalised (a
// denormal, an infinity, a NaN, a negative denormal), so that a lane wrongly
// called known shows in fast mode.
const std::vector<std::pair<uint32_t, uint32_t>> kOddLanes = {
    {0x10, 0x00000001u}, {0x24, 0x7f800000u}, {0x38, 0xffc00000u}, {0x4c, 0x80000005u}};

// Data of the XGKICK programs: a three-quadword packet at 0x100 (PACKED,
// NLOOP 2, one A+D register, EOP).
const std::vector<std::pair<uint32_t, uint32_t>> kPacket = {{0x100, 0x8002u}, {0x104, 0x10000000u}, {0x108, 0xe}};

std::vector<Program> programs()
{
    return {
        {"mixed", mixed, {0}, {}, 100000, 0, 0},
        {"kicks", kicks, {0}, kPacket, 100000, 0, 0},
        {"pending_kicks", pendingKicks, {0}, kPacket, 100000, 0,
         kDeoptXgkickBusy},
        {"data_jump", dataJump, {0}, {{0, 9}}, 100000, 0, kDeoptDispatch},
        {"halt_bit", haltBit, {0}, {}, 100000, 1, kDeoptHaltBit},
        {"long_loop", longLoop, {0}, {}, 40, 0, kDeoptStep},
        {"branch_backup", branchBackup, {0}, {}, 100000, 0, 0},
        {"clip_ages", clipAges, {0}, {}, 100000, 0, 0},
        {"q_and_p", qAndP, {0}, {}, 100000, 0, 0},
        {"flag_timing", flagTiming, {0}, {}, 100000, 0, 0, -1, false},
        {"random1", [](vutest::VuProgram& p) { randomProgram(p, 1); }, {0}, kOddLanes, 100000, 0, 0},
        {"random2", [](vutest::VuProgram& p) { randomProgram(p, 2); }, {0}, kOddLanes, 100000, 0, 0},
        {"random3", [](vutest::VuProgram& p) { randomProgram(p, 3); }, {0}, kOddLanes, 100000, 0, 0},
        {"random4", [](vutest::VuProgram& p) { randomProgram(p, 4); }, {0}, kOddLanes, 100000, 0, 0},
        {"sticky_overflow", stickyOverflow, {0},
         {{0, 0x7f000000u}, {4, 0x7f000000u}, {8, 0x7f000000u}, {12, 0x7f000000u}}, 100000, 0, 0},
        {"dest_zero_writer", destZeroWriter, {0}, {}, 100000, 0, 0},
        {"jr_at_exit", jrAtExit, {0}, {}, 100000, 0, 0},
        {"jalr_at_exit", jalrAtExit, {0}, {{0, 9}}, 100000, 0, 0, kDeoptDispatch},
        {"kick_at_exit", kickAtExit, {0}, kPacket, 100000, 0, 0},
        {"kick_write", kickWrite, {0}, kPacket, 100000, 0, 0,
         kDeoptKickWrite, false},
        {"kick_write_at_exit", kickWriteAtExit, {0}, kPacket, 100000, 0, 0, kDeoptKickWrite, false},
        {"sticky_after_jump", stickyAfterJump, {0}, jumpData(0x7f000000u), 100000, 0, kDeoptDispatch},
        {"sticky_behind_a_writer_after_jump", stickyBehindAWriterAfterJump, {0}, jumpData(0x7f000000u), 100000, 0,
         kDeoptDispatch},
        {"mac_after_jump", macAfterJump, {0}, jumpData(0x3f800000u), 100000, 0, kDeoptDispatch},
        {"branch_at_exit", branchAtExit, {0}, {}, 100000, 0, 0},
        {"branch_at_exit_taken", branchAtExit, {0}, {{0, 3}}, 100000, 0, 0, kDeoptDispatch},
        {"branch_at_exit_not_taken", takenBranchAtExit, {0}, {{0, 3}}, 100000, 0, 0, kDeoptDispatch},
    };
}

// Explores the program and writes its three forms into `dir`; returns the
// file names (relative to `dir`).
std::vector<std::string> writeForms(const Program& program, const std::string& dir, Graph& graph)
{
    vutest::VuProgram code;
    program.build(code);
    graph = explored(vellocTest::imageOf(code), program.entries);
    std::ofstream(dir + "/step.cpp") << stepText(graph);
    std::ofstream(dir + "/lean.cpp") << leanText(graph);
    Graph split = graph;
    split.split = true;
    split.outPath = dir + "/split.cpp";
    bool ok = false;
    std::ofstream(dir + "/split.cpp") << leanText(split, &ok);
    EXPECT_TRUE(ok) << program.name;
    std::vector<std::string> files{"step.cpp", "lean.cpp", "split.cpp"};
    for (size_t j = 0; j < graph.entries.size(); ++j)
        files.push_back("split.part" + std::to_string(j) + ".cpp");
    return files;
}

std::string join(const std::vector<std::string>& files)
{
    std::string text;
    for (const std::string& f : files)
        text += " " + f;
    return text;
}

std::string libraries()
{
    const std::string bin = BINARY_DIR;
    return " " + bin + "/tools/vu1/libvelloc_lib.a " + bin + "/runtime/libps2_vu.a " + bin + "/runtime/libps2_gs.a " +
           bin + "/runtime/libps2_support.a -lpthread";
}

// Compiler and flags for programs linked against the project's libraries.
std::string linkCompiler()
{
    return kSanitized ? "clang++ -fsanitize=address,undefined" : "g++";
}

const char* const kDriver = R"(
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "runtime/vu/ps2_vu1_native.h"
#include "runtime/gs/gs_frontend.h"
#include "tools/vu1/run_sequence.h"

extern "C" int rt_vu1_native_execute(VU1Interpreter &, uint8_t *, uint32_t, uint8_t *, uint32_t, GS &, PS2Memory *,
                                     uint32_t, uint32_t, uint32_t, uint32_t);
extern "C" int rt_vu1_native_flags_exact();

// Lets every queued result land.
static void drain(VU1Interpreter &vu)
{
    for (int k = 0; k < 200; ++k) {
        ++vu.cycle;
        if (vu.cycle >= vu.nextCommitCycle)
            vu.commitReadyPipelines();
    }
}

static std::vector<uint8_t> readAll(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Packets {
    std::vector<std::vector<uint8_t>> list;
};

static int differences = 0;
static void same(bool equal, const char *what)
{
    if (!equal) {
        ++differences;
        std::printf("differs %s\n", what);
    }
}

int main(int argc, char **argv)
{
    if (argc != 8)
        return 2;
    Vu1Native::standInMode = std::strtoul(argv[7], nullptr, 0) != 0 ? Vu1Native::StandInMode::Fast
                                                                     : Vu1Native::StandInMode::Immediate;
    std::vector<uint8_t> code = readAll(argv[1]);
    const std::vector<uint8_t> data = readAll(argv[2]);
    const uint32_t start = uint32_t(std::strtoul(argv[3], nullptr, 0));
    const uint32_t maxCycles = uint32_t(std::strtoul(argv[4], nullptr, 0));
    VU1Interpreter base = makeBaseInterpreter();
    base.state.dBitEnabled = uint8_t(std::strtoul(argv[5], nullptr, 0));
    std::mt19937 rng(uint32_t(std::strtoul(argv[6], nullptr, 0)));
    std::uniform_real_distribution<float> lanes(-4.0f, 4.0f);
    for (int r = 1; r < 32; ++r)
        for (int l = 0; l < 4; ++l)
            base.state.vf[r][l] = lanes(rng);
    GS gs;

    VU1Interpreter ref = base;
    std::vector<uint8_t> refData = data;
    Packets refPackets;
    Vu1Native::Frame f = Vu1Native::beginExecute(ref, 0x4000u, refData.data(), 0x4000u, gs, nullptr, start, 0, 0,
                                                 maxCycles, true);
    // Set after beginExecute: the stand-in's packet dropping is for the native run.
    ref.packetSink = [&](const uint8_t *p, uint32_t n) { refPackets.list.emplace_back(p, p + n); };
    Vu1Native::runInterpreter(ref, f, code.data());

    VU1Interpreter nat = base;
    std::vector<uint8_t> natData = data;
    Packets natPackets;
    nat.packetSink = [&](const uint8_t *p, uint32_t n) { natPackets.list.emplace_back(p, p + n); };
    const int result = rt_vu1_native_execute(nat, code.data(), 0x4000u, natData.data(), 0x4000u, gs, nullptr, start,
                                             0, 0, maxCycles);
    const Vu1Native::StandInLog log = Vu1Native::standInLog;

    same(ref.cycle == nat.cycle, "cycle");
    // A transfer may still run after the program's end; its packet counts.
    Vu1Native::waitXgkick(ref);
    Vu1Native::waitXgkick(nat);
    drain(ref);
    drain(nat);
    const VU1State &a = ref.state;
    const VU1State &b = nat.state;
    same(std::memcmp(a.vf, b.vf, sizeof a.vf) == 0, "vf");
    same(std::memcmp(a.vi, b.vi, sizeof a.vi) == 0, "vi");
    same(std::memcmp(a.acc, b.acc, sizeof a.acc) == 0, "acc");
    same(std::memcmp(&a.q, &b.q, 4) == 0, "q");
    same(std::memcmp(&a.p, &b.p, 4) == 0, "p");
    same(std::memcmp(&a.i, &b.i, 4) == 0, "i");
    same(a.r == b.r, "r");
    same(a.pc == b.pc, "pc");
    same(a.branchPending == b.branchPending &&
             (!a.branchPending || (a.branchTarget == b.branchTarget && a.branchDelay == b.branchDelay)),
         "branch");
    // MAC and status may differ unless the file says its flags are exact or
    // the caller knows that every flag writer is followed by a reader.
    if (rt_vu1_native_flags_exact() || std::getenv("COMPARE_FLAGS")) {
        same(a.mac == b.mac, "mac");
        same(a.status == b.status, "status");
    }
    same(a.clip == b.clip, "clip");
    same(a.dHalt == b.dHalt && a.tHalt == b.tHalt, "halt");
    same(refData == natData, "data");
    same(refPackets.list == natPackets.list, "packets");
    std::printf("result %d\nsteps %u\ndeopts %u\nlast %d\nstall %u\npcs %u\nunsynced %u\nunnormalised %u\n"
                "packets %zu\ndifferences %d\n",
                result, log.nativeSteps, log.deopts, log.lastDeopt, log.stallMismatches, log.pcMismatches,
                log.unsyncedFlags, log.unnormalisedKnown, refPackets.list.size(), differences);
    return 0;
}
)";

std::map<std::string, long> parseReport(const std::string& text)
{
    std::map<std::string, long> values;
    std::istringstream in(text);
    std::string key;
    std::string value;
    while (in >> key >> value)
        if (key != "differs")
            values[key] = std::stol(value);
    return values;
}

// One run of a built driver: the files it reads and its run-time settings.
struct DriverRun {
    std::string image;
    std::string data;
    uint32_t start = 0;
    uint32_t maxCycles = 100000;
    uint32_t dBitEnabled = 0;
    uint32_t seed = 1;
    bool fast = false;           // the stand-in's fast mode
    bool compareFlags = false;   // compare MAC and status whatever the file says
};

// Runs a built driver and returns its report (empty when the driver fails);
// `text` receives the report's text.
std::map<std::string, long> runDriver(const std::string& binary, const DriverRun& run, const std::string& report,
                                      std::string& text)
{
    const std::string command = std::string(run.compareFlags ? "COMPARE_FLAGS=1 " : "") + "'" + binary + "' '" +
                                run.image + "' '" + run.data + "' " + std::to_string(run.start) + " " +
                                std::to_string(run.maxCycles) + " " + std::to_string(run.dBitEnabled) + " " +
                                std::to_string(run.seed) + " " + (run.fast ? "1" : "0") + " > '" + report +
                                "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    text = vellocTest::readText(report);
    return parseReport(text);
}

// The checks every run shares: the generated code ended the program with the
// interpreter's state, stalls and pcs, and (fast mode) kept the contract of
// leanSync and of known lanes.
void expectLikeTheInterpreter(const std::map<std::string, long>& values, const std::string& what,
                              const std::string& text)
{
    ASSERT_FALSE(values.empty()) << what << ": the driver failed";
    EXPECT_EQ(values.at("differences"), 0) << what << "\n" << text;
    EXPECT_EQ(values.at("stall"), 0) << what << "\n" << text;
    EXPECT_EQ(values.at("pcs"), 0) << what << "\n" << text;
    EXPECT_EQ(values.at("unsynced"), 0) << what << "\n" << text;
    EXPECT_EQ(values.at("unnormalised"), 0) << what << "\n" << text;
    EXPECT_EQ(values.at("result"), 1) << what << "\n" << text;
}

} // namespace

TEST(GeneratedCode, EveryFormCompilesWithBothCompilers)
{
    std::vector<std::string> compilers;
    for (const char* c : {"g++", "clang++"})
        if (haveCompiler(c))
            compilers.push_back(c);
    if (compilers.empty())
        GTEST_SKIP() << "no C++ compiler on PATH";
    std::vector<Program> all = programs();
    all.push_back({"no_entries", [](vutest::VuProgram& p) { p.exit(); }, {}, {}, 0, 0, 0});
    for (const Program& program : all) {
        const std::string dir = vellocTest::scratchDir("generated_compile_" + program.name);
        Graph graph;
        const std::vector<std::string> files = writeForms(program, dir, graph);
        for (const std::string& compiler : compilers) {
            const CompileResult r = compile(dir, compiler, "-c" + join(files), compiler + ".log");
            EXPECT_EQ(r.status, 0) << program.name << " with " << compiler << ":\n" << r.output;
        }
    }
}

TEST(GeneratedCode, SplitPartsLinkIntoOneProgram)
{
    if (!haveCompiler(kSanitized ? "clang++" : "g++"))
        GTEST_SKIP() << "no C++ compiler on PATH";
    Program program = programs()[0];
    program.entries = {0, 0x10, 0x20};
    const std::string dir = vellocTest::scratchDir("generated_link");
    Graph graph;
    std::vector<std::string> files = writeForms(program, dir, graph);
    files.erase(files.begin(), files.begin() + 2);   // the split main file and its parts
    std::ofstream(dir + "/main.cpp") << "#include \"runtime/vu/ps2_vu1_native.h\"\n"
                                        "extern \"C\" int rt_vu1_native_flags_exact();\n"
                                        "int main() { return rt_vu1_native_flags_exact() > 1; }\n";
    const CompileResult r =
        compile(dir, linkCompiler(), "main.cpp" + join(files) + " -o linked" + libraries(), "link.log");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(std::system(("'" + dir + "/linked'").c_str()), 0);
}

TEST(GeneratedCode, StepAndLeanFormsRunLikeTheInterpreter)
{
    if (!haveCompiler(kSanitized ? "clang++" : "g++"))
        GTEST_SKIP() << "no C++ compiler on PATH";
    const std::string common = vellocTest::scratchDir("generated_run");
    std::ofstream(common + "/driver.cpp") << kDriver;
    const CompileResult driver = compile(common, linkCompiler(), "-O1 -c driver.cpp", "driver.log");
    ASSERT_EQ(driver.status, 0) << driver.output;
    for (const Program& program : programs()) {
        const std::string dir = vellocTest::scratchDir("generated_run_" + program.name);
        Graph graph;
        writeForms(program, dir, graph);
        vellocTest::writeBytes(dir + "/image.bin", graph.image);
        std::vector<uint8_t> data(16384, 0);
        for (const auto& [address, word] : program.dataWords)
            for (int k = 0; k < 4; ++k)
                data[address + k] = uint8_t(word >> (8 * k));
        vellocTest::writeBytes(dir + "/data.bin", data);
        Graph exact = graph;
        exact.exact = true;
        std::ofstream(dir + "/step_exact.cpp") << stepText(exact);
        std::ofstream(dir + "/lean_exact.cpp") << leanText(exact);
        std::string splitFiles = "split.cpp";
        for (size_t j = 0; j < graph.entries.size(); ++j)
            splitFiles += " split.part" + std::to_string(j) + ".cpp";
        const std::pair<std::string, std::string> forms[] = {{"step", "step.cpp"},
                                                             {"step_exact", "step_exact.cpp"},
                                                             {"lean", "lean.cpp"},
                                                             {"lean_exact", "lean_exact.cpp"},
                                                             {"split", splitFiles}};
        for (const auto& [form, files] : forms) {
            const CompileResult built = compile(
                dir, linkCompiler(), "-O1 " + files + " " + common + "/driver.o -o " + form + libraries(),
                form + ".log");
            ASSERT_EQ(built.status, 0) << program.name << ":\n" << built.output;
            const bool step = form.rfind("step", 0) == 0;
            for (uint32_t seed : {1u, 2u})
            for (bool fast : {false, true}) {
                if (!step && !fast && !program.immediateLean)
                    continue;
                const std::string what = program.name + " " + form + " seed " + std::to_string(seed) +
                                         (fast ? " fast" : " immediate");
                const std::string report = dir + "/" + form + std::to_string(seed) + (fast ? "f" : "i") + ".txt";
                std::string text;
                const DriverRun run{dir + "/image.bin", dir + "/data.bin", program.entries[0], program.maxCycles,
                                    program.dBitEnabled, seed, fast};
                const std::map<std::string, long> values = runDriver(dir + "/" + form, run, report, text);
                expectLikeTheInterpreter(values, what, text);
                if (values.empty())
                    continue;
                if (step) {
                    EXPECT_GT(values.at("steps"), 0) << what;
                }
                const int deopt = step || program.leanDeopt < 0 ? program.expectedDeopt : program.leanDeopt;
                EXPECT_EQ(values.at("last"), deopt) << what << "\n" << text;
                if (program.name.find("kick") != std::string::npos) {
                    EXPECT_EQ(values.at("packets"), program.name.find("kicks") != std::string::npos ? 2 : 1) << text;
                }
            }
        }
    }
}

namespace {

// One microprogram of a console hardware test with the data memory it starts
// on. The runner's register dump after it is left out (the comparison reads
// the registers themselves) but for its reads of clip, MAC and status, which
// make the flags exact at every pair, so the comparison covers MAC and status.
struct HardwareRun {
    std::string test;
    std::vector<uint8_t> code;
    std::vector<uint8_t> data;   // 16 KiB
};

std::vector<HardwareRun> hardwareRuns()
{
    std::vector<HardwareRun> runs;
    for (const vutest::HardwareTest& t : vutest::hardwareTests()) {
        vutest::HardwareRunner runner(t.unit, t.memoryBytes);
        vutest::HardwareRunner::setObserver([&](const vutest::VuProgram& program, uint32_t bodyBytes,
                                                const vutest::VuMachine& machine) {
            // The last eight pairs: the clip, MAC and status reads with their
            // stores, and the exit.
            const std::vector<uint8_t> whole = program.bytes();
            HardwareRun run{t.name, std::vector<uint8_t>(whole.begin(), whole.begin() + bodyBytes), machine.data};
            run.code.insert(run.code.end(), whole.end() - 8 * 8, whole.end());
            run.data.resize(16384, 0);
            runs.push_back(std::move(run));
        });
        t.build(runner);
        vutest::HardwareRunner::setObserver({});
    }
    return runs;
}

// Whether the code jumps through a register (JR, JALR): such a program runs
// at address 0 as on the console, the others are packed side by side.
bool jumpsThroughRegister(const std::vector<uint8_t>& code)
{
    for (size_t at = 0; at + 8 <= code.size(); at += 8) {
        const uint32_t lower = uint32_t(code[at]) | uint32_t(code[at + 1]) << 8 | uint32_t(code[at + 2]) << 16 |
                               uint32_t(code[at + 3]) << 24;
        if ((lower >> 25) == 0x24 || (lower >> 25) == 0x25)
            return true;
    }
    return false;
}

// Code images holding the runs; each run's entry is where its code lies.
struct HardwareImage {
    std::vector<uint8_t> image;
    std::vector<std::pair<uint32_t, const HardwareRun*>> runs;
};

std::vector<HardwareImage> packed(const std::vector<HardwareRun>& runs)
{
    std::vector<HardwareImage> images;
    uint32_t cursor = 16384;
    bool full = true;   // the last image takes no further program
    for (const HardwareRun& run : runs) {
        const bool alone = jumpsThroughRegister(run.code);
        if (alone || full || cursor + run.code.size() > 16384) {
            images.push_back({vellocTest::nopImage(), {}});
            cursor = 0;
        }
        full = alone;
        std::copy(run.code.begin(), run.code.end(), images.back().image.begin() + cursor);
        images.back().runs.push_back({cursor, &run});
        cursor += uint32_t(run.code.size());
    }
    return images;
}

} // namespace

TEST(GeneratedCode, HardwareTestMicroprogramsRunLikeTheInterpreter)
{
    if (!haveCompiler(kSanitized ? "clang++" : "g++"))
        GTEST_SKIP() << "no C++ compiler on PATH";
    const std::vector<HardwareRun> runs = hardwareRuns();
    std::map<std::string, size_t> perTest;
    for (const HardwareRun& run : runs)
        ++perTest[run.test];
    EXPECT_EQ(perTest.size(), 7u);
    EXPECT_EQ(perTest["efu"], 208u);

    const std::string common = vellocTest::scratchDir("hardware_run");
    std::ofstream(common + "/driver.cpp") << kDriver;
    const CompileResult driver = compile(common, linkCompiler(), "-O1 -c driver.cpp", "driver.log");
    ASSERT_EQ(driver.status, 0) << driver.output;
    const std::vector<HardwareImage> images = packed(runs);
    size_t ran = 0;
    for (size_t k = 0; k < images.size(); ++k) {
        const std::string dir = vellocTest::scratchDir("hardware_run_" + std::to_string(k));
        std::vector<uint32_t> entries;
        for (const auto& [entry, run] : images[k].runs)
            entries.push_back(entry);
        const Graph graph = explored(images[k].image, entries);
        vellocTest::writeBytes(dir + "/image.bin", graph.image);
        std::ofstream(dir + "/step.cpp") << stepText(graph);
        std::ofstream(dir + "/lean.cpp") << leanText(graph);
        for (const std::string form : {"step", "lean"}) {
            // Unoptimised: these files are large and the run is about results.
            const CompileResult built = compile(
                dir, linkCompiler(), "-O0 " + form + ".cpp " + common + "/driver.o -o " + form + libraries(),
                form + ".log");
            ASSERT_EQ(built.status, 0) << "image " << k << ":\n" << built.output;
            for (size_t j = 0; j < images[k].runs.size(); ++j) {
                const auto& [entry, run] = images[k].runs[j];
                const std::string data = dir + "/data" + std::to_string(j) + ".bin";
                vellocTest::writeBytes(data, run->data);
                const std::string what = run->test + " program at " + std::to_string(entry) + ", " + form;
                const std::string report = dir + "/" + form + std::to_string(j) + ".txt";
                std::string text;
                for (bool fast : {false, true}) {
                    const DriverRun driverRun{dir + "/image.bin", data, entry, 100000, 0, 1, fast, true};
                    expectLikeTheInterpreter(runDriver(dir + "/" + form, driverRun, report, text),
                                             what + (fast ? " fast" : " immediate"), text);
                }
                ++ran;
            }
        }
    }
    EXPECT_EQ(ran, 2 * runs.size());
}
