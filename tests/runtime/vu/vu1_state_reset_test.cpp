// Construction, scheduler reset and copying of the interpreter.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_test_encoder.h"
#include "runtime/vu/vu_test_support.h"

namespace {

using Unit = VU1Interpreter::Unit;

// True when any slot in a fixed-size array of queue slots has its busy flag set; the bound N is
// deduced from the argument, so one template serves every queue whatever its length.
template <typename Slot, size_t N>
bool anyBusy(const Slot (&slots)[N])
{
    for (const Slot& s : slots)
        if (s.busy)
            return true;
    return false;
}

// A queue counts as drained only when every slot is idle and its matching count is zero, so a
// leftover count with no busy slot still fails; the divider has a single pending slot instead of
// an array.
bool queuesEmpty(const VU1Interpreter& vu)
{
    return !anyBusy(vu.flagRing) && !anyBusy(vu.storeQueue) && !anyBusy(vu.vfWriteQueue) &&
           !anyBusy(vu.viWriteQueue) && !anyBusy(vu.accWriteQueue) && !anyBusy(vu.efuPending) &&
           !vu.fdivPending.busy && vu.flagCount == 0 && vu.storeCount == 0 && vu.vfWriteCount == 0 &&
           vu.viWriteCount == 0 && vu.accWriteCount == 0 && vu.efuPendingCount == 0;
}

TEST(VuState, FreshInterpreter)
{
    // Both units are checked because construction takes the unit and must give the same clean
    // state for either.
    for (Unit unit : {Unit::VU0, Unit::VU1}) {
        const auto vu = std::make_unique<VU1Interpreter>(unit);
        EXPECT_EQ(vu->unit, unit);
        EXPECT_EQ(std::bit_cast<uint32_t>(vu->state.q), 0x3f800000u);
        EXPECT_EQ(vu->state.r, 0x3f800000u);
        EXPECT_EQ(std::bit_cast<uint32_t>(vu->state.p), 0u);
        EXPECT_EQ(std::bit_cast<uint32_t>(vu->state.i), 0u);
        // Only VF0.w starts at 1.0; every other lane of every VF register, VF0.xyz included, is
        // zero.
        for (int r = 0; r < 32; ++r)
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(std::bit_cast<uint32_t>(vu->state.vf[r][l]), (r == 0 && l == 3) ? 0x3f800000u : 0u);
        for (int r = 0; r < 16; ++r)
            EXPECT_EQ(vu->state.vi[r], 0);
        // OR-ing the fields compares all of them with zero at once; any nonzero field fails the
        // check, though the message cannot say which one.
        EXPECT_EQ(vu->state.pc | vu->state.mac | vu->state.clip | vu->state.status | vu->state.top | vu->state.itop, 0u);
        EXPECT_EQ(vu->cycle, 0u);
        EXPECT_EQ(vu->xgkickActive, 0);
        EXPECT_TRUE(queuesEmpty(*vu));
        // A fresh interpreter is attached to nothing: no data memory, GS, memory or packet sink,
        // so an XGKICK packet has no receiver until a caller wires one up.
        EXPECT_EQ(vu->dataMemory, nullptr);
        EXPECT_EQ(vu->gs, nullptr);
        EXPECT_EQ(vu->memory, nullptr);
        EXPECT_FALSE(vu->packetSink);
        EXPECT_TRUE(vu->auxBytes.empty());
        EXPECT_EQ(vu->relaxedTiming, 0);
    }
}

// An interpreter with results pending in every queue.
void fillQueues(vutest::AttachedVu& a)
{
    // The four pairs fill the pipelines at once: VI write, VF write, store, ACC write, divider,
    // clip flag and elementary-function result, all issued before any of them could commit.
    VU1Interpreter& vu = *a.vu;
    a.run(vutest::assembleLower("IADDIU VI03, VI00, 5"), vutest::assembleUpper("ADD.xyzw VF01, VF00, VF00"));
    a.run(vutest::assembleLower("SQ.xyzw VF00, 0(VI00)"), vutest::assembleUpper("ADDA.xyzw ACC, VF00, VF00"));
    a.run(vutest::assembleLower("DIV Q, VF00w, VF00w"), vutest::assembleUpper("CLIPw.xyz VF00, VF00"));
    a.run(vutest::assembleLower("ESIN P, VF00w"), vutest::kUpperNop);
    // A committed clip value that the reset below must copy into clipShadow.
    vu.state.clip = 0x123;
    ASSERT_FALSE(queuesEmpty(vu));
}

TEST(VuState, ResetDropsPendingResultsOnly)
{
    vutest::AttachedVu a;
    fillQueues(a);
    VU1Interpreter& vu = *a.vu;
    // These three flags are set by hand so the test can show the reset clears them as well.
    vu.reservedReported = 1;
    vu.pendingDHalt = 1;
    vu.viBackupValid = 1;
    // Registers, cycle and memory are captured after the pairs issued but before anything pending
    // committed, so any later change could only come from a queued result.
    const VU1State before = vu.state;
    const uint64_t cycle = vu.cycle;
    const std::vector<uint8_t> memoryBefore = a.data;

    vu.resetScheduler();
    EXPECT_TRUE(queuesEmpty(vu));
    // Reset drops the pending results without committing them and leaves the clock where it was.
    EXPECT_TRUE(vutest::sameRegisters(vu.state, before));
    EXPECT_EQ(vu.cycle, cycle);
    EXPECT_EQ(vu.nextCommitCycle, 0u);
    EXPECT_EQ(vu.writerSerial, 0u);
    EXPECT_EQ(vu.efuBusyUntil, 0u);
    // The shadow is rebuilt from the committed clip value 0x123 set above, not kept from the
    // queued CLIP result.
    EXPECT_EQ(vu.clipShadow, 0x123u);
    EXPECT_EQ(vu.reservedReported | vu.pendingDHalt | vu.viBackupValid, 0);
    for (int r = 0; r < 32; ++r)
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(vu.vfReadyCycle[r][l] | vu.vfLastWriter[r][l], 0u);
    for (int r = 0; r < 16; ++r)
        EXPECT_EQ(vu.viReadyCycle[r] | vu.viLastWriter[r], 0u);
    // Nothing that was queued lands later.
    a.advanceTo(vu.cycle + 100);
    // Even 100 cycles later the registers and memory still match the snapshot, so the dropped
    // results are gone, not just delayed.
    EXPECT_TRUE(vutest::sameRegisters(vu.state, before));
    EXPECT_EQ(a.data, memoryBefore);
}

TEST(VuState, ResetEndsATransferWithoutDelivery)
{
    vutest::AttachedVu a;
    int delivered = 0;
    a.vu->packetSink = [&](const uint8_t*, uint32_t) { ++delivered; };
    // A two-quadword packet: a PACKED tag with NLOOP 1, NREG 1, EOP.
    a.data[0] = 1;
    a.data[1] = 0x80;
    a.data[7] = 0x10;
    a.vu->startXgkick(0);
    // One cycle reads only the tag, so the transfer stays active, waiting for its data quadword.
    a.vu->progressXgkick(1);
    ASSERT_EQ(a.vu->xgkickActive, 1);
    a.vu->resetScheduler();
    EXPECT_EQ(a.vu->xgkickActive, 0);
    // All progress fields go back to zero, so no partly read packet survives the reset.
    EXPECT_EQ(a.vu->xgkickOffset | a.vu->xgkickCredit | a.vu->xgkickStart | a.vu->xgkickTagEnd, 0u);
    a.advanceTo(a.vu->cycle + 10);
    // Credit given after the reset finds no active transfer, so the sink is never called.
    a.vu->progressXgkick(10);
    EXPECT_EQ(delivered, 0);
}

TEST(VuState, ResetLetsTheNextClipShiftTheCommittedValue)
{
    vutest::AttachedVu a;
    a.vu->clipShadow = 0xabcdef;  // a stale shadow
    a.vu->state.clip = 0x1;
    a.vu->resetScheduler();
    // With the shadow reloaded from clip = 0x1, the new judgement 0x2 is shifted in below it: (0x1
    // << 6) | 0x2 = 0x42; the stale 0xabcdef would have produced a different value.
    a.vu->queueClip(0x2);
    EXPECT_EQ(a.vu->clipShadow, 0x42u);
}

TEST(VuState, CopyCommitsOnItsOwnClockAndSharesDataMemory)
{
    vutest::AttachedVu a;
    a.run(vutest::assembleLower("SQ.xyzw VF00, 0(VI00)"),
          vutest::assembleUpper("ADD.xyzw VF01, VF00, VF00"));  // VF1 = (0,0,0,2) after 4 cycles
    // The copy holds the same dataMemory pointer, so its stores land in the buffer the original
    // reads, while its registers and pending queues are its own.
    auto copy = std::make_unique<VU1Interpreter>(*a.vu);
    EXPECT_EQ(copy->dataMemory, a.vu->dataMemory);
    // Only the copy's clock advances; commitReadyPipelines applies whatever has become due at each
    // new cycle, one cycle at a time, until four cycles past the original's cycle.
    while (copy->cycle < a.vu->cycle + 4) {
        ++copy->cycle;
        copy->commitReadyPipelines();
    }
    // In the copy VF1.w = VF0.w + VF0.w = 1 + 1 = 2, while the original never committed its own
    // ADD.
    EXPECT_EQ(copy->state.vf[1][3], 2.0f);
    EXPECT_EQ(a.vu->state.vf[1][3], 0.0f);
    // The copy's store reached the shared memory: VF0.w = 1.0 at byte 12.
    float w = 0;
    // Lane w is the fourth float of the quadword stored at address 0, so it starts at byte 3 * 4 =
    // 12.
    std::memcpy(&w, a.data.data() + 12, 4);
    EXPECT_EQ(w, 1.0f);
}

TEST(VuState, CopyCarriesSinkAndTransferInFlight)
{
    vutest::AttachedVu a;
    std::vector<uint32_t> sizes;
    a.vu->packetSink = [&](const uint8_t*, uint32_t size) { sizes.push_back(size); };
    // PACKED, NLOOP 1, NREG 1, EOP: tag plus one quadword of data.
    a.data[0] = 1;
    a.data[1] = 0x80;
    a.data[7] = 0x10;
    for (int k = 16; k < 32; ++k)
        a.data[k] = uint8_t(k);
    a.vu->startXgkick(0);
    a.vu->progressXgkick(1);  // the tag
    // The copy is taken between the tag and the data quadword, so it inherits the buffered tag and
    // the packetSink lambda that appends to sizes.
    auto copy = std::make_unique<VU1Interpreter>(*a.vu);
    std::memset(a.data.data(), 0, 16);  // the tag is already in the copy's buffer
    // Two cycles of credit let the copy read the data quadword and finish the packet: 16 tag bytes
    // + 16 data bytes = 32.
    copy->progressXgkick(2);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], 32u);
    EXPECT_EQ(copy->xgkickBuffer[0], 1);
    // Bytes 16..31 were filled with their own index, so byte 20 of the buffer holds 20.
    EXPECT_EQ(copy->xgkickBuffer[20], 20);
}

TEST(VuState, CopiesCarryOnlyTheBytesOfAnOpenTransfer)
{
    vutest::AttachedVu a;
    // A fresh interpreter has nothing buffered, so its copy starts empty too.
    EXPECT_EQ(std::make_unique<VU1Interpreter>(*a.vu)->xgkickBuffer.extent(), 0u);
    // A delivered packet stays in the interpreter's buffer but not in copies.
    a.data[1] = 0x80;  // one-quadword packet with EOP
    a.data[0] = 0;
    a.vu->startXgkick(0);
    a.vu->progressXgkick(1);
    // NLOOP 0 with EOP makes the tag the whole packet, so one progress cycle delivers it and ends
    // the transfer.
    EXPECT_EQ(a.vu->xgkickActive, 0);
    EXPECT_EQ(a.vu->xgkickBuffer.extent(), 16u);
    EXPECT_EQ(a.vu->xgkickBuffer[1], 0x80);
    EXPECT_EQ(std::make_unique<VU1Interpreter>(*a.vu)->xgkickBuffer.extent(), 0u);
    // A transfer stopped by its holder (clearing xgkickActive) is still open:
    // its first quadword travels with a copy.
    a.data[1] = 0x00;
    a.data[0] = 4;  // NLOOP 4, no EOP
    a.vu->startXgkick(0);
    a.vu->progressXgkick(1);
    // Clearing the active flag stops progress but keeps the buffered tag, so the copy still
    // carries those 16 bytes.
    a.vu->xgkickActive = 0;
    const auto copy = std::make_unique<VU1Interpreter>(*a.vu);
    EXPECT_EQ(copy->xgkickBuffer.extent(), 16u);
    // Byte 0 of the copied buffer is the tag's NLOOP byte, 4.
    EXPECT_EQ(copy->xgkickBuffer[0], 4);
    // After a reset nothing travels.
    a.vu->resetScheduler();
    EXPECT_EQ(std::make_unique<VU1Interpreter>(*a.vu)->xgkickBuffer.extent(), 0u);
}

} // namespace
