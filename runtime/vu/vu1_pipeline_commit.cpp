// Landing of queued results once the clock reaches their ready cycle.

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "runtime/vu/vu1_interpreter.h"

namespace {

// Must equal the ring size the queue-entry code uses to index the same ring.
constexpr uint32_t kFlagRingSize = 8;
// Marks that no queue holds work, so the next commit waits indefinitely until a queue lowers it.
constexpr uint64_t kNothingPending = std::numeric_limits<uint64_t>::max();

// True when the 16 bytes at `address` lie inside a memory of `size` bytes.
bool quadwordFits(uint32_t address, uint32_t size)
{
    return uint64_t(address) + 16u <= uint64_t(size);
}

template <typename Slot, size_t N>
uint64_t earliestBusy(const Slot (&slots)[N], uint32_t count, uint64_t t)
{
    // An empty queue is skipped without scanning its slots.
    if (count == 0)
        return t;
    for (const Slot& slot : slots)
        if (slot.busy)
            t = std::min(t, slot.readyCycle);
    return t;
}

// Lands every busy slot whose ready cycle has come (`land` applies it), frees
// it and lowers `count`; an empty queue is skipped.
template <typename Slot, size_t N, typename Land>
void landDueSlots(Slot (&slots)[N], uint32_t& count, uint64_t now, Land land)
{
    if (count == 0)
        return;
    for (Slot& slot : slots) {
        if (!slot.busy || slot.readyCycle > now)
            continue;
        land(slot);
        // Resetting the slot clears `busy`, which frees it for the queue functions that take the
        // first non-busy slot.
        slot = {};
        --count;
    }
}

// Writes the lanes of `mask` whose last writer is still `writerId`.
void landLanes(float (&dst)[4], const uint64_t (&lastWriter)[4], uint64_t writerId, uint8_t mask,
               const float (&data)[4])
{
    // A lane is skipped when a later-queued write claimed it. For example, write A (id 5, latency
    // 4) and write B (id 6, latency 1) to the same lane: B lands first, and A is then dropped
    // because the lane's last writer is 6.
    for (int lane = 0; lane < 4; ++lane)
        if ((mask & (8u >> lane)) && lastWriter[lane] == writerId)
            dst[lane] = data[lane];
}

} // namespace

void VU1Interpreter::landFlagEntry(const FlagEntry& entry)
{
    if (entry.hasMac)
        state.mac = entry.mac;
    if (entry.hasStatus) {
        const uint32_t f = entry.status & 0xfu;
        // The low four bits are replaced and also ORed into the sticky copies at bits 6-9,
        // together with extraSticky. Bits 4-11 keep their old value. For example, status 0 and
        // entry status 0x3 give 0xc3.
        state.status = (state.status & 0xff0u) | ((entry.extraSticky | f) << 6) | f;
    }
    if (entry.isFsset)
        state.status = (state.status & 0x3fu) | (entry.status & 0xfc0u);
    if (entry.hasClip)
        state.clip = entry.clip;
}

void VU1Interpreter::retireDueFlagEntries()
{
    // Entries retire strictly from the head; the loop stops at the first entry that is not yet
    // due.
    while (flagCount > 0 && flagRing[flagHead].readyCycle <= cycle) {
        FlagEntry& entry = flagRing[flagHead];
        landFlagEntry(entry);
        entry.busy = false;
        flagHead = (flagHead + 1) % kFlagRingSize;
        --flagCount;
    }
}

void VU1Interpreter::commitReadyPipelines()
{
    const uint64_t now = cycle;
    // Every queueing function lowers nextCommitCycle, so nothing is due before it.
    if (now < nextCommitCycle)
        return;

    const bool fdivDue = fdivPending.busy && fdivPending.readyCycle <= now;
    // With relaxedTiming equal to 1, flag entries retire here only when a Q result is also
    // landing.
    if (relaxedTiming != 1 || fdivDue)
        retireDueFlagEntries();

    if (fdivDue) {
        state.q = std::bit_cast<float>(fdivPending.value);
        const uint32_t s = fdivPending.statusBits & 0x30u;
        // Q bits 4-5 are replaced, and their sticky copies at bits 10-11 are ORed in. For example,
        // s = 0x20 sets 0x20 and 0x800.
        state.status = (state.status & 0xfcfu) | (s << 6) | s;
        fdivPending = {};
    }

    // Slot 0, then slot 1: when both are due, slot 1's value stays in P.
    landDueSlots(efuPending, efuPendingCount, now,
                 [this](const PendingResult& slot) { state.p = std::bit_cast<float>(slot.value); });

    landDueSlots(storeQueue, storeCount, now, [this](const StoreSlot& slot) {
        // The current memory and size are checked at landing time, not at queueing time.
        if (dataMemory == nullptr || !quadwordFits(slot.address, dataSize))
            return;  // dropped without a report
        for (int lane = 0; lane < 4; ++lane)
            if (slot.mask & (8u >> lane))
                std::memcpy(dataMemory + slot.address + 4 * lane, &slot.data[lane], 4);
    });
    landDueSlots(vfWriteQueue, vfWriteCount, now, [this](const VfWriteSlot& slot) {
        landLanes(state.vf[slot.reg & 31], vfLastWriter[slot.reg & 31], slot.writerId, slot.mask, slot.data);
    });
    landDueSlots(viWriteQueue, viWriteCount, now, [this](const ViWriteSlot& slot) {
        if (viLastWriter[slot.reg & 15] == slot.writerId)
            state.vi[slot.reg & 15] = static_cast<int16_t>(static_cast<uint16_t>(slot.value));
    });
    landDueSlots(accWriteQueue, accWriteCount, now, [this](const AccWriteSlot& slot) {
        landLanes(state.acc, accLastWriter, slot.writerId, slot.mask, slot.data);
    });

    // Recomputes the earliest pending ready cycle over all queues. Flag entries count only outside
    // relaxed mode, matching how they were queued.
    uint64_t next = kNothingPending;
    if (flagCount > 0 && relaxedTiming != 1)
        next = std::min(next, flagRing[flagHead].readyCycle);
    if (fdivPending.busy)
        next = std::min(next, fdivPending.readyCycle);
    next = earliestBusy(efuPending, efuPendingCount, next);
    next = earliestBusy(storeQueue, storeCount, next);
    next = earliestBusy(vfWriteQueue, vfWriteCount, next);
    next = earliestBusy(viWriteQueue, viWriteCount, next);
    next = earliestBusy(accWriteQueue, accWriteCount, next);
    nextCommitCycle = next;
}
