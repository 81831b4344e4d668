// The issue-cycle query: when may a decoded pair issue?

#include <algorithm>
#include <bit>

#include "runtime/vu/vu1_interpreter.h"

namespace {

using Usage = VU1Interpreter::InstructionUsage;

// Latest of `cycles[lane]` over the lanes of `mask` (x = 8 ... w = 1).
uint64_t latestLane(const uint64_t (&cycles)[4], uint32_t mask, uint64_t t)
{
    for (uint32_t m = mask & 0xfu; m != 0; m &= m - 1)
        t = std::max(t, cycles[3 - std::countr_zero(m)]);
    return t;
}

// Latest ready cycle among the registers and lanes one half reads.
uint64_t sourcesReadyCycle(const VU1Interpreter& vu, const Usage& u, uint64_t t)
{
    const uint8_t reads = std::min<uint8_t>(u.vfReadCount, 2);
    for (uint8_t k = 0; k < reads; ++k)
        t = latestLane(vu.vfReadyCycle[u.vfReads[k].reg & 31], u.vfReads[k].mask, t);
    for (uint32_t m = u.viReadMask & 0xfffeu; m != 0; m &= m - 1)  // VI0 is never consulted
        t = std::max(t, vu.viReadyCycle[std::countr_zero(m)]);
    return latestLane(vu.accReadyCycle, u.accReadMask, t);
}

// Latest cycle at which the unit the lower half needs can take it.
uint64_t unitReadyCycle(const VU1Interpreter& vu, const Usage& lower, uint64_t t)
{
    using Vu1Native::Pipeline;
    const bool fdivBusy = vu.fdivPending.busy;
    if (lower.pipeline == Pipeline::Fdiv && fdivBusy)
        t = std::max(t, vu.fdivPending.readyCycle);
    if (lower.pipeline == Pipeline::Efu)
        t = std::max(t, vu.efuBusyUntil);
    if (lower.waitQ && fdivBusy)
        t = std::max(t, vu.fdivPending.readyCycle);
    if (lower.waitP)
        for (const VU1Interpreter::PendingResult& slot : vu.efuPending)
            if (slot.busy)
                t = std::max(t, slot.readyCycle);
    // A transfer that cannot move (no data memory) would never end, so it
    // does not hold a later XGKICK back.
    const bool transferMoves = vu.xgkickActive == 1 && vu.dataMemory != nullptr && vu.dataSize >= 16;
    if (lower.pipeline == Pipeline::Xgkick && transferMoves)
        t = std::max(t, vu.cycle + 1);
    return t;
}

} // namespace

uint64_t VU1Interpreter::calculatePairReadyCycle(const DecodedInstructionPair& pair) const
{
    uint64_t t = cycle;
    t = sourcesReadyCycle(*this, pair.upperUsage, t);
    t = sourcesReadyCycle(*this, pair.lowerUsage, t);
    return unitReadyCycle(*this, pair.lowerUsage, t);
}
