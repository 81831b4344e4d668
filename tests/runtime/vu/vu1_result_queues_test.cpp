// Entry of delayed results into the queues and their landing at commit.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_test_encoder.h"
#include "runtime/vu/vu_test_support.h"

namespace {

using Unit = VU1Interpreter::Unit;

// Raw bit pattern of a float, for exact comparisons of clamped or filled values.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

class VuQueues : public testing::Test {
protected:
    // Starting at cycle 1000 makes every ready cycle read as 1000 plus the latency.
    VuQueues() { a.vu->cycle = 1000; }
    VU1Interpreter& vu() { return *a.vu; }
    void advance(uint64_t cycles) { a.advanceTo(vu().cycle + cycles); }
    // Runs one pair given as text.
    bool run(const char* upper, const char* lower, uint32_t flags = 0)
    {
        // flags are ORed into the upper word, so control bits can be added to a pair.
        return a.run(vutest::assembleLower(lower), vutest::assembleUpper(upper) | flags);
    }
    vutest::AttachedVu a;
};

// Writes to VF00, with no lanes, or to a register above 31 are ignored without taking a writer
// serial, a queue slot or a commit cycle.
TEST_F(VuQueues, VfWriteWithoutAValidRegisterOrLanesChangesNothing)
{
    const float v[4] = {1, 2, 3, 4};
    vu().queueVfWrite(0, 0xF, v, 4);
    vu().queueVfWrite(3, 0, v, 4);
    // There is no VF register above 31.
    vu().queueVfWrite(32, 0xF, v, 4);
    vu().queueVfWrite(255, 0xF, v, 4);
    EXPECT_EQ(vu().writerSerial, 0u);
    EXPECT_EQ(vu().vfWriteCount, 0u);
    EXPECT_EQ(vu().nextCommitCycle, 0u);
}

// Latency 4 from cycle 1000 makes the write due at 1004 and pulls nextCommitCycle down from its
// maximum. Only the masked lanes (index 0 is x, mask bit 8; index 3 is w, mask bit 1) record
// writer serial 1 and change when it lands; once the queue is empty nextCommitCycle returns to the
// maximum.
TEST_F(VuQueues, VfWriteLandsAtItsCycleInItsLanes)
{
    const float v[4] = {1, 2, 3, 4};
    vu().nextCommitCycle = std::numeric_limits<uint64_t>::max();
    vu().queueVfWrite(3, 0x9, v, 4);  // x and w
    EXPECT_EQ(vu().nextCommitCycle, 1004u);
    EXPECT_EQ(vu().vfLastWriter[3][0], 1u);
    EXPECT_EQ(vu().vfLastWriter[3][1], 0u);
    advance(3);
    EXPECT_EQ(vu().state.vf[3][0], 0.0f);
    advance(1);
    EXPECT_EQ(vu().state.vf[3][0], 1.0f);
    EXPECT_EQ(vu().state.vf[3][1], 0.0f);
    EXPECT_EQ(vu().state.vf[3][3], 4.0f);
    EXPECT_EQ(vu().vfWriteCount, 0u);
    EXPECT_EQ(vu().nextCommitCycle, std::numeric_limits<uint64_t>::max());
}

// The newer write (latency 2) lands at 1002; the older one, due at 1006, is no longer the lane's
// last writer, so it leaves the lane as it is.
TEST_F(VuQueues, NewestWriteToALaneWins)
{
    const float older[4] = {1, 1, 1, 1}, newer[4] = {2, 2, 2, 2};
    vu().queueVfWrite(4, 0x8, older, 6);
    vu().queueVfWrite(4, 0x8, newer, 2);
    advance(2);
    EXPECT_EQ(vu().state.vf[4][0], 2.0f);
    advance(4);  // the older one retires without writing
    EXPECT_EQ(vu().state.vf[4][0], 2.0f);
    EXPECT_EQ(vu().vfWriteCount, 0u);
}

// CLIP and FCSET in one pair: FCSET's value wins, at once in the shadow and four cycles later in
// the clip flag.
TEST_F(VuQueues, ClipAndFcsetInOnePair)
{
    run("CLIPw.xyz VF01, VF02", "FCSET 0x123456");
    EXPECT_EQ(vu().clipShadow, 0x123456u);
    advance(4);
    EXPECT_EQ(vu().state.clip, 0x123456u);
}

// queueClip shifts the shadow left by six bits within 24 bits and adds the low six bits of its
// argument: 0xfc0fff << 6 = 0x3f03ffc0, kept to 24 bits 0x03ffc0, | (0x7f & 0x3f) = 0x03ffff. The
// ring entry at flagHead carries the same value.
TEST_F(VuQueues, ClipShiftsTheShadow)
{
    vu().clipShadow = 0xfc0fff;
    vu().queueClip(0x7f);  // only six bits count
    EXPECT_EQ(vu().clipShadow, 0x03ffffu);
    EXPECT_EQ(vu().flagRing[vu().flagHead].clip, 0x03ffffu);
    EXPECT_TRUE(vu().flagRing[vu().flagHead].hasClip);
}

// The SUB's MAC lands, but the FSSET in the same pair keeps the low status bits at their earlier
// 0x00f and sets the sticky half to 0x3c0.
TEST_F(VuQueues, FssetOverridesTheStatusOfTheSamePair)
{
    // 1.0 + 1.0 is positive and non-zero: MAC and status are 0.
    vu().state.mac = 0xffff;
    vu().state.status = 0x00f;
    run("SUB.xyzw VF01, VF00, VF00", "FSSET 0x3c0");  // x,y,z: 0 - 0 = 0 (Z); w: 0
    advance(4);
    EXPECT_EQ(vu().state.mac, 0x000fu);               // the SUB's MAC lands
    EXPECT_EQ(vu().state.status & 0x3fu, 0x00fu);     // its Z does not
    EXPECT_EQ(vu().state.status & 0xfc0u, 0x3c0u);
}

// With eight entries in the ring, further flag writes get no entry and are reported, so stderr is
// captured. The count stays at 8 while the clip shadow still follows each write, and four cycles
// later the ring drains to 0 with clip and status at 0.
TEST_F(VuQueues, FlagRingFullDropsTheNewEntry)
{
    for (int k = 0; k < 8; ++k)
        vu().queueClip(uint32_t(k));
    const uint32_t shadow = vu().clipShadow;
    testing::internal::CaptureStderr();
    vu().queueClip(0x3f);
    vu().queueFsset(0xfc0);
    vu().queueFcset(0x1);
    EXPECT_EQ(vu().allocFlagEntry(), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vu().flagCount, 8u);
    // The clip shadow moved on; FCSET replaced it.
    EXPECT_NE(vu().clipShadow, shadow);
    EXPECT_EQ(vu().clipShadow, 0x1u);
    // The dropped FCSET still cancelled the clip entries of its cycle.
    advance(4);
    EXPECT_EQ(vu().state.clip, 0u);
    EXPECT_EQ(vu().state.status, 0u);
    EXPECT_EQ(vu().flagCount, 0u);
}

// A second queueQ replaces the pending result: it is due at 1003, -inf is clamped to 0xff7fffff,
// and of the status bits 0xD0 only 0x10 is kept. On landing, status gets 0x10 and its sticky copy
// 0x10 << 6 = 0x400, giving 0x410.
TEST_F(VuQueues, QResultIsReplacedAndClamped)
{
    vu().queueQ(2.0f, 7, 0);
    vu().queueQ(std::bit_cast<float>(0xff800000u), 3, 0x10 | 0xC0);  // -inf with stray bits
    EXPECT_EQ(vu().fdivPending.readyCycle, 1003u);
    EXPECT_EQ(vu().fdivPending.value, 0xff7fffffu);
    EXPECT_EQ(vu().fdivPending.statusBits, 0x10u);
    EXPECT_EQ(vu().nextCommitCycle, 0u);  // never later than pending results
    advance(3);
    EXPECT_EQ(bits(vu().state.q), 0xff7fffffu);
    EXPECT_EQ(vu().state.status, 0x410u);
    advance(10);
    EXPECT_EQ(bits(vu().state.q), 0xff7fffffu);  // the replaced result never lands
}

TEST_F(VuQueues, DivisionByZeroStatus)
{
    vu().state.status = 0x010;  // I set from an earlier result
    vu().queueQ(1.0f, 7, 0x20);
    advance(7);
    EXPECT_EQ(vu().state.status & 0x30u, 0x20u);
    EXPECT_EQ(vu().state.status & 0x800u, 0x800u);
}

// queueP flushes a denormal to +0. Latency 1 makes the EFU busy until 1000 and latency 12 until
// 1011. A third result with both slots taken is dropped and reported, leaving count and busy cycle
// unchanged. Latency 0 gives the current cycle.
TEST_F(VuQueues, EfuSlotsAndBusyCycle)
{
    vu().queueP(std::bit_cast<float>(0x00000001u), 1);  // denormal -> +0
    EXPECT_EQ(vu().efuBusyUntil, 1000u);
    EXPECT_EQ(vu().efuPending[0].value, 0u);
    vu().queueP(3.0f, 12);
    EXPECT_EQ(vu().efuBusyUntil, 1011u);
    EXPECT_TRUE(vu().efuPending[1].busy);
    testing::internal::CaptureStderr();
    vu().queueP(5.0f, 29);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vu().efuBusyUntil, 1011u);
    EXPECT_EQ(vu().efuPendingCount, 2u);
    advance(12);
    EXPECT_EQ(vu().state.p, 3.0f);
    vu().queueP(7.0f, 0);
    EXPECT_EQ(vu().efuBusyUntil, vu().cycle);
}

// When both slots land in the same cycle, P ends with slot one's value.
TEST_F(VuQueues, BothEfuSlotsDueTogetherLeaveSlotOne)
{
    vu().queueP(1.0f, 5);
    vu().queueP(2.0f, 5);
    advance(5);
    EXPECT_EQ(vu().state.p, 2.0f);
    EXPECT_EQ(vu().efuPendingCount, 0u);
}

// startXgkick does nothing on VU0, with no data memory, or with less than 16 bytes of it. The
// address is in quadwords and wraps by the memory size: 0x400 * 16 = 0x4000 wraps to 0, while
// 0x3ff gives 0x3ff0. A start sets credit 1 and records the current cycle.
TEST_F(VuQueues, StartXgkickPreconditions)
{
    auto vu0 = vutest::AttachedVu(Unit::VU0);
    vu0.vu->startXgkick(0);
    EXPECT_EQ(vu0.vu->xgkickActive, 0);
    vu().dataMemory = nullptr;
    vu().startXgkick(0);
    EXPECT_EQ(vu().xgkickActive, 0);
    vu().dataMemory = a.data.data();
    vu().dataSize = 15;
    vu().startXgkick(0);
    EXPECT_EQ(vu().xgkickActive, 0);
    vu().dataSize = 16384;
    vu().startXgkick(0x400);  // 0x4000 wraps to 0
    EXPECT_EQ(vu().xgkickActive, 1);
    EXPECT_EQ(vu().xgkickStart, 0u);
    EXPECT_EQ(vu().xgkickCredit, 1u);
    EXPECT_EQ(vu().xgkickStartCycle, 1000u);
    vu().startXgkick(0x3ff);
    EXPECT_EQ(vu().xgkickStart, 0x3ff0u);
}

// The SQ goes to byte 2 * 16 = 0x20 and writes only lanes x and z, so y and w keep the 0xAA fill.
TEST_F(VuQueues, StoresLandOneCycleLaterInTheirLanes)
{
    std::memset(a.data.data() + 0x20, 0xAA, 16);
    vu().state.vf[5][0] = 1.5f;
    vu().state.vf[5][2] = -2.0f;
    vu().queueVfWrite(9, 0xF, vu().state.vf[5], 20);  // keeps the commit clock busy
    run("NOP", "SQ.xz VF05, 2(VI00)");
    // Due one cycle after issue: the pair's own clock step lands it.
    EXPECT_EQ(vu().storeCount, 0u);
    float lane[4];
    std::memcpy(lane, a.data.data() + 0x20, 16);
    EXPECT_EQ(lane[0], 1.5f);
    EXPECT_EQ(bits(lane[1]), 0xAAAAAAAAu);
    EXPECT_EQ(lane[2], -2.0f);
    EXPECT_EQ(bits(lane[3]), 0xAAAAAAAAu);
}

// Both stores are due at 1001: the first has only 8 bytes left before the end of memory, the
// second has no memory. Both leave the queue with memory unchanged and no report.
TEST_F(VuQueues, StoresThatDoNotFitAreDroppedSilently)
{
    vu().storeQueue[0] = {1001, 16384 - 8, {1, 2, 3, 4}, 0xF, true};
    vu().storeQueue[1] = {1001, 0, {1, 2, 3, 4}, 0xF, true};
    vu().storeCount = 2;
    vu().nextCommitCycle = 1001;
    vu().dataSize = 16384;
    const auto before = a.data;
    vu().dataMemory = nullptr;  // the second has no memory to go to
    vutest::ReportCapture capture;
    advance(1);
    const auto r = capture.finish();
    EXPECT_EQ(vu().storeCount, 0u);
    EXPECT_EQ(a.data, before);
    EXPECT_TRUE(r.stderrText.empty());
    EXPECT_TRUE(r.logLines.empty());
}

// VI results are cut to 16 bits and sign extended: 0x12345 lands as 0x2345, 0xffff as -1 and
// 0x8000 as -32768. Each row sets up the slot by hand, with its serial also recorded as VI06's
// last writer, so it counts as the newest write.
TEST_F(VuQueues, ViResultsLandAsSixteenBits)
{
    struct Row {
        int32_t value;
        int32_t landed;
    };
    for (const Row r : {Row{0x12345, 0x2345}, Row{0xffff, -1}, Row{-32768, -32768}, Row{0x8000, -32768}}) {
        vu().viWriteQueue[0] = {vu().cycle + 1, ++vu().writerSerial, r.value, 6, true};
        vu().viLastWriter[6] = vu().writerSerial;
        vu().viWriteCount = 1;
        vu().nextCommitCycle = vu().cycle + 1;
        advance(1);
        EXPECT_EQ(vu().state.vi[6], r.landed) << r.value;
    }
}

TEST_F(VuQueues, StatusLandingKeepsIAndDAndAddsSticky)
{
    vu().state.status = 0x030;  // I and D
    VU1Interpreter::FlagEntry* e = vu().allocFlagEntry();
    ASSERT_NE(e, nullptr);
    e->issueCycle = vu().cycle;
    e->readyCycle = vu().cycle + 4;
    e->hasMac = true;
    e->hasStatus = true;
    e->mac = 0x1234;
    e->status = 0x5;          // Z and U
    e->extraSticky = 0x8;     // O reaches only the sticky half
    vu().nextCommitCycle = e->readyCycle;
    advance(4);
    EXPECT_EQ(vu().state.mac, 0x1234u);
    EXPECT_EQ(vu().state.status, 0x035u | ((0x5u | 0x8u) << 6));
}

// With nothing queued, commitReadyPipelines sets nextCommitCycle to its maximum.
TEST_F(VuQueues, NothingPendingMeansNoCommitCycle)
{
    vu().nextCommitCycle = 0;
    vu().commitReadyPipelines();
    EXPECT_EQ(vu().nextCommitCycle, std::numeric_limits<uint64_t>::max());
}

// In relaxed timing a flag entry does not pull nextCommitCycle. The clip due at 1004 lands only
// with the FDIV result at 1010: not yet at 1009, then at 1010.
TEST_F(VuQueues, RelaxedTimingRetiresFlagsWithTheFdivResult)
{
    vu().relaxedTiming = 1;
    vu().nextCommitCycle = std::numeric_limits<uint64_t>::max();
    vu().queueClip(0x11);
    EXPECT_EQ(vu().nextCommitCycle, std::numeric_limits<uint64_t>::max());  // flags do not pull
    vu().queueQ(1.0f, 10, 0);
    advance(9);
    EXPECT_EQ(vu().state.clip, 0u);  // due since cycle 1004, but waits for FDIV
    advance(1);
    EXPECT_EQ(vu().state.clip, 0x11u);
    EXPECT_EQ(vu().flagCount, 0u);
}

// In relaxed timing a full ring with nothing due still gives no entry. Once the entries are due at
// 1004, allocFlagEntry retires them first, leaving only the new entry, and clip holds the last
// value, 8.
TEST_F(VuQueues, RelaxedTimingFullRingRetiresDueEntries)
{
    vu().relaxedTiming = 1;
    for (int k = 0; k < 8; ++k)
        vu().queueClip(uint32_t(k + 1));
    EXPECT_EQ(vu().allocFlagEntry(), nullptr);  // nothing due yet
    vu().cycle += 4;
    VU1Interpreter::FlagEntry* e = vu().allocFlagEntry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(vu().flagCount, 1u);
    EXPECT_EQ(vu().state.clip & 0x3fu, 8u);  // the last clip landed
}

// In relaxed timing the SQ writes byte 16 (offset 1 quadword) at once and leaves nothing queued.
TEST_F(VuQueues, RelaxedTimingWritesStoresAtOnce)
{
    vu().relaxedTiming = 1;
    vu().state.vf[2][0] = 9.0f;
    run("NOP", "SQ.x VF02, 1(VI00)");
    float x = 0;
    std::memcpy(&x, a.data.data() + 16, 4);
    EXPECT_EQ(x, 9.0f);
    EXPECT_EQ(vu().storeCount, 0u);
}

} // namespace
