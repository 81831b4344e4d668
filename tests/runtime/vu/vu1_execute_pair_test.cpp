// The pair frame: delayed register results, the I-bit and hazard paths,
// constants, program counter and branch delay slot, E/D/T bits, reports of
// full queues.

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/vu/vu_float.h"
#include "vu_test_machine.h"
#include "vu_test_support.h"

namespace vutest {
namespace {

using Unit = VU1Interpreter::Unit;

struct Frame : ::testing::Test {
    VuMachine m{Unit::VU1, 16384, 16384};

    // Executes one pair exactly as given at the current pc, without stalls.
    bool exec(uint32_t upper, uint32_t lower) {
        uint8_t bytes[8];
        std::memcpy(bytes, &lower, 4);
        std::memcpy(bytes + 4, &upper, 4);
        const auto pair = m.vu.decodeInstructionPair(bytes, 0);
        return m.vu.executePair(pair, m.data.data(), uint32_t(m.data.size()), unusedGs(), nullptr,
                                uint32_t(m.code.size()));
    }
    bool nop() { return exec(kUpperNop, kLowerNop); }
};

TEST_F(Frame, UpperResultLandsAfterItsLatency) {
    m.setVf(1, 1, 2, 3, 4);
    m.setVf(2, 10, 20, 30, 40);
    exec(U("ADD.xyzw VF05, VF01, VF02"), kLowerNop);  // issues at cycle 0
    for (int pair = 1; pair < 4; ++pair) {
        EXPECT_EQ(m.vf(5, 0), 0.0f) << "pair " << pair;
        nop();
    }
    EXPECT_EQ(m.vu.cycle, 4u);
    EXPECT_EQ(m.vf(5, 0), 11.0f);
    EXPECT_EQ(m.vf(5, 3), 44.0f);
}

TEST_F(Frame, LowerReadsHazardRegisterAsBeforeThePair) {
    m.setVf(5, 7, 7, 7, 7);
    m.setVf(1, 1, 1, 1, 1);
    exec(U("ADD.xyzw VF05, VF01, VF01"), L("MOVE.xyzw VF06, VF05"));  // path B
    ASSERT_TRUE(m.drain());
    EXPECT_EQ(m.vf(6, 0), 7.0f);
    EXPECT_EQ(m.vf(5, 0), 2.0f);
}

TEST_F(Frame, BothHalvesWritingOneRegisterKeepOnlyTheUpperResult) {
    m.setVf(5, 7, 7, 7, 7);
    m.setVf(1, 1, 1, 1, 1);
    m.setVf(3, 9, 9, 9, 9);
    exec(U("ADD.x VF05, VF01, VF01"), L("MOVE.y VF05, VF03"));
    ASSERT_TRUE(m.drain());
    EXPECT_EQ(m.vf(5, 0), 2.0f);
    EXPECT_EQ(m.vf(5, 1), 7.0f);  // the lower lane is discarded
}

TEST_F(Frame, IBitPairLoadsClampedImmediateAfterTheUpperStep) {
    m.vu.state.i = 2.0f;
    m.setVf(1, 1, 1, 1, 1);
    // The lower word would be IADDIU VI1, VI0, 5 as an instruction; it is data here.
    exec(U("ADDi.xyzw VF04, VF01, I") | kIBit, L("IADDIU VI01, VI00, 5"));
    EXPECT_EQ(vu::floatBits(m.vu.state.i), L("IADDIU VI01, VI00, 5"));
    ASSERT_TRUE(m.drain());
    EXPECT_EQ(m.vf(4, 0), 3.0f);  // the I from before the pair
    EXPECT_EQ(m.vu.state.vi[1], 0);
    const struct { uint32_t word, stored; } clamps[] = {
        {0x7f800000, 0x7f7fffff}, {0x00000001, 0}, {0xffc00000, 0xff7fffff}, {0x3f800000, 0x3f800000}};
    for (const auto& c : clamps) {
        exec(kUpperNop | kIBit, c.word);
        EXPECT_EQ(vu::floatBits(m.vu.state.i), c.stored) << std::hex << c.word;
    }
}

TEST_F(Frame, NoLowerInstructionWordsDoNothing) {
    for (uint32_t word : {kLowerNop, 0u}) {
        exec(kUpperNop, word);
        EXPECT_EQ(m.vu.reservedReported, 0) << std::hex << word;
    }
    EXPECT_EQ(m.vu.state.pc, 16u);
    EXPECT_TRUE(m.idle());
}

TEST_F(Frame, ConstantsAreRestoredAndSeenByTheLowerHalf) {
    m.setVf(1, 5, 5, 5, 5);
    // Upper writes VF0; lower copies VF0 in the same pair; VI0 is written.
    exec(U("SUB.xyzw VF00, VF01, VF01"), L("MOVE.xyzw VF06, VF00"));
    exec(kUpperNop, L("IADDIU VI00, VI00, 77"));
    ASSERT_TRUE(m.drain());
    for (unsigned l = 0; l < 4; ++l) {
        EXPECT_EQ(m.vf(0, l), l == 3 ? 1.0f : 0.0f);
        EXPECT_EQ(m.vf(6, l), l == 3 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(m.vu.state.vi[0], 0);
    // The flags of the discarded VF0 result still land: zero in every lane.
    EXPECT_EQ(m.vu.state.mac, 0x000fu);
    EXPECT_EQ(m.vu.state.status, 0x041u);
}

TEST_F(Frame, ProgramCounterWrapsAtTheCodeSize) {
    m.vu.state.pc = 16384 - 8;
    nop();
    EXPECT_EQ(m.vu.state.pc, 0u);
}

TEST_F(Frame, TakenBranchRunsItsDelaySlotFirst) {
    m.vu.state.pc = 0x100;
    exec(kUpperNop, L("B 10"));  // target 0x108 + 80
    EXPECT_EQ(m.vu.state.pc, 0x108u);
    exec(kUpperNop, L("IADDIU VI01, VI00, 1"));  // delay slot
    EXPECT_EQ(m.vu.state.pc, 0x158u);
    EXPECT_EQ(m.vu.state.branchPending, 0);
}

TEST_F(Frame, BranchInTheDelaySlotReplacesTheFirst) {
    m.vu.state.pc = 0x100;
    exec(kUpperNop, L("B 10"));
    exec(kUpperNop, L("B 20"));  // delay slot of the first, at 0x108
    EXPECT_EQ(m.vu.state.pc, 0x110u);  // the first target is never reached
    nop();
    EXPECT_EQ(m.vu.state.pc, 0x108u + 8 + 160);
}

TEST_F(Frame, EBitEndsAfterTheNextPair) {
    EXPECT_FALSE(exec(kUpperNop | kEBit, kLowerNop));
    EXPECT_TRUE(nop());
}

TEST_F(Frame, DAndTHalts) {
    struct Case {
        const char* what;
        uint8_t dEnabled, tEnabled;
        uint32_t upperBits, lower;
        bool endsAtOnce, endsAfterNext;
        uint8_t dHalt, tHalt;
    } cases[] = {
        {"D on a plain pair", 1, 0, kDBit, kLowerNop, true, false, 1, 0},
        {"T on a plain pair", 0, 1, kTBit, kLowerNop, true, false, 0, 1},
        {"D disabled", 0, 1, kDBit, kLowerNop, false, false, 0, 0},
        {"D with E: the halt wins", 1, 0, kDBit | kEBit, kLowerNop, true, false, 1, 0},
        {"D on a branch pair", 1, 0, kDBit, L("B 4"), false, true, 1, 0},
        {"T on a branch pair", 0, 1, kTBit, L("B 4"), false, true, 0, 1},
        {"D enable bit 0 only", 2, 0, kDBit, kLowerNop, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        VuMachine fresh{Unit::VU1, 16384, 16384};
        m.vu = fresh.vu;
        m.vu.dataMemory = m.data.data();
        m.vu.state.dBitEnabled = c.dEnabled;
        m.vu.state.tBitEnabled = c.tEnabled;
        EXPECT_EQ(exec(kUpperNop | c.upperBits, c.lower), c.endsAtOnce) << c.what;
        if (!c.endsAtOnce) {
            EXPECT_EQ(nop(), c.endsAfterNext) << c.what;
        }
        EXPECT_EQ(m.vu.state.dHalt, c.dHalt) << c.what;
        EXPECT_EQ(m.vu.state.tHalt, c.tHalt) << c.what;
    }
}

TEST_F(Frame, BranchSeesTheValueBeforeThePreviousIntegerOperation) {
    // VI3 has landed as 0 when the branch issues; only the old 5 takes it.
    m.vu.state.vi[3] = 5;
    exec(kUpperNop, L("IADDI VI03, VI00, 0"));       // VI3 := 0
    exec(kUpperNop, L("IBNE VI03, VI00, 10"));       // reads VI3 as 5 (backup): taken
    EXPECT_EQ(m.vu.state.branchPending, 1);
    ASSERT_TRUE(m.drain());
    EXPECT_EQ(m.vu.state.vi[3], 0);
    // Two pairs later the backup is gone: the branch reads the new 1.
    m.vu.state.branchPending = 0;
    exec(kUpperNop, L("IADDI VI03, VI00, 1"));
    nop();
    nop();
    exec(kUpperNop, L("IBNE VI03, VI00, 10"));
    EXPECT_EQ(m.vu.state.branchPending, 1);
}

TEST_F(Frame, AccumulatorLandsAfterOneCycle) {
    m.setVf(1, 2, 3, 4, 5);
    exec(U("MULA.xyzw ACC, VF01, VF01"), kLowerNop);
    EXPECT_EQ(m.vu.state.acc[0], 4.0f);  // visible to the very next pair
    EXPECT_EQ(m.vu.accReadyCycle[0], 1u);
}

TEST_F(Frame, ViResultLandsSignExtendedAfterItsLatency) {
    exec(kUpperNop, L("IADDIU VI04, VI00, 0x7fff"));
    exec(kUpperNop, L("IADDIU VI05, VI04, 1"));  // reads committed VI4 = 0x7fff
    ASSERT_TRUE(m.drain());
    EXPECT_EQ(m.vu.state.vi[4], 0x7fff);
    EXPECT_EQ(m.vu.state.vi[5], -32768);
}

// Every queue of the frame, filled with entries that are not yet due: the
// next result is reported with its code and dropped.
TEST_F(Frame, FullQueuesAreReportedAndTheResultDropped) {
    constexpr uint64_t kFar = 1000;
    struct Case {
        const char* what;
        uint32_t upper, lower;
        void (*fill)(VU1Interpreter&);
        const char* line;
    } cases[] = {
        {"VI", kUpperNop, L("IADDIU VI01, VI00, 1"),
         [](VU1Interpreter& vu) {
             for (auto& e : vu.viWriteQueue) e = {kFar, 0, 0, 2, true};
             vu.viWriteCount = 8;
         },
         "[VU1 reserved lower] cycle=0 pc=0x0 instruction=0xfffffff6\n"},
        {"ACC", U("MULA.xyzw ACC, VF00, VF00"), kLowerNop,
         [](VU1Interpreter& vu) {
             for (auto& e : vu.accWriteQueue) { e.readyCycle = kFar; e.busy = true; }
             vu.accWriteCount = 8;
         },
         "[VU1 reserved upper] cycle=0 pc=0x0 instruction=0xfffffff5\n"},
        {"store", kUpperNop, L("SQ.xyzw VF00, 0(VI00)"),
         [](VU1Interpreter& vu) {
             for (auto& e : vu.storeQueue) { e.readyCycle = kFar; e.busy = true; }
             vu.storeCount = 8;
         },
         "[VU1 reserved lower] cycle=0 pc=0x0 instruction=0xfffffffc\n"},
        {"VF", kUpperNop, L("MOVE.xyzw VF03, VF00"),
         [](VU1Interpreter& vu) {
             for (auto& e : vu.vfWriteQueue) { e.readyCycle = kFar; e.busy = true; e.reg = 9; e.mask = 8; }
             vu.vfWriteCount = 16;
         },
         "[VU1 reserved lower] cycle=0 pc=0x0 instruction=0xfffffff7\n"},
        {"flag ring", U("ADD.xyzw VF01, VF00, VF00"), kLowerNop,
         [](VU1Interpreter& vu) {
             for (auto& e : vu.flagRing) { e.readyCycle = kFar; e.busy = true; }
             vu.flagCount = 8;
         },
         "[VU1 reserved upper] cycle=0 pc=0x0 instruction=0xffffffff\n"},
    };
    for (const Case& c : cases) {
        VuMachine fresh{Unit::VU1, 16384, 16384};
        c.fill(fresh.vu);
        fresh.vu.nextCommitCycle = kFar;
        m.vu = fresh.vu;
        m.vu.dataMemory = m.data.data();
        ReportCapture capture;
        exec(c.upper, c.lower);
        const ReportCapture::Result reports = capture.finish();
        EXPECT_EQ(reports.stderrText, c.line) << c.what;
        EXPECT_EQ(reports.logLines, std::vector<std::string>{c.line}) << c.what;
        EXPECT_EQ(m.vu.reservedReported, 1) << c.what;
    }
    // The dropped results never land.
    m.vu.cycle = kFar + 10;
    m.vu.commitReadyPipelines();
    EXPECT_EQ(m.vf(1, 0), 0.0f);
}

}  // namespace
}  // namespace vutest
