// The pair frame: runs the upper and the lower instruction of one pair on the
// register file, turns every register result into a delayed write, restores
// VF0 and VI0, advances the program counter with its branch delay slot, acts
// on the E, D and T bits and moves the clock on by one cycle.

#include <algorithm>
#include <cstring>

#include "runtime/vu/vu1_execute.h"
#include "runtime/vu/vu_float.h"

namespace {

constexpr uint32_t kLowerNop = 0x8000033cu;
constexpr float kVf0[4] = {0.0f, 0.0f, 0.0f, 1.0f};

unsigned resultLatency(const VU1Interpreter::InstructionUsage& u, uint8_t specific) {
    return specific != 0 ? specific : u.latency;
}

// Lowest VI register 1..15 written by the lower instruction, 0 = none.
uint8_t lowerViIndex(uint16_t writeMask) {
    const uint16_t m = writeMask & 0xfffeu;
    return m == 0 ? 0 : static_cast<uint8_t>(__builtin_ctz(m));
}

bool hasLowerInstruction(uint32_t word) { return word != kLowerNop && word != 0; }

}  // namespace

bool VU1Interpreter::executePair(const DecodedInstructionPair& pair, uint8_t* vuData, uint32_t vuDataSize,
                                 GS& /*gs*/, PS2Memory* /*memory*/, uint32_t codeSize) {
    VU1State& s = state;
    const InstructionUsage& up = pair.upperUsage;
    const InstructionUsage& low = pair.lowerUsage;
    const uint8_t upperReg = up.vfWrite.reg;
    const uint8_t lowerReg = low.vfWrite.reg;
    const bool separateLowerWrite = lowerReg != 0 && lowerReg != pair.dualWriteReg && lowerReg != upperReg;
    const uint8_t viIndex = lowerViIndex(low.viWriteMask);

    // 1. Snapshot of everything the pair may overwrite.
    float oldUpper[4] = {}, oldLower[4] = {}, oldAcc[4] = {};
    if (upperReg) std::memcpy(oldUpper, s.vf[upperReg], 16);
    if (separateLowerWrite) std::memcpy(oldLower, s.vf[lowerReg], 16);
    if (up.accWriteMask) std::memcpy(oldAcc, s.acc, 16);
    const int32_t oldVi = s.vi[viIndex];

    // 2-3. Upper step on the register file as it stood before the pair.
    lastUpperWord = pair.upper;
    vu1::executeUpper(*this, pair.upper);
    // The lower half sees VF0 as the constant even when the upper wrote it.
    std::memcpy(s.vf[0], kVf0, 16);

    // 4. Lower step.
    const vu1::LowerMemory lowerMemory{vuData, vuDataSize};
    if (pair.iBit) {
        s.i = vu::bitsFloat(vu::clampBits(pair.lower));
    } else if (pair.hazardReg != 0) {
        float upperResult[4];
        std::memcpy(upperResult, s.vf[pair.hazardReg], 16);
        std::memcpy(s.vf[pair.hazardReg], oldUpper, 16);
        if (hasLowerInstruction(pair.lower)) vu1::executeLower(*this, pair.lower, lowerMemory);
        std::memcpy(s.vf[pair.hazardReg], upperResult, 16);
    } else if (hasLowerInstruction(pair.lower)) {
        vu1::executeLower(*this, pair.lower, lowerMemory);
    }

    // 5. Results into the delayed-write queues.
    viBackupValid = 0;
    const uint64_t now = cycle;
    const unsigned upperVfLatency = resultLatency(up, up.vfLatency);
    const unsigned lowerVfLatency = resultLatency(low, low.vfLatency);
    const unsigned viLatency = resultLatency(low, low.viLatency);
    if (upperReg) {
        float fresh[4];
        std::memcpy(fresh, s.vf[upperReg], 16);
        std::memcpy(s.vf[upperReg], oldUpper, 16);
        queueVfWrite(upperReg, up.vfWrite.mask, fresh, upperVfLatency);
    }
    if (separateLowerWrite) {
        float fresh[4];
        std::memcpy(fresh, s.vf[lowerReg], 16);
        std::memcpy(s.vf[lowerReg], oldLower, 16);
        queueVfWrite(lowerReg, low.vfWrite.mask, fresh, lowerVfLatency);
    }
    if (up.accWriteMask) {
        float fresh[4];
        std::memcpy(fresh, s.acc, 16);
        std::memcpy(s.acc, oldAcc, 16);
        AccWriteSlot* slot = std::find_if(std::begin(accWriteQueue), std::end(accWriteQueue),
                                          [](const AccWriteSlot& e) { return !e.busy; });
        if (slot == std::end(accWriteQueue)) {
            reportReservedInstruction(true, static_cast<uint32_t>(kAccQueueFull));
        } else {
            slot->readyCycle = now + 1;
            slot->writerId = ++writerSerial;
            slot->mask = up.accWriteMask;
            std::memcpy(slot->data, fresh, 16);
            slot->busy = true;
            ++accWriteCount;
            nextCommitCycle = std::min(nextCommitCycle, now + 1);
            for (unsigned l = 0; l < 4; ++l)
                if (up.accWriteMask & (8u >> l)) accLastWriter[l] = slot->writerId;
        }
    }
    if (viIndex) {
        const int32_t fresh = s.vi[viIndex];
        s.vi[viIndex] = oldVi;
        ViWriteSlot* slot = std::find_if(std::begin(viWriteQueue), std::end(viWriteQueue),
                                         [](const ViWriteSlot& e) { return !e.busy; });
        if (slot == std::end(viWriteQueue)) {
            reportReservedInstruction(false, static_cast<uint32_t>(kViQueueFull));
        } else {
            slot->readyCycle = now + viLatency;
            slot->writerId = ++writerSerial;
            slot->reg = viIndex;
            slot->value = fresh;
            slot->busy = true;
            ++viWriteCount;
            nextCommitCycle = std::min(nextCommitCycle, slot->readyCycle);
            viLastWriter[viIndex] = slot->writerId;
        }
    }
    // Scoreboard, set even when a queue was full.
    if (lowerReg != 0 && lowerReg != pair.dualWriteReg)
        for (unsigned l = 0; l < 4; ++l)
            if (low.vfWrite.mask & (8u >> l)) vfReadyCycle[lowerReg][l] = now + lowerVfLatency;
    if (upperReg)
        for (unsigned l = 0; l < 4; ++l)
            if (up.vfWrite.mask & (8u >> l)) vfReadyCycle[upperReg][l] = now + upperVfLatency;
    for (unsigned n = 1; n < 16; ++n)
        if (low.viWriteMask & (1u << n)) viReadyCycle[n] = now + viLatency;
    for (unsigned l = 0; l < 4; ++l)
        if (up.accWriteMask & (8u >> l)) accReadyCycle[l] = now + 1;
    if (viIndex && low.integerOp) {
        viBackupValue = oldVi;
        viBackupIndex = viIndex;
        viBackupValid = 1;
    }

    // 6. Architectural constants.
    std::memcpy(s.vf[0], kVf0, 16);
    s.vi[0] = 0;

    // 7-8. Program counter and branch delay slot.
    s.pc += 8;
    if (s.pc >= codeSize) s.pc = 0;
    if (s.branchPending) {
        if (s.branchDelay == 0) {
            s.pc = s.branchTarget & codeAddressMask();
            s.branchPending = 0;
        } else {
            --s.branchDelay;
        }
    }

    // 9. Stop conditions; the first match wins.
    const bool haltD = pair.dBit && (s.dBitEnabled & 1);
    const bool haltT = pair.tBit && (s.tBitEnabled & 1);
    const bool halt = haltD || haltT;
    const bool onBranch = halt && low.pipeline == Vu1Native::Pipeline::Branch;
    bool ended = false;
    if (s.stopAfterDelaySlot) {
        s.dHalt = pendingDHalt;
        s.tHalt = pendingTHalt;
        ended = true;
    } else if (s.eBitSeen) {
        ended = true;
    } else if (halt && !onBranch) {
        s.dHalt = haltD;
        s.tHalt = haltT;
        ended = true;
    } else if (pair.eBit) {
        s.eBitSeen = 1;
    } else if (onBranch) {
        s.stopAfterDelaySlot = 1;
        pendingDHalt = haltD;
        pendingTHalt = haltT;
    }

    // 10. Clock, commit, transfer.
    ++cycle;
    s.cycleMirror = cycle;
    if (cycle >= nextCommitCycle) commitReadyPipelines();
    if (xgkickActive) progressXgkick(1);
    return ended;
}
