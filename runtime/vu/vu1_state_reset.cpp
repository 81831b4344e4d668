// Construction and scheduler reset of the VU interpreter.

#include <bit>
#include <cstring>

#include "runtime/vu/vu1_interpreter.h"

namespace {
constexpr uint32_t kOneBits = 0x3f800000u;  // 1.0f

template <typename Slot, size_t N>
void clearSlots(Slot (&slots)[N])
{
    for (Slot& slot : slots)
        slot = {};
}
} // namespace

// Zeroes the transfer cursor, tag end, cycle credit and EOP state so that a later XGKICK starts
// from an empty packet; the staging buffer stays open, so resetScheduler closes it separately.
void VU1Interpreter::clearXgkickTransfer()
{
    xgkickStart = 0;
    xgkickPacketSize = 0;
    xgkickOffset = 0;
    xgkickTagEnd = 0;
    xgkickCredit = 0;
    xgkickStartCycle = 0;
    xgkickActive = 0;
    xgkickEop = 0;
}

// The register block comes up zeroed except VF0.w, Q and R, which all get the pattern of 1.0; R
// keeps that pattern as raw bits, the other two as floats.
VU1Interpreter::VU1Interpreter(Unit unitIn) : unit(unitIn)
{
    // Every other member is cleared by its initializer.
    state.vf[0][3] = std::bit_cast<float>(kOneBits);
    state.q = std::bit_cast<float>(kOneBits);
    state.r = kOneBits;
}

// Drops every in-flight effect (pending FDIV and EFU results, the XGKICK transfer, queued flags,
// queued stores and register writes, and the hazard tables) and leaves the register block in state
// as it is.
void VU1Interpreter::resetScheduler()
{
    fdivPending = {};
    clearSlots(efuPending);
    efuPendingCount = 0;
    efuBusyUntil = 0;

    clearXgkickTransfer();
    xgkickBuffer.close();  // the bytes stay; a copy no longer carries them

    clearSlots(flagRing);
    flagHead = 0;
    flagCount = 0;
    relaxedTiming = 0;

    clearSlots(storeQueue);
    clearSlots(vfWriteQueue);
    clearSlots(viWriteQueue);
    clearSlots(accWriteQueue);
    storeCount = 0;
    vfWriteCount = 0;
    viWriteCount = 0;
    accWriteCount = 0;
    std::memset(vfReadyCycle, 0, sizeof vfReadyCycle);
    std::memset(viReadyCycle, 0, sizeof viReadyCycle);
    std::memset(accReadyCycle, 0, sizeof accReadyCycle);
    std::memset(vfLastWriter, 0, sizeof vfLastWriter);
    std::memset(viLastWriter, 0, sizeof viLastWriter);
    std::memset(accLastWriter, 0, sizeof accLastWriter);
    writerSerial = 0;
    nextCommitCycle = 0;

    // The clip shadow restarts equal to the current clip register, since no clip judgement is
    // queued any more.
    clipShadow = state.clip;

    viBackupValue = 0;
    viBackupIndex = 0;
    viBackupValid = 0;
    reservedReported = 0;
    pendingDHalt = 0;
    pendingTHalt = 0;
}
