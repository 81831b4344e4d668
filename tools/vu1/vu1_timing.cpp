// Timing key, lean snapshot, stall resolution and drain over an interpreter.

#include "tools/vu1/vu1_timing.h"

#include <algorithm>
#include <memory>

namespace {

// Cycles from `now` until `ready`, 0 when already reached.
uint64_t remaining(uint64_t ready, uint64_t now)
{
    // Saturates at 0 so that a ready cycle in the past does not wrap the unsigned subtraction.
    return ready > now ? ready - now : 0;
}

// Capped to 255 so that the count fits in one key or snapshot byte.
uint8_t capped(uint64_t ready, uint64_t now)
{
    return static_cast<uint8_t>(std::min<uint64_t>(remaining(ready, now), 255));
}

// 0 when the result is not pending, else 1 + remaining cycles (capped).
uint8_t pendingByte(const VU1Interpreter::PendingResult& result, uint64_t now)
{
    if (!result.busy)
        return 0;
    // The extra 1 separates "due now" from idle. For example, ready at 10 with now at 7 gives 4,
    // ready at or before now gives 1, and idle gives 0.
    return static_cast<uint8_t>(std::min<uint64_t>(1 + remaining(result.readyCycle, now), 255));
}

uint8_t dueByte(const VU1Interpreter::PendingResult& result, uint64_t now)
{
    // Unlike pendingByte, this gives 0 both for idle and for due now; leanSnapshot records the
    // busy flags separately to tell them apart.
    return result.busy ? capped(result.readyCycle, now) : 0;
}

void appendWord(std::string& key, uint32_t value)
{
    // Low byte first.
    for (int k = 0; k < 4; ++k)
        key.push_back(static_cast<char>(value >> (8 * k)));
}

uint8_t viBackupByte(const VU1Interpreter& vu)
{
    return vu.viBackupValid != 0 ? vu.viBackupIndex : 255;
}

// Visits every scoreboard entry in key order: VF lanes, VI registers, ACC
// lanes, with the index the lean snapshot uses.
template <typename Visit>
void forEachScoreboardEntry(const VU1Interpreter& vu, Visit visit)
{
    // 148 entries in a fixed order. timingKey writes one byte for each in this order, so keys of
    // different states compare position by position.
    for (int reg = 0; reg < 32; ++reg)
        for (int lane = 0; lane < 4; ++lane)
            visit(static_cast<uint8_t>(4 * reg + lane), vu.vfReadyCycle[reg][lane]);
    for (int reg = 0; reg < 16; ++reg)
        visit(static_cast<uint8_t>(0x80 | reg), vu.viReadyCycle[reg]);
    for (int lane = 0; lane < 4; ++lane)
        visit(static_cast<uint8_t>(0x90 + lane), vu.accReadyCycle[lane]);
}

// The clock has just moved to its new cycle: mirror it, commit what falls
// due and credit a running transfer with the cycle.
void settleCycle(VU1Interpreter& vu)
{
    // Commits happen only once nextCommitCycle is reached. An active transfer is credited exactly
    // one cycle per call.
    vu.state.cycleMirror = vu.cycle;
    if (vu.cycle >= vu.nextCommitCycle)
        vu.commitReadyPipelines();
    if (vu.xgkickActive == 1)
        vu.progressXgkick(1);
}

// One idle cycle of a drain.
void advanceOneCycle(VU1Interpreter& vu)
{
    vu.cycle += 1;
    settleCycle(vu);
}

} // namespace

namespace Vu1Native {

std::string timingKey(const VU1Interpreter& vu, uint16_t linkViMask)
{
    const uint64_t now = vu.cycle;
    std::string key;
    // The 156 base bytes, plus 5 for a pending branch, plus up to 60 for 15 selected VI words.
    key.reserve(156 + 5 + 60);
    forEachScoreboardEntry(vu, [&](uint8_t, uint64_t ready) { key.push_back(static_cast<char>(capped(ready, now))); });
    key.push_back(static_cast<char>(pendingByte(vu.fdivPending, now)));
    key.push_back(static_cast<char>(pendingByte(vu.efuPending[0], now)));
    key.push_back(static_cast<char>(pendingByte(vu.efuPending[1], now)));
    key.push_back(static_cast<char>(capped(vu.efuBusyUntil, now)));
    key.push_back(static_cast<char>(vu.state.branchPending));
    // Delay and target enter the key only while a branch is pending, so a stale target never
    // separates otherwise equal states.
    if (vu.state.branchPending == 1) {
        key.push_back(static_cast<char>(vu.state.branchDelay & 0xff));
        appendWord(key, vu.state.branchTarget);
    }
    key.push_back(static_cast<char>(vu.state.eBitSeen));
    key.push_back(static_cast<char>(vu.state.stopAfterDelaySlot));
    key.push_back(static_cast<char>(viBackupByte(vu)));
    // VI 0 is never appended, even if bit 0 of the mask is set.
    for (int n = 1; n < 16; ++n)
        if (linkViMask & (1u << n))
            appendWord(key, static_cast<uint32_t>(vu.state.vi[n]));
    return key;
}

LeanSnapshot leanSnapshot(const VU1Interpreter& vu)
{
    const uint64_t now = vu.cycle;
    LeanSnapshot snap;
    snap.pc = static_cast<uint16_t>(vu.state.pc);
    snap.branchTarget = static_cast<uint16_t>(vu.state.branchTarget);
    // Bit 0 is the raw branchPending value, bit 1 the E bit and bit 2 stop-after-delay-slot.
    snap.flags = static_cast<uint8_t>(vu.state.branchPending | (vu.state.eBitSeen != 0 ? 2 : 0) |
                                      (vu.state.stopAfterDelaySlot != 0 ? 4 : 0));
    snap.branchDelay = static_cast<uint8_t>(vu.state.branchDelay);
    snap.viBackup = viBackupByte(vu);
    snap.qDue = dueByte(vu.fdivPending, now);
    snap.pDue[0] = dueByte(vu.efuPending[0], now);
    snap.pDue[1] = dueByte(vu.efuPending[1], now);
    snap.efuBusy = capped(vu.efuBusyUntil, now);
    // Only entries still in flight are listed, each with its capped remaining cycles.
    forEachScoreboardEntry(vu, [&](uint8_t index, uint64_t ready) {
        if (ready > now)
            snap.timing.emplace_back(index, capped(ready, now));
    });
    snap.qPending = vu.fdivPending.busy;
    snap.pPending[0] = vu.efuPending[0].busy;
    snap.pPending[1] = vu.efuPending[1].busy;
    return snap;
}

uint32_t resolveStall(VU1Interpreter& vu, const VU1Interpreter::DecodedInstructionPair& pair)
{
    const uint64_t start = vu.cycle;
    // The ready cycle is recomputed after each advance, because commits on the way can move it;
    // the outer loop ends only when the pair may issue at the current cycle.
    uint64_t ready = vu.calculatePairReadyCycle(pair);
    while (ready > vu.cycle) {
        while (vu.cycle < ready) {
            const uint64_t next = vu.nextCommitCycle;
            // Stops at a commit cycle lying strictly between now and ready. For example, with the
            // cycle at 10, ready at 20 and the next commit at 14: the transfer gets 3 bulk cycles
            // (11-13), the clock reaches 14, and settleCycle commits and credits the 14th cycle.
            const uint64_t target = (next > vu.cycle && next < ready) ? next : ready;
            // A gap of one cycle needs no bulk step; it is a plain tick followed by settleCycle.
            if (target - vu.cycle >= 2) {
                const uint64_t skipped = target - vu.cycle - 1;
                vu.cycle = target - 1;
                vu.state.cycleMirror = vu.cycle;
                vu.progressXgkick(static_cast<uint32_t>(std::min<uint64_t>(skipped, UINT32_MAX)));
                vu.cycle = target;
            } else {
                vu.cycle += 1;
            }
            settleCycle(vu);
        }
        ready = vu.calculatePairReadyCycle(pair);
    }
    return static_cast<uint32_t>(vu.cycle - start);
}

bool timingDrained(const VU1Interpreter& vu)
{
    const uint64_t now = vu.cycle;
    // A future efuBusyUntil also counts as in flight.
    if (vu.fdivPending.busy || vu.efuBusyUntil > now || vu.efuPending[0].busy || vu.efuPending[1].busy)
        return false;
    bool drained = true;
    forEachScoreboardEntry(vu, [&](uint8_t, uint64_t ready) { drained = drained && ready <= now; });
    return drained;
}

uint32_t drainCycles(const VU1Interpreter& vu)
{
    // Only the copy is advanced, so the caller's interpreter keeps its cycle and pipelines.
    auto copy = std::make_unique<VU1Interpreter>(vu);
    const uint64_t start = copy->cycle;
    // Stops after 4096 idle cycles, so the result never exceeds 4096, even if the state never
    // drains.
    for (int k = 0; k < 4096 && !timingDrained(*copy); ++k)
        advanceOneCycle(*copy);
    return static_cast<uint32_t>(copy->cycle - start);
}

} // namespace Vu1Native
