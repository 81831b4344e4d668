// Entry of delayed results into the interpreter's fixed queues.

#include <algorithm>
#include <bit>

#include "runtime/vu/vu1_interpreter.h"
#include "runtime/vu/vu_float.h"

namespace {

// Must equal the ring size the commit code uses.
constexpr uint32_t kFlagRingSize = 8;
// Every flag entry lands this many cycles after it is queued.
constexpr uint64_t kFlagLatency = 4;

void pull(uint64_t& nextCommitCycle, uint64_t readyCycle)
{
    nextCommitCycle = std::min(nextCommitCycle, readyCycle);
}

} // namespace

void VU1Interpreter::queueVfWrite(uint8_t reg, uint8_t mask, const float* values, uint32_t latency)
{
    // Writes to VF0, register numbers above 31 and empty masks are ignored.
    mask &= 0xf;
    if (reg == 0 || reg > 31 || mask == 0)
        return;
    VfWriteSlot* slot = std::find_if(std::begin(vfWriteQueue), std::end(vfWriteQueue),
                                     [](const VfWriteSlot& s) { return !s.busy; });
    // When the queue is full the write is lost and reported.
    if (slot == std::end(vfWriteQueue)) {
        reportReservedInstruction(false, static_cast<uint32_t>(kVfQueueFull));
        return;
    }
    slot->busy = true;
    ++vfWriteCount;
    slot->readyCycle = cycle + latency;
    pull(nextCommitCycle, slot->readyCycle);
    slot->writerId = ++writerSerial;
    slot->reg = reg;
    slot->mask = mask;
    std::copy(values, values + 4, slot->data);
    // Each written lane records this write's serial, so any earlier write to that lane that lands
    // later is dropped.
    for (int lane = 0; lane < 4; ++lane)
        if (mask & (8u >> lane))
            vfLastWriter[reg][lane] = slot->writerId;
}

VU1Interpreter::FlagEntry* VU1Interpreter::allocFlagEntry()
{
    // In strict timing a full ring fails at once. In relaxed mode it first retires the due entries
    // and fails only if the ring stays full.
    if (flagCount >= kFlagRingSize) {
        if (relaxedTiming != 1)
            return nullptr;
        retireDueFlagEntries();
        if (flagCount >= kFlagRingSize)
            return nullptr;
    }
    // The new entry goes at the tail, flagCount places after the head, wrapping modulo 8.
    FlagEntry& entry = flagRing[(flagHead + flagCount) % kFlagRingSize];
    entry.mac = 0;
    entry.status = 0;
    entry.extraSticky = 0;
    entry.clip = 0;
    entry.hasMac = false;
    entry.hasStatus = false;
    entry.isFsset = false;
    entry.hasClip = false;
    entry.busy = true;
    ++flagCount;
    return &entry;
}

VU1Interpreter::FlagEntry* VU1Interpreter::appendFlagEntry(bool upperSide, int32_t code)
{
    FlagEntry* entry = allocFlagEntry();
    if (entry == nullptr) {
        reportReservedInstruction(upperSide, static_cast<uint32_t>(code));
        return nullptr;
    }
    entry->issueCycle = cycle;
    entry->readyCycle = cycle + kFlagLatency;
    // In relaxed mode flag entries leave nextCommitCycle alone; they retire through allocFlagEntry
    // or when Q lands.
    if (relaxedTiming != 1)
        pull(nextCommitCycle, entry->readyCycle);
    return entry;
}

void VU1Interpreter::queueClip(uint32_t judgement)
{
    // Shifts in six judgement bits and keeps 24, which is four judgements. For example, shadow
    // 0x000001 and judgement 0x02 give 0x000042.
    clipShadow = ((clipShadow << 6) | (judgement & 0x3fu)) & 0xffffffu;
    if (FlagEntry* entry = appendFlagEntry(true, kFlagRingFullClip)) {
        entry->hasClip = true;
        entry->clip = clipShadow;
    }
}

void VU1Interpreter::queueFcset(uint32_t value)
{
    value &= 0xffffffu;
    clipShadow = value;
    // Cancels the clip of entries queued in this same cycle, so the FCSET value wins over them.
    for (uint32_t k = 0; k < flagCount; ++k) {
        FlagEntry& entry = flagRing[(flagHead + k) % kFlagRingSize];
        if (entry.issueCycle == cycle)
            entry.hasClip = false;
    }
    if (FlagEntry* entry = appendFlagEntry(false, kFlagRingFullFcset)) {
        entry->hasClip = true;
        entry->clip = value;
    }
}

void VU1Interpreter::queueFsset(uint16_t value)
{
    // Cancels the status of entries queued in this same cycle; bits 0-5 are still kept at landing.
    for (uint32_t k = 0; k < flagCount; ++k) {
        FlagEntry& entry = flagRing[(flagHead + k) % kFlagRingSize];
        if (entry.issueCycle == cycle)
            entry.hasStatus = false;
    }
    if (FlagEntry* entry = appendFlagEntry(false, kFlagRingFullFsset)) {
        entry->isFsset = true;
        entry->status = value & 0xfc0u;
    }
}

void VU1Interpreter::queueQ(float value, uint32_t latency, uint32_t statusBits)
{
    // Only one Q result is pending at a time; a new one replaces the previous value and ready
    // cycle.
    fdivPending.busy = true;
    fdivPending.readyCycle = cycle + latency;
    pull(nextCommitCycle, fdivPending.readyCycle);
    fdivPending.value = std::bit_cast<uint32_t>(vu::clamp(value));
    fdivPending.statusBits = statusBits & 0x30u;
}

void VU1Interpreter::queueP(float value, uint32_t latency)
{
    const float clamped = vu::clamp(value);
    // Slot 0 is taken first. With both busy, the result is lost and reported.
    PendingResult* slot = !efuPending[0].busy ? &efuPending[0] : !efuPending[1].busy ? &efuPending[1] : nullptr;
    if (slot == nullptr) {
        reportReservedInstruction(false, static_cast<uint32_t>(kEfuQueueFull));
        return;
    }
    slot->busy = true;
    ++efuPendingCount;
    slot->readyCycle = cycle + latency;
    pull(nextCommitCycle, slot->readyCycle);
    slot->value = std::bit_cast<uint32_t>(clamped);
    // The unit counts as busy up to one cycle before the result is ready; latency 0 leaves it free
    // in the current cycle.
    efuBusyUntil = latency == 0 ? cycle : cycle + (latency - 1);
}

void VU1Interpreter::startXgkick(uint32_t viValue)
{
    // Starts nothing unless the unit is VU1 and a data memory of at least 16 bytes is present.
    if (unit != Unit::VU1 || dataMemory == nullptr || dataSize < 16)
        return;
    clearXgkickTransfer();
    xgkickActive = 1;
    xgkickBuffer.open();
    // The start is in quadwords, wrapped by the data size. For example, viValue 0x401 and dataSize
    // 0x4000 give 0x4010 % 0x4000 = 0x10.
    xgkickStart = static_cast<uint32_t>(viValue * 16u) % dataSize;
    xgkickCredit = 1;
    xgkickStartCycle = cycle;
}
