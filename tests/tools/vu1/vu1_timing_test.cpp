// Timing key, lean snapshot, drain and stall resolution.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/gs/gs_frontend.h"
#include "tools/vu1/vu1_timing.h"
#include "velloc_test_support.h"

using namespace vellocTest;
using vutest::assembleLower;
using vutest::assembleUpper;
using vutest::kLowerNop;
using vutest::kUpperNop;

namespace {

// Puts the lower word in bytes 0–3 and the upper word in bytes 4–7, least significant byte first,
// then decodes the pair at address 0 of that buffer.
VU1Interpreter::DecodedInstructionPair decode(const VU1Interpreter& vu, uint32_t lower, uint32_t upper)
{
    std::vector<uint8_t> code(16, 0);
    for (int k = 0; k < 4; ++k) {
        code[k] = uint8_t(lower >> (8 * k));
        code[4 + k] = uint8_t(upper >> (8 * k));
    }
    return vu.decodeInstructionPair(code.data(), 0);
}

} // namespace

// Mask 0x8006 selects VI1, VI2 and VI15, and each adds four bytes, so the key grows by 12. Mask
// 0x0001 selects only VI0, so the key keeps its plain 156 bytes.
TEST(Timing, FreshInterpreterIsDrainedWithAPlainKey)
{
    const VU1Interpreter vu = baseInterpreter();
    EXPECT_TRUE(Vu1Native::timingDrained(vu));
    EXPECT_EQ(Vu1Native::drainCycles(vu), 0u);
    const LeanSnapshot snap = Vu1Native::leanSnapshot(vu);
    EXPECT_TRUE(snap.timing.empty());
    EXPECT_EQ(snap.qDue, 0);
    EXPECT_EQ(snap.pDue[0] + snap.pDue[1] + snap.efuBusy, 0);
    EXPECT_EQ(snap.viBackup, 255);
    const std::string key = Vu1Native::timingKey(vu, 0);
    // With nothing in flight, every byte before the last is zero. The last byte is the VI backup
    // index, which is 255 when no backup is valid.
    ASSERT_EQ(key.size(), 156u);
    EXPECT_EQ(key.substr(0, 155), std::string(155, '\0'));
    EXPECT_EQ(uint8_t(key[155]), 255);
    EXPECT_EQ(Vu1Native::timingKey(vu, 0x0001).size(), 156u);   // VI0 is never keyed
    EXPECT_EQ(Vu1Native::timingKey(vu, 0x8006).size(), 156u + 12);
}

TEST(Timing, RemainingCyclesInKeyAndSnapshot)
{
    VU1Interpreter vu = baseInterpreter();
    vu.cycle = 11;
    // The VF ready cycles sit at byte vf*4 + component, so VF5.z is byte 22.
    vu.vfReadyCycle[5][2] = 14;          // VF5.z written at 10 with latency 4
    vu.viReadyCycle[3] = 311;            // 300 cycles ahead: capped
    vu.accReadyCycle[1] = 12;
    vu.fdivPending.busy = true;
    vu.fdivPending.readyCycle = 11;      // due now
    vu.efuPending[1].busy = true;
    vu.efuPending[1].readyCycle = 20;
    vu.efuBusyUntil = 13;
    vu.viBackupValid = 1;
    vu.viBackupIndex = 7;
    // Each key byte holds a unit's ready cycle minus the current cycle of 11, capped at 255.
    std::string key = Vu1Native::timingKey(vu, 0);
    // 14 − 11 = 3 cycles left for VF5.z.
    EXPECT_EQ(uint8_t(key[5 * 4 + 2]), 3);
    // VI ready cycles start at byte 128; 311 − 11 = 300 exceeds one byte and is stored as 255.
    EXPECT_EQ(uint8_t(key[128 + 3]), 255);
    // ACC components start at byte 144; 12 − 11 = 1.
    EXPECT_EQ(uint8_t(key[144 + 1]), 1);
    EXPECT_EQ(uint8_t(key[148]), 1);     // FDIV due now
    // EFU slot 0 is idle, so its byte stays 0.
    EXPECT_EQ(uint8_t(key[149]), 0);
    // For the pending FDIV and EFU units the key stores remaining cycles plus one, so a result due
    // now differs from an idle unit. Slot 1 has 20 − 11 = 9 cycles left and is stored as 10, while
    // the snapshot below reports 9.
    EXPECT_EQ(uint8_t(key[150]), 10);
    // efuBusyUntil 13 − 11 = 2.
    EXPECT_EQ(uint8_t(key[151]), 2);
    EXPECT_EQ(uint8_t(key[155]), 7);
    const LeanSnapshot snap = Vu1Native::leanSnapshot(vu);
    // The snapshot lists only non-zero entries as (key offset, cycles): 22 for VF5.z, 0x83 = 128 +
    // 3 for VI3, 0x91 = 144 + 1 for ACC.x.
    const std::vector<std::pair<uint8_t, uint8_t>> timing = {{22, 3}, {0x83, 255}, {0x91, 1}};
    EXPECT_EQ(snap.timing, timing);
    EXPECT_EQ(snap.qDue, 0);
    EXPECT_TRUE(snap.qPending);
    EXPECT_EQ(snap.pDue[1], 9);
    EXPECT_TRUE(snap.pPending[1]);
    EXPECT_FALSE(snap.pPending[0]);
    EXPECT_EQ(snap.efuBusy, 2);
    EXPECT_EQ(snap.viBackup, 7);
    EXPECT_FALSE(Vu1Native::timingDrained(vu));

    // At cycle 14 VF5.z is ready, so its byte is 0 and it drops out of the snapshot list.
    vu.cycle = 14;
    key = Vu1Native::timingKey(vu, 0);
    EXPECT_EQ(uint8_t(key[5 * 4 + 2]), 0);
    for (const auto& [index, cycles] : Vu1Native::leanSnapshot(vu).timing)
        EXPECT_NE(index, 22);
}

TEST(Timing, KeyKeepsBranchStateAndLinkRegisters)
{
    VU1Interpreter a = baseInterpreter();
    a.state.branchTarget = 0x1230;
    VU1Interpreter b = a;
    b.state.branchTarget = 0x40;
    // The branch target is left out of the key while no branch is pending.
    EXPECT_EQ(Vu1Native::timingKey(a, 0), Vu1Native::timingKey(b, 0));   // no branch pending
    a.state.branchPending = b.state.branchPending = 1;
    a.state.branchDelay = b.state.branchDelay = 1;
    const std::string keyA = Vu1Native::timingKey(a, 0);
    // A pending branch adds five bytes (156 → 161). Bytes 152–155 then hold the pending flag, the
    // delay flag, and the target's low and high bytes (0x1230 gives 0x30 and 0x12).
    ASSERT_EQ(keyA.size(), 161u);
    EXPECT_EQ(uint8_t(keyA[152]), 1);
    EXPECT_EQ(uint8_t(keyA[153]), 1);
    EXPECT_EQ(uint8_t(keyA[154]), 0x30);
    EXPECT_EQ(uint8_t(keyA[155]), 0x12);
    EXPECT_NE(keyA, Vu1Native::timingKey(b, 0));

    VU1Interpreter c = baseInterpreter();
    VU1Interpreter d = c;
    d.state.vi[4] = -2;
    // Mask 0x0008 keys only VI3, so a change to VI4 does not show. Mask 0x0010 keys VI4 and
    // appends its value as four little-endian bytes: −2 gives fe ff ff ff.
    EXPECT_EQ(Vu1Native::timingKey(c, 0x0008), Vu1Native::timingKey(d, 0x0008));
    EXPECT_NE(Vu1Native::timingKey(c, 0x0010), Vu1Native::timingKey(d, 0x0010));
    const std::string keyD = Vu1Native::timingKey(d, 0x0010);
    EXPECT_EQ(keyD.substr(156), std::string("\xfe\xff\xff\xff", 4));

    VU1Interpreter e = baseInterpreter();
    e.state.eBitSeen = 1;
    e.state.stopAfterDelaySlot = 1;
    e.state.branchPending = 0;
    const LeanSnapshot snap = Vu1Native::leanSnapshot(e);
    // With both flags set and no branch pending, the snapshot flags read 6 (bits 1 and 2).
    EXPECT_EQ(snap.flags, 6);
    EXPECT_NE(Vu1Native::timingKey(e, 0), Vu1Native::timingKey(c, 0));
}

TEST(Timing, DrainedIgnoresFlagRingAndStores)
{
    VU1Interpreter vu = baseInterpreter();
    vu.flagRing[0].busy = true;
    vu.flagRing[0].readyCycle = 50;
    vu.flagCount = 1;
    vu.storeQueue[0].busy = true;
    vu.storeQueue[0].readyCycle = 50;
    vu.storeCount = 1;
    // Busy flag-ring and store-queue entries, even 50 cycles out, do not count as undrained. Any
    // EFU busy time does.
    EXPECT_TRUE(Vu1Native::timingDrained(vu));
    vu.efuBusyUntil = 1;
    EXPECT_FALSE(Vu1Native::timingDrained(vu));
}

TEST(Timing, ResolveStallOfReadySourcesChangesNothing)
{
    VU1Interpreter vu = baseInterpreter();
    vu.cycle = 5;
    const auto pair = decode(vu, kLowerNop, assembleUpper("ADD.xyzw VF01, VF02, VF03"));
    // VF02 and VF03 have ready cycle 0, which is not after cycle 5, so the stall is zero and the
    // cycle does not move.
    EXPECT_EQ(Vu1Native::resolveStall(vu, pair), 0u);
    EXPECT_EQ(vu.cycle, 5u);
}

TEST(Timing, DrainCountsCyclesAndLeavesArgumentAlone)
{
    VU1Interpreter vu = baseInterpreter();
    vu.vfReadyCycle[2][0] = 7;
    vu.efuBusyUntil = 3;
    // The drain count is the largest remaining time: VF2.x at 7 beats the EFU at 3. It is computed
    // without advancing the cycle.
    EXPECT_EQ(Vu1Native::drainCycles(vu), 7u);
    EXPECT_EQ(vu.cycle, 0u);
    vu.viReadyCycle[1] = 100000;
    // A ready time 100000 cycles out is capped at 4096.
    EXPECT_EQ(Vu1Native::drainCycles(vu), 4096u);
}

// Stall resolution ends in the same state and count as advancing one cycle at
// a time, over random sequences of delayed work.
TEST(Timing, ResolveStallMatchesSingleStepping)
{
    const char* lowers[] = {"DIV Q, VF01x, VF02y", "EEXP P, VF03x", "ESQRT P, VF04w", "WAITQ", "WAITP",
                            "LQ.xyzw VF05, 1(VI01)", "IADDIU VI02, VI02, 3", "MFP.x VF06, P", "SQ.xyzw VF05, 2(VI00)",
                            "ILW.x VI03, 0(VI00)", "NOP", "XGKICK VI00"};
    const char* uppers[] = {"ADD.xyzw VF01, VF01, VF05", "MUL.xy VF04, VF06, VF01", "MADDAx.xyzw ACC, VF02, VF03",
                            "MULq.x VF07, VF02, Q", "NOP", "ADDAw.w ACC, VF06, VF00", "FTOI4.xyzw VF08, VF05"};
    // A fixed seed makes every failing run and step reproducible from the printed numbers.
    std::mt19937 rng(7);
    GS gs;
    std::vector<uint8_t> data(16384, 0);
    // The packet at 0: a PACKED GIF tag with EOP, NLOOP 3 and one register,
    // so a transfer runs for eight cycles and holds the next XGKICK back.
    const uint64_t tag = 3u | (1u << 15) | (uint64_t(1) << 60);
    // The tag is copied in host byte order to data memory offset 0, which is where XGKICK VI00
    // reads.
    std::memcpy(data.data(), &tag, 8);
    uint64_t totalStall = 0;
    for (int run = 0; run < 200; ++run) {
        VU1Interpreter vu = baseInterpreter();
        vu.dataMemory = data.data();
        vu.dataSize = 16384;
        vu.gs = &gs;
        for (int k = 0; k < 4; ++k)
            vu.state.vf[1 + k][0] = float(k + 2);
        const int length = 1 + int(rng() % 12);
        for (int step = 0; step < length; ++step) {
            const auto pair = decode(vu, assembleLower(lowers[rng() % std::size(lowers)]),
                                     assembleUpper(uppers[rng() % std::size(uppers)]));
            // Both copies start from the same state: one resolves the stall in a single call, the
            // other advances cycle by cycle.
            VU1Interpreter fast = vu;
            VU1Interpreter slow = vu;
            const uint32_t stall = Vu1Native::resolveStall(fast, pair);
            uint32_t count = 0;
            // The reference loop advances one cycle, mirrors it into the state, commits pipelines
            // once their commit cycle is reached, and moves a running transfer on by one cycle. It
            // repeats until the pair's sources are ready.
            while (slow.calculatePairReadyCycle(pair) > slow.cycle) {
                slow.cycle += 1;
                slow.state.cycleMirror = slow.cycle;
                if (slow.cycle >= slow.nextCommitCycle)
                    slow.commitReadyPipelines();
                if (slow.xgkickActive == 1)
                    slow.progressXgkick(1);
                ++count;
            }
            ASSERT_EQ(stall, count) << run << " " << step;
            totalStall += stall;
            ASSERT_EQ(fast.cycle, slow.cycle);
            ASSERT_EQ(std::memcmp(&fast.state, &slow.state, sizeof fast.state), 0) << run << " " << step;
            // Mask 0xfffe keys every VI register except VI0.
            ASSERT_EQ(Vu1Native::timingKey(fast, 0xfffe), Vu1Native::timingKey(slow, 0xfffe));
            ASSERT_EQ(fast.nextCommitCycle, slow.nextCommitCycle);
            // The next step continues from the resolved copy after executing the pair, so delayed
            // work builds up across the sequence.
            vu = fast;
            vu.executePair(pair, data.data(), 16384, gs, nullptr, 16384);
        }
    }
    // Over 200 runs of up to 12 pairs, the total wait must exceed 200 cycles.
    EXPECT_GT(totalStall, 200u);   // the sequences do wait
}

// A second XGKICK waits for the running transfer; stall resolution credits
// every skipped cycle to it and ends when it has delivered.
TEST(Timing, XgkickWaitsForTheRunningTransfer)
{
    GS gs;
    std::vector<uint8_t> data(16384, 0);
    const uint64_t tag = 3u | (1u << 15) | (uint64_t(1) << 60);
    std::memcpy(data.data(), &tag, 8);
    VU1Interpreter vu = baseInterpreter();
    vu.dataMemory = data.data();
    vu.dataSize = 16384;
    vu.gs = &gs;
    const auto kick = decode(vu, assembleLower("XGKICK VI00"), kUpperNop);
    // The first kick starts an eight-cycle transfer and leaves it running.
    vu.executePair(kick, data.data(), 16384, gs, nullptr, 16384);
    ASSERT_EQ(vu.xgkickActive, 1);
    // Resolving the same kick again must wait out the running transfer.
    const uint32_t stall = Vu1Native::resolveStall(vu, kick);
    EXPECT_GT(stall, 0u);
    EXPECT_EQ(vu.xgkickActive, 0);
    // After the stall, the kick is ready at the current cycle.
    EXPECT_EQ(vu.calculatePairReadyCycle(kick), vu.cycle);
}
