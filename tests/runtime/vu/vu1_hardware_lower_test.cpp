// The console's lower-instruction hardware tests (integer, branch, random,
// FDIV delay), rebuilt pair for pair and compared line by line.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "oracle_files.h"
#include "vu_hardware_programs.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;

// Builds the path of a console reference file under the fixtures directory.
[[maybe_unused]] std::string fixture(const char* name) { return std::string(FIXTURES_DIR) + "/vu-hwtests/" + name; }

// Formats with one or two long arguments into a 128-byte buffer. Callers cast to long so the %ld
// conversions match, and b defaults to 0 when the format uses only one.
std::string fmt(const char* f, long a, long b = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

// Compares every printed line with the console file, allowing the listed known differences, and
// reports each remaining mismatch as a failure prefixed with the file name.
[[maybe_unused]] void expectMatches(const HardwareRunner& r, const char* file, const std::vector<KnownDifference>& known = {}) {
    const Comparison c = compareWithConsole(r.lines(), fixture(file), known);
    for (const std::string& f : c.failures) ADD_FAILURE() << file << ": " << f;
}

// ---- integer ----

struct IntegerConstant {
    // Label printed in each result line, spelled as in the console file.
    const char* name;
    // Byte offset of the constant in data memory, which must match its setConstant call in
    // integerConstants.
    uint32_t offset;
};
// These offsets and those in integerConstants must stay in step, because the loops load by offset
// but print by name.
const IntegerConstant kZero{"CVI_ZERO", 0x00}, kS16Max{"CVI_S16_MAX", 0x10}, kS16Min{"CVI_S16_MIN", 0x20},
    kS32Max{"CVI_S32_MAX", 0x30}, kS32Min{"CVI_S32_MIN", 0x40}, kS64Max{"CVI_S64_MAX", 0x50},
    kS64Min{"CVI_S64_MIN", 0x60}, kNegOne{"CVI_NEGONE", 0x70}, kOne{"CVI_ONE", 0x80},
    kGarbage1{"CVI_GARBAGE1", 0x90}, kGarbage2{"CVI_GARBAGE2", 0xa0};

// Writes the eleven constants before the test begins. The negative ones carry all-ones upper
// lanes, and the S64 values span lanes x and y.
void integerConstants(HardwareRunner& r) {
    r.setConstant(0x00, {0, 0, 0, 0});
    r.setConstant(0x10, {0x7fff, 0, 0, 0});
    r.setConstant(0x20, {0xffff8000, 0xffffffff, 0xffffffff, 0xffffffff});
    r.setConstant(0x30, {0x7fffffff, 0, 0, 0});
    r.setConstant(0x40, {0x80000000, 0xffffffff, 0xffffffff, 0xffffffff});
    r.setConstant(0x50, {0xffffffff, 0x7fffffff, 0, 0});
    r.setConstant(0x60, {0, 0x80000000, 0xffffffff, 0xffffffff});
    r.setConstant(0x70, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff});
    r.setConstant(0x80, {1, 0, 0, 0});
    r.setConstant(0x90, {0x1337, 0x1338, 0x1339, 0x133a});
    r.setConstant(0xa0, {0xdeadbeef, 0xdeadbeee, 0xdeadbeed, 0xdeadbeec});
}

// Three-register forms ("IADD VI01, VI02, VI03").
void integerThreeRegister(HardwareRunner& r, const char* name, const char* mnemonic) {
    // Runs the program and prints VI01 with any status changes, the shape of each console line.
    auto finish = [&](const std::string& label) {
        EXPECT_TRUE(r.execute()) << name;
        r.print("  " + std::string(name) + " " + label + ": " + r.integerRegister(1) + r.statusChanges() + "\n");
    };
    const std::string op = std::string(mnemonic) + " VI01, VI02, VI03";
    r.print(std::string(name) + "\n");
    // Register values at and around the 16-bit limits, including 0xffff and 0xdead.
    const uint32_t pairs[][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 2}, {0xffff, 1}, {0xffff, 0xffff},
                                 {0xdead, 0xffff}, {0xdead, 0x0f0f}};
    for (auto [s, t] : pairs) {
        r.reset();
        // VI01 starts at 0x1337, so a result that fails to write it shows in the output.
        r.setInteger(1, 0x1337);
        r.setInteger(2, s);
        r.setInteger(3, t);
        r.lower(op);
        finish(fmt("%ld, %ld", long(s), long(t)));
    }
    const IntegerConstant memory[][2] = {{kZero, kZero},     {kZero, kOne},       {kOne, kZero},
                                         {kOne, kOne},       {kOne, kNegOne},     {kS16Max, kS16Max},
                                         {kS16Min, kS16Min}, {kS32Max, kS32Max},  {kS32Min, kS32Min},
                                         {kS64Max, kS64Max}, {kS64Min, kS64Min},  {kGarbage1, kGarbage2}};
    for (auto [s, t] : memory) {
        r.reset();
        // Here VI01 starts from CVI_GARBAGE1 instead of 0x1337, matching the console's memory
        // rows.
        r.loadIntegerX(1, kGarbage1.offset);
        r.loadIntegerX(2, s.offset);
        r.loadIntegerX(3, t.offset);
        r.lower(op);
        finish(std::string(s.name) + ", " + t.name);
    }
    r.reset();
    r.setInteger(1, 0x1337);
    r.setInteger(2, 0xdead);
    r.setInteger(3, 0x7331);
    // Writes to VI00, then copies VI00 into VI01 with IOR, so the line shows what the write left
    // in VI00.
    r.lower(std::string(mnemonic) + " VI00, VI02, VI03");
    r.lower("IOR VI01, VI00, VI00");
    EXPECT_TRUE(r.execute());
    r.print("  " + std::string(name) + " -> $0: " + r.integerRegister(1) + "\n\n");
}

// Register and immediate forms; `signed5` selects the IADDI table.
void integerImmediate(HardwareRunner& r, const char* name, const char* mnemonic, bool signed5) {
    // Builds the instruction with destination VI01, or VI00 when it is 0.
    auto op = [&](unsigned it, long imm) {
        return std::string(mnemonic) + " " + (it ? "VI01" : "VI00") + ", VI02, " + std::to_string(imm);
    };
    auto finish = [&](const std::string& label) {
        EXPECT_TRUE(r.execute()) << name;
        r.print("  " + std::string(name) + " " + label + ": " + r.integerRegister(1) + r.statusChanges() + "\n");
    };
    r.print(std::string(name) + "\n");
    // The IADDI table keeps immediates within -16 to 15, while the unsigned forms go up to 0x7fff.
    const std::vector<std::pair<uint32_t, long>> registers =
        signed5 ? std::vector<std::pair<uint32_t, long>>{{0, 0}, {0, 1}, {1, 1}, {0, 15}, {0, -16}, {1233, 1}}
                : std::vector<std::pair<uint32_t, long>>{{0, 0},      {0, 1},           {1, 1},
                                                         {1, 0},      {2, 2},           {0xffff, 1},
                                                         {0xffff, 0x7fff}, {0xdead, 0x7fff}, {0xdead, 0x0f0f}};
    for (auto [s, t] : registers) {
        r.reset();
        r.setInteger(1, 0x1337);
        r.setInteger(2, s);
        r.lower(op(1, t));
        finish(fmt("%ld, %ld", long(s), t));
    }
    const std::vector<std::pair<IntegerConstant, long>> memory =
        signed5 ? std::vector<std::pair<IntegerConstant, long>>{{kZero, 0},     {kZero, 1},     {kOne, 0},
                                                                {kOne, 1},      {kOne, -1},     {kS16Max, 15},
                                                                {kS16Min, -16}, {kS32Max, 15},  {kS32Min, -16},
                                                                {kS64Max, 15},  {kS64Min, -16}, {kGarbage1, 3}}
                : std::vector<std::pair<IntegerConstant, long>>{
                      {kZero, 0},          {kZero, 1},          {kOne, 0},           {kOne, 1},
                      {kOne, 0x7fff},      {kS16Max, 0x7fff},   {kS16Min, 0x7fff},   {kS32Max, 0x7fff},
                      {kS32Min, 0x7fff},   {kS64Max, 0x7fff},   {kS64Min, 0x7fff},   {kGarbage1, 0x1337}};
    for (auto [s, t] : memory) {
        r.reset();
        r.loadIntegerX(1, kGarbage1.offset);
        r.loadIntegerX(2, s.offset);
        r.lower(op(1, t));
        finish(std::string(s.name) + ", " + std::to_string(t));
    }
    r.reset();
    r.setInteger(1, 0x1337);
    r.setInteger(2, 0xdead);
    // The VI00 check uses 7 for IADDI, inside its range, and 0x7331 otherwise.
    r.lower(op(0, signed5 ? 7 : 0x7331));
    r.lower("IOR VI01, VI00, VI00");
    EXPECT_TRUE(r.execute());
    r.print("  " + std::string(name) + " -> $0: " + r.integerRegister(1) + "\n\n");
}

}  // namespace

// Calls the forms in the console file's order. Each block prints its own title and ends with a
// blank line, so reordering breaks the line comparison.
void hardwareLowerInteger(HardwareRunner& r) {
    integerConstants(r);
    r.print("-- TEST BEGIN\n");
    integerThreeRegister(r, "iadd", "IADD");
    integerImmediate(r, "iaddi", "IADDI", true);
    integerImmediate(r, "iaddiu", "IADDIU", false);
    integerThreeRegister(r, "iand", "IAND");
    integerThreeRegister(r, "ior", "IOR");
    integerThreeRegister(r, "isub", "ISUB");
    integerImmediate(r, "isubiu", "ISUBIU", false);
    r.print("-- TEST END\n");
}

#ifndef VU_HARDWARE_PROGRAMS_ONLY
namespace {

TEST(HardwareLower, Integer) {
    REQUIRE_ORACLE_FILES();
    // VU0 with 4096 bytes of data memory, the unit the console file was taken on.
    HardwareRunner r(Unit::VU0, 4096);
    hardwareLowerInteger(r);
    expectMatches(r, "lower/integer.expected");
}

}  // namespace
#endif
namespace {

// ---- branch ----

}  // namespace

// Each run sends JALR to pair 6, the IADDI that sets resultReg to 1. A resultReg of 1 therefore
// means the jump landed there, and returnReg holds the link.
void hardwareLowerBranch(HardwareRunner& r) {
    r.print("-- TEST BEGIN\n");
    auto jalr = [&](const char* name, unsigned target, unsigned ret, unsigned result) {
        const auto vi = [](unsigned n) { return fmt("VI%ld", n); };
        r.reset();
        // Clears resultReg so only the jump target can set it.
        r.lower("IADDI " + vi(result) + ", VI00, 0");
        r.lower("IADDI " + vi(target) + ", VI00, 6");
        // Each branch call adds the branch pair and its delay-slot pair, which makes the IADDI
        // below pair 6.
        r.branch("NOP", "JALR " + vi(ret) + ", " + vi(target));
        r.branch("NOP", "B exit");
        r.lower("IADDI " + vi(result) + ", VI00, 1");  // pair 6
        r.label("exit");
        r.upper("NOP");
        EXPECT_TRUE(r.execute());
        r.print(std::string("  ") + name + " -> targetReg: " + r.integerRegister(target) +
                " returnReg: " + r.integerRegister(ret) + " resultReg: " + r.integerRegister(result) + "\n");
    };
    jalr("JALR /w diff regs", 1, 2, 3);
    // One register serves as both target and link, so the JALR reads and overwrites the same VI01.
    jalr("JALR /w same regs", 1, 1, 3);
    r.print("-- TEST END\n");
}

#ifndef VU_HARDWARE_PROGRAMS_ONLY
namespace {

TEST(HardwareLower, Branch) {
    REQUIRE_ORACLE_FILES();
    HardwareRunner r(Unit::VU0, 4096);
    hardwareLowerBranch(r);
    // The JALR reads its target through the one-pair backup of the IADDI in
    // the pair before it; the console reads the fresh value. With different
    // registers the model first jumps to the old target 0 and comes round to
    // the same result; with one register it jumps to the old value 4 (the
    // link of the first run), past the IADDI that sets resultReg.
    expectMatches(r, "lower/branch.expected", {{2, "0000", Difference::BranchBackup}});
}

}  // namespace
#endif
namespace {

// ---- random ----

}  // namespace

void hardwareLowerRandom(HardwareRunner& r) {
    // CVF_ZEROONE at 0x00 and CVF_GARBAGE at 0x10, the names the RNEXT block prints.
    r.setConstant(0x00, {0x3f800000, 0x3fffffff, 0x00000000, 0xffffffff});
    r.setConstant(0x10, {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210});
    const char* lane = "xyzw";
    r.print("-- TEST BEGIN\n");
    auto four = [&](const char* title) {
        EXPECT_TRUE(r.execute());
        r.print(std::string(title) + "\n");
        for (unsigned k = 1; k <= 4; ++k) r.print("  " + r.vectorRegister(k) + "\n");
    };
    r.reset();
    r.loadFloat(16, 0x10);
    // Seeds R from each lane of VF16 in turn and copies R into VF01 to VF04 after each seed.
    for (unsigned k = 0; k < 4; ++k) {
        r.lower(std::string("RINIT R, VF16") + lane[k]);
        r.lower(fmt("RGET.xyzw VF%ld, R", k + 1));
    }
    four("RINIT: ");
    r.reset();
    r.loadFloat(16, 0x10);
    // Starts R from VF00x, so the RXOR chain begins from the same seed each run.
    r.lower("RINIT R, VF00x");
    for (unsigned k = 0; k < 4; ++k) {
        r.lower(std::string("RXOR R, VF16") + lane[k]);
        r.lower(fmt("RGET.xyzw VF%ld, R", k + 1));
    }
    four("RXOR: ");
    r.print("RNEXT:\n");
    const char* fields[] = {"VU::FIELD_X", "VU::FIELD_Y", "VU::FIELD_Z", "VU::FIELD_W"};
    // Each lane of each constant seeds R once, followed by four RNEXT steps into VF01 to VF04.
    for (auto [name, offset] : {std::pair{"CVF_ZEROONE", 0x00u}, std::pair{"CVF_GARBAGE", 0x10u}}) {
        for (unsigned k = 0; k < 4; ++k) {
            r.print(std::string("  ") + name + "[" + fields[k] + "]: \n");
            r.reset();
            r.loadFloat(16, offset);
            r.lower(std::string("RINIT R, VF16") + lane[k]);
            for (unsigned n = 1; n <= 4; ++n) r.lower(fmt("RNEXT.xyzw VF%ld, R", n));
            EXPECT_TRUE(r.execute());
            for (unsigned n = 1; n <= 4; ++n) r.print(fmt("    %ld: ", n) + r.vectorRegister(n) + "\n");
        }
    }
    r.print("-- TEST END\n");
}

#ifndef VU_HARDWARE_PROGRAMS_ONLY
namespace {

TEST(HardwareLower, Random) {
    REQUIRE_ORACLE_FILES();
    HardwareRunner r(Unit::VU1, 16384);
    hardwareLowerRandom(r);
    expectMatches(r, "lower/random.expected");
}

}  // namespace
#endif
namespace {

// ---- FDIV delay ----

struct FdivForm {
    // Title printed before each block of this form.
    const char* name;
    std::string (*op)(unsigned vf);  // the operation on VFnn.w
};

// Each form reads its operand from VFnn.w, which fdivPrologue fills.
std::string divOf(unsigned vf) { return fmt("DIV Q, VF00w, VF%ldw", vf); }
std::string sqrtOf(unsigned vf) { return fmt("SQRT Q, VF%ldw", vf); }
std::string rsqrtOf(unsigned vf) { return fmt("RSQRT Q, VF00w, VF%ldw", vf); }

// Copies Q into every lane of VFnn, sampling Q at the pair where it runs.
std::string mulq(unsigned vf) { return fmt("MULq.xyzw VF%ld, VF00, Q", vf); }

void fdivPrologue(HardwareRunner& r, bool two) {
    r.reset();
    r.lower("DIV Q, VF00w, VF00w");  // Q = 1.0
    r.lower("WAITQ");
    r.immediate(4.0f);
    if (two) {
        r.immediate(16.0f, "MULi.w VF16, VF00, I");
        r.upper("MULi.w VF17, VF00, I");
    } else {
        r.upper("MULi.w VF16, VF00, I");
    }
}

// Runs the program, then prints VF01 up to VF[count].
void printVf(HardwareRunner& r, unsigned count) {
    EXPECT_TRUE(r.execute());
    for (unsigned i = 1; i <= count; ++i) r.print(fmt("  VF%02ld: ", i) + r.vectorRegister(i) + "\n");
}

void fdivDelay(HardwareRunner& r, const FdivForm& f) {
    const std::string n = f.name;
    r.print(n + " single waitq:\n");
    fdivPrologue(r, false);
    // The MULq in the FDIV's own pair and in the WAITQ pair sample Q around the wait, and VF03
    // shows Q after it.
    r.pair(mulq(1), f.op(16));
    r.pair(mulq(2), "WAITQ");
    r.upper(mulq(3));
    printVf(r, 3);

    r.print(n + " multiple waitq:\n");
    fdivPrologue(r, true);
    r.pair(mulq(1), f.op(16));
    r.pair(mulq(2), "WAITQ");
    r.upper(mulq(3));
    r.pair(mulq(4), f.op(17));
    r.pair(mulq(5), "WAITQ");
    r.upper(mulq(6));
    printVf(r, 6);

    r.print(n + " single delayed:\n");
    fdivPrologue(r, false);
    r.lower(f.op(16));
    // Fourteen MULq pairs after the FDIV record, pair by pair, when Q changes from 1.0.
    for (unsigned i = 1; i <= 14; ++i) r.upper(mulq(i));
    printVf(r, 14);

    r.print(n + " multiple delayed (1):\n");
    fdivPrologue(r, true);
    r.lower(f.op(16));
    // A second FDIV directly behind the first; the rows show when each result appears.
    r.lower(f.op(17));
    for (unsigned i = 1; i <= 14; ++i) r.upper(mulq(i));
    printVf(r, 14);

    r.print(n + " multiple delayed (2):\n");
    fdivPrologue(r, true);
    r.lower(f.op(16));
    // The same, with one pair between the two FDIVs.
    r.upper(mulq(1));
    r.lower(f.op(17));
    for (unsigned i = 2; i <= 14; ++i) r.upper(mulq(i));
    printVf(r, 14);

    for (unsigned stall = 0; stall < 3; ++stall) {
        r.print(n + fmt(" stalled (%ld):\n", stall));
        fdivPrologue(r, false);
        r.lower(f.op(16));
        // MADD writes VF30 and the CLIP reads it, so the CLIP waits on the FMAC result. Each extra
        // MULq into VF00 fills one of those cycles, and the rows show whether FDIV time passes
        // during the stall.
        r.upper("MADD.xyzw VF30, VF23, VF00");
        for (unsigned i = 0; i < stall; ++i) r.upper("MULq.xyzw VF00, VF00, Q");
        r.upper("CLIPw.xyz VF30, VF30");
        for (unsigned i = 1; i <= 14; ++i) r.upper(mulq(i));
        printVf(r, 14);
    }

    r.print(n + " stalled with branch:\n");
    fdivPrologue(r, false);
    r.label("again");
    r.lower(f.op(16));
    // The same stall, with the MADD sharing a pair with a branch on VI00 back to the FDIV.
    r.branch("MADD.xyzw VF30, VF23, VF00", "IBLTZ VI00, again");
    r.upper("CLIPw.xyz VF30, VF30");
    for (unsigned i = 1; i <= 14; ++i) r.upper(mulq(i));
    printVf(r, 14);
}

}  // namespace

// DIV, SQRT and RSQRT run in that order, matching the console file.
void hardwareLowerFdivDelay(HardwareRunner& r) {
    r.print("-- TEST BEGIN\n");
    for (const FdivForm& f : {FdivForm{"DIV", divOf}, FdivForm{"SQRT", sqrtOf}, FdivForm{"RSQRT", rsqrtOf}})
        fdivDelay(r, f);
    r.print("-- TEST END\n");
}

#ifndef VU_HARDWARE_PROGRAMS_ONLY
namespace {

TEST(HardwareLower, FdivDelay) {
    REQUIRE_ORACLE_FILES();
    HardwareRunner r(Unit::VU0, 4096);
    hardwareLowerFdivDelay(r);
    expectMatches(r, "lower/fdivdelay.expected");
}

}  // namespace
#endif
}  // namespace vutest
