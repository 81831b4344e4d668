// Lower integer, move, load/store and branch instructions run as programs.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "runtime/vu/vu_float.h"
#include "vu_test_machine.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;

struct ViCase {
    const char* what;
    std::vector<const char*> lower;  // one pair each, then the exit
    std::vector<std::pair<unsigned, int32_t>> viIn;
    std::vector<std::pair<unsigned, int32_t>> viOut;
    uint32_t status = 0;  // the landed status flag before the program
};

// Each line becomes one lower-only pair, followed by the exit. ASSERT_TRUE in a void helper
// returns only from the helper, so the calling test keeps running after a failed execute.
void runLowerProgram(VuMachine& m, const std::vector<const char*>& lines) {
    VuProgram p;
    for (const char* line : lines) p.lower(line);
    p.exit();
    ASSERT_TRUE(m.execute(p));
}

// Worked values: 0x7fff + 1 is 0x8000, which reads back as -32768, and -1 - 0x7fff is also -32768.
// 0x12345 + 0 keeps only 0x2345. MTIR takes the low 16 bits 0xffff of VF05.y, which gives -1.
TEST(LowerOps, IntegerArithmeticWrapsAt16Bits) {
    const ViCase cases[] = {
        {"IADD", {"IADD VI03, VI01, VI02"}, {{1, 5}, {2, 7}}, {{3, 12}}},
        {"IADD id 0 changes nothing", {"IADD VI00, VI01, VI02"}, {{1, 5}, {2, 7}}, {{0, 0}, {1, 5}, {2, 7}}},
        {"ISUB", {"ISUB VI03, VI01, VI02"}, {{1, 5}, {2, 7}}, {{3, -2}}},
        {"IAND", {"IAND VI03, VI01, VI02"}, {{1, 0x0ff0}, {2, 0x00ff}}, {{3, 0x00f0}}},
        {"IOR", {"IOR VI03, VI01, VI02"}, {{1, 0x0f00}, {2, 0x00ff}}, {{3, 0x0fff}}},
        {"IADDI -16", {"IADDI VI03, VI01, -16"}, {{1, 20}}, {{3, 4}}},
        {"IADDIU wraps", {"IADDIU VI03, VI01, 1"}, {{1, 0x7fff}}, {{3, -32768}}},
        {"IADDIU max", {"IADDIU VI03, VI00, 0x7fff"}, {}, {{3, 0x7fff}}},
        {"IADDIU it 0", {"IADDIU VI00, VI01, 3"}, {{1, 4}}, {{0, 0}}},
        {"ISUBIU", {"ISUBIU VI03, VI01, 0x7fff"}, {{1, -1}}, {{3, -32768}}},
        {"slots carry 32 bits", {"IADD VI03, VI01, VI02"}, {{1, 0x12345}, {2, 0}}, {{3, 0x2345}}},
        {"MTIR low 16 bits", {"MTIR VI04, VF05y"}, {}, {{4, -1}}},
        {"BAL links the pair after the delay slot", {"BAL VI15, 0", "IADD VI00, VI00, VI00"}, {}, {{15, 2}}},
        // A flag test writes VI1 without arming the branch backup: the branch
        // sees the new 1, is taken and skips the IADDIU.
        {"flag test arms no branch backup",
         {"FSAND VI01, 1", "IBNE VI01, VI00, 2", "NOP", "IADDIU VI03, VI00, 1"}, {}, {{1, 1}, {3, 0}}, 0x001},
    };
    // Each case gets a fresh machine, so register and flag state never leak from one case into the
    // next.
    for (const ViCase& c : cases) {
        VuMachine m{Unit::VU1, 16384, 16384};
        // Only the y lane matters here; it feeds the MTIR case.
        m.setVfBits(5, 0, 0x1234ffff, 0, 0);
        for (auto [r, v] : c.viIn) m.vu.state.vi[r] = v;
        // Sets the status flag that the flag-test case reads: FSAND VI01 with mask 1 ANDs it into
        // VI01, giving 1.
        m.vu.state.status = c.status;
        runLowerProgram(m, c.lower);
        for (auto [r, v] : c.viOut) EXPECT_EQ(m.vu.state.vi[r], v) << c.what << " VI" << r;
    }
}

TEST(LowerOps, MovesCopyRawLanes) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.setVf(1, 1, 2, 3, 4);
    m.setVfBits(2, 0x7f800000, 0xffc00000, 1, 2);  // not clamped by moves
    m.vu.state.vi[6] = -3;
    runLowerProgram(m, {"MR32.xyzw VF01, VF01", "MOVE.xy VF03, VF02", "MFIR.zw VF04, VI06"});
    EXPECT_EQ(m.vf(1, 0), 2.0f);
    EXPECT_EQ(m.vf(1, 1), 3.0f);
    EXPECT_EQ(m.vf(1, 2), 4.0f);
    EXPECT_EQ(m.vf(1, 3), 1.0f);
    EXPECT_EQ(m.vfBits(3, 0), 0x7f800000u);
    EXPECT_EQ(m.vfBits(3, 1), 0xffc00000u);
    EXPECT_EQ(m.vfBits(3, 2), 0u);
    EXPECT_EQ(m.vfBits(4, 2), 0xfffffffdu);
    EXPECT_EQ(m.vfBits(4, 1), 0u);
}

TEST(LowerOps, LoadAndStoreAddressesWrap) {
    VuMachine m{Unit::VU1, 16384, 16384};
    // The three quadwords are seeded so each load can be identified by its low bits; 0xfff0 + k
    // makes ILW read negative 16-bit values.
    for (uint32_t k = 0; k < 4; ++k) {
        m.setDataWord(k * 4, 0x100 + k);            // quadword 0
        m.setDataWord(0x3ff0 + k * 4, 0x200 + k);   // last quadword
        m.setDataWord(0x50 + k * 4, 0xfff0 + k);    // quadword 5
    }
    m.vu.state.vi[1] = 0x3ff;
    m.vu.state.vi[2] = 5;
    runLowerProgram(m, {
        "LQ.xyzw VF03, 1(VI01)",     // 0x400 wraps to quadword 0
        "LQ.xw VF04, -1(VI00)",      // last quadword
        "ILW.y VI05, 0(VI02)",       // signed 16 bits at byte 4
        "ILW VI06, 0(VI02)",         // empty dest: byte 12
        "LQI.xyzw VF07, (VI02++)",   // quadword 5, then VI2 = 6
        "LQD.xyzw VF08, (--VI01)",   // VI1 = 0x3fe, quadword 0x3fe
        "LQI.xy VF09, (VI00++)",     // quadword 0; VI0 stays 0
        "LQD.zw VF09, (--VI00)",     // quadword 0 again
    });
    // VF09 takes x from the LQI and w from the LQD, and both read quadword 0.
    EXPECT_EQ(m.vfBits(9, 0), 0x100u);
    EXPECT_EQ(m.vfBits(9, 3), 0x103u);
    EXPECT_EQ(m.vu.state.vi[0], 0);
    EXPECT_EQ(m.vfBits(3, 0), 0x100u);
    EXPECT_EQ(m.vfBits(3, 3), 0x103u);
    EXPECT_EQ(m.vfBits(4, 0), 0x200u);
    EXPECT_EQ(m.vfBits(4, 1), 0u);
    EXPECT_EQ(m.vfBits(4, 3), 0x203u);
    // ILW.y reads byte 0x54, which holds 0xfff1, so the result is -15; the empty-dest ILW reads
    // byte 0x5c, which holds 0xfff3, so the result is -13.
    EXPECT_EQ(m.vu.state.vi[5], -15);
    EXPECT_EQ(m.vu.state.vi[6], -13);
    EXPECT_EQ(m.vfBits(7, 2), 0xfff2u);
    EXPECT_EQ(m.vu.state.vi[2], 6);
    EXPECT_EQ(m.vu.state.vi[1], 0x3fe);
    // Quadword 0x3fe was never written, so the LQD after the predecrement reads 0.
    EXPECT_EQ(m.vfBits(8, 0), 0u);
}

TEST(LowerOps, StoresLandOneCycleLaterWithTheirLaneMask) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.setVf(1, 1, 2, 3, 4);
    m.vu.state.vi[2] = -1;  // 0xffffffff: ISW stores 0x0000ffff
    m.vu.state.vi[3] = 7;
    m.setDataWord(0x20 + 4, 0xabcd);
    runLowerProgram(m, {
        "SQ.xz VF01, 2(VI00)",
        "ISW.xw VI02, 3(VI00)",
        "SQI.xyzw VF01, (VI03++)",
        "SQD.w VF01, (--VI03)",
    });
    // SQ.xz at quadword 2 writes x to 0x20 and z to 0x28 and skips y, so the 0xabcd preset at 0x24
    // survives.
    EXPECT_EQ(m.dataWord(0x20), vu::floatBits(1.0f));
    EXPECT_EQ(m.dataWord(0x24), 0xabcdu);
    EXPECT_EQ(m.dataWord(0x28), vu::floatBits(3.0f));
    // ISW.xw at quadword 3 writes the low 16 bits 0xffff to 0x30 and 0x3c and leaves 0x34
    // untouched.
    EXPECT_EQ(m.dataWord(0x30), 0xffffu);
    EXPECT_EQ(m.dataWord(0x34), 0u);
    EXPECT_EQ(m.dataWord(0x3c), 0xffffu);
    // SQI stores at quadword 7 and raises VI3 to 8; SQD then steps it back to 7 before storing w
    // at 0x7c.
    EXPECT_EQ(m.dataWord(0x70), vu::floatBits(1.0f));
    EXPECT_EQ(m.vu.state.vi[3], 7);
}

TEST(LowerOps, StoreLandsWithTheClockStepOfItsPair) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.setVf(1, 9, 9, 9, 9);
    VuProgram p;
    p.pair("NOP", "SQ.xyzw VF01, 0(VI00)");
    p.exit();
    m.load(p);
    EXPECT_FALSE(m.step());
    // After one step the queue is empty but memory already holds the value, so the store's commit
    // happened within that same step.
    EXPECT_EQ(m.vu.storeCount, 0u);  // committed by the clock step of its own pair
    EXPECT_EQ(m.dataWord(0), vu::floatBits(9.0f));
}

TEST(LowerOps, FullStoreQueueDropsTheStoreButSqiStillIncrements) {
    VuMachine m{Unit::VU1, 16384, 16384};
    // Every queue slot is marked busy and storeCount is set to 8, so the SQI finds no free slot.
    for (auto& slot : m.vu.storeQueue) {
        slot.readyCycle = 50;
        slot.busy = true;
        slot.address = 0x100;
        slot.mask = 8;
    }
    m.vu.storeCount = 8;
    m.vu.nextCommitCycle = 50;
    m.vu.state.vi[1] = 3;
    m.setVf(1, 9, 9, 9, 9);
    VuProgram p;
    p.lower("SQI.xyzw VF01, (VI01++)");
    p.exit();
    m.load(p);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.run());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VU1 reserved lower] cycle=0 pc=0x0 instruction=0xfffffffc\n");
    ASSERT_TRUE(m.drain());
    // The post-increment still takes effect: VI1 goes from 3 to 4 even though the store to
    // quadword 3 (byte 0x30) never lands.
    EXPECT_EQ(m.vu.state.vi[1], 4);
    EXPECT_EQ(m.dataWord(0x30), 0u);  // the store was lost
}

TEST(LowerOps, RelaxedTimingStoresAtOnce) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.vu.relaxedTiming = 1;
    m.setVf(1, 5, 6, 7, 8);
    VuProgram p;
    p.lower("SQ.yw VF01, 3(VI00)");
    p.exit();
    m.load(p);
    m.vu.cycle = 0;
    // Stop the clock before the store pair's commit could run: the store is
    // already in memory and never entered the queue.
    uint8_t bytes[8];
    std::memcpy(bytes, m.code.data(), 8);
    const auto pair = m.vu.decodeInstructionPair(bytes, 0);
    // Pushing the next commit out to the largest cycle stops any queued store from landing, so
    // data found in memory afterwards must have been written directly.
    m.vu.nextCommitCycle = ~0ull;
    m.vu.executePair(pair, m.data.data(), 16384, unusedGs(), nullptr, 16384);
    EXPECT_EQ(m.vu.storeCount, 0u);
    // SQ.yw at quadword 3 writes y to 0x34 and w to 0x3c and leaves x at 0x30 as 0.
    EXPECT_EQ(m.dataWord(0x30), 0u);
    EXPECT_EQ(m.dataWord(0x34), vu::floatBits(6.0f));
    EXPECT_EQ(m.dataWord(0x3c), vu::floatBits(8.0f));
}

// pc is the byte address of the branch pair, and target is the expected byte address; the target
// is checked only when the branch is taken.
struct BranchCase {
    const char* what;
    uint32_t pc;
    const char* lower;
    int32_t vi1, vi2;
    bool taken;
    uint32_t target;
};

// Each target is pc + 8 + offset * 8, wrapped to the 0x4000-byte code space. For example, B 0 at
// 0x3ff8 gives 0x4000, which wraps to 0. JR with 0x801 gives 0x4008, which wraps to 0x008. IBEQ
// sees 0x10005 as 5, and IBLTZ sees 0x8000 as negative.
TEST(LowerOps, BranchConditionsAndTargets) {
    const BranchCase cases[] = {
        {"B -1 to itself", 0x100, "B -1", 0, 0, true, 0x100},
        {"B -2 from 8", 0x008, "B -2", 0, 0, true, 0x000},
        {"B 0 at the end wraps", 0x3ff8, "B 0", 0, 0, true, 0x0000},
        {"JR pair index masked", 0x000, "JR VI01", 0x801, 0, true, 0x008},
        {"IBEQ low 16 bits", 0, "IBEQ VI01, VI02, 3", 0x10005, 5, true, 0x20},
        {"IBEQ differ", 0, "IBEQ VI01, VI02, 3", 4, 5, false, 0},
        {"IBNE", 0, "IBNE VI01, VI02, 3", 4, 5, true, 0x20},
        {"IBLTZ bit 15", 0, "IBLTZ VI01, 3", 0x8000, 0, true, 0x20},
        {"IBLTZ VI0 never", 0, "IBLTZ VI00, 3", 0, 0, false, 0},
        {"IBGEZ VI0 always", 0, "IBGEZ VI00, 3", 0, 0, true, 0x20},
        {"IBGEZ negative", 0, "IBGEZ VI01, 3", -1, 0, false, 0},
        {"IBGTZ one", 0, "IBGTZ VI01, 3", 1, 0, true, 0x20},
        {"IBGTZ VI0 never", 0, "IBGTZ VI00, 3", 0, 0, false, 0},
        {"IBLEZ VI0 always", 0, "IBLEZ VI00, 3", 0, 0, true, 0x20},
        {"IBLEZ positive", 0, "IBLEZ VI01, 3", 0x7fff, 0, false, 0},
    };
    for (const BranchCase& c : cases) {
        VuMachine m{Unit::VU1, 16384, 16384};
        m.vu.state.vi[1] = c.vi1;
        m.vu.state.vi[2] = c.vi2;
        m.vu.state.pc = c.pc;
        const uint32_t word = assembleLower(c.lower);
        // The lower word goes at pc and the upper NOP at pc + 4, which is the layout one pair
        // takes in code memory.
        std::memcpy(m.code.data() + c.pc, &word, 4);
        std::memcpy(m.code.data() + c.pc + 4, &kUpperNop, 4);
        m.step();
        EXPECT_EQ(m.vu.state.branchPending, c.taken ? 1 : 0) << c.what;
        if (c.taken) {
            EXPECT_EQ(m.vu.state.branchTarget, c.target) << c.what;
        }
    }
}

TEST(LowerOps, JalrJumpsThroughTheOldValueAndLinks) {
    VuMachine m{Unit::VU1, 16384, 16384};
    m.vu.state.vi[1] = 6;
    m.vu.state.pc = 0x10;
    const uint32_t word = assembleLower("JALR VI01, VI01");
    std::memcpy(m.code.data() + 0x10, &word, 4);
    std::memcpy(m.code.data() + 0x14, &kUpperNop, 4);
    m.step();
    // The target comes from the old VI1 (6 * 8 = 0x30), even though the same register receives the
    // link.
    EXPECT_EQ(m.vu.state.branchTarget, 0x30u);
    ASSERT_TRUE(m.drain());
    // The link is the pair index after the delay slot: (0x10 + 16) / 8 = 4.
    EXPECT_EQ(m.vu.state.vi[1], (0x10 + 16) / 8);
}

TEST(LowerOps, ReservedLowerWordsAreReported) {
    const uint32_t words[] = {0x86000000, 0x04000000, 0x80000033, 0x80000038, 0x800007ff, 0x80001dfd};
    for (uint32_t word : words) {
        VuMachine m{Unit::VU1, 16384, 16384};
        VuProgram p;
        p.raw(word, assembleUpper("ADD.x VF01, VF00, VF00"));
        p.exit();
        m.load(p);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(m.run());
        char expect[96];
        // Each reserved word must be reported exactly once to stderr, with cycle 0, pc 0 and the
        // raw word.
        std::snprintf(expect, sizeof expect, "[VU1 reserved lower] cycle=0 pc=0x0 instruction=0x%x\n", word);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expect);
        ASSERT_TRUE(m.drain());
        EXPECT_EQ(m.vu.state.mac, 0x0008u) << "the upper half still ran";
    }
}

}  // namespace
}  // namespace vutest
