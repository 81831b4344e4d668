// Runs random VU1 code images on random register states for a bounded number
// of pairs. After every pair the queue invariants must hold and no FMAC
// result may be an infinity, a NaN or a denormal; a stall that never resolves
// is a failure.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/gs/gs_frontend.h"
#include "runtime/vu/vu1_instruction_table.h"
#include "runtime/vu/vu1_interpreter.h"

namespace {

constexpr uint32_t kCodeSize = 16384;
constexpr uint32_t kDataSize = 16384;
constexpr uint64_t kPairBudget = 256;
constexpr uint64_t kStallBudget = 100000;
// Random code is full of reserved words; a run stops after this many reports
// so that the report lines do not dominate the time.
constexpr unsigned kReportBudget = 8;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

template <typename Slot, size_t N>
uint32_t busyCount(const Slot (&slots)[N]) {
    uint32_t n = 0;
    for (const Slot& s : slots) n += s.busy ? 1 : 0;
    return n;
}

template <typename Slot, size_t N>
void requireNotBeforeNextCommit(const VU1Interpreter& vu, const Slot (&slots)[N]) {
    for (const Slot& s : slots)
        if (s.busy) require(vu.nextCommitCycle <= s.readyCycle);
}

void checkQueues(const VU1Interpreter& vu) {
    require(vu.flagCount <= 8 && vu.flagHead < 8);
    for (uint32_t k = 0; k < 8; ++k) {
        const bool live = ((k - vu.flagHead) & 7) < vu.flagCount;
        require(vu.flagRing[k].busy == live);
    }
    if (vu.flagCount) require(vu.nextCommitCycle <= vu.flagRing[vu.flagHead].readyCycle);
    require(vu.storeCount == busyCount(vu.storeQueue));
    require(vu.vfWriteCount == busyCount(vu.vfWriteQueue));
    require(vu.viWriteCount == busyCount(vu.viWriteQueue));
    require(vu.accWriteCount == busyCount(vu.accWriteQueue));
    require(vu.efuPendingCount == busyCount(vu.efuPending));
    requireNotBeforeNextCommit(vu, vu.storeQueue);
    requireNotBeforeNextCommit(vu, vu.vfWriteQueue);
    requireNotBeforeNextCommit(vu, vu.viWriteQueue);
    requireNotBeforeNextCommit(vu, vu.accWriteQueue);
    requireNotBeforeNextCommit(vu, vu.efuPending);
    if (vu.fdivPending.busy) require(vu.nextCommitCycle <= vu.fdivPending.readyCycle);
    require(vu.state.vi[0] == 0);
    require(vu.state.vf[0][0] == 0.0f && vu.state.vf[0][3] == 1.0f);
    for (int32_t v : vu.state.vi) require(v >= -32768 && v <= 32767);
    require(vu.state.pc < kCodeSize && vu.state.pc % 8 == 0);
}

bool plainFloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t e = (bits >> 23) & 0xff;
    return e != 0xff && (e != 0 || (bits & 0x7fffff) == 0);
}

// The upper instruction's result: its VF write is the first write the pair
// queued (writer id `before` + 1); its ACC write has already landed. Every
// lane it writes must be a plain float, except for FTOI, whose lanes are
// integers.
void checkUpperResult(const VU1Interpreter& vu, const VU1Interpreter::DecodedInstructionPair& pair,
                      uint64_t before) {
    const vu1::UpperOp op = vu1::identifyUpper(pair.upper);
    if (op >= vu1::UpperOp::FTOI0 && op <= vu1::UpperOp::FTOI15) return;
    const auto& up = pair.upperUsage;
    if (up.vfWrite.reg) {
        for (const auto& e : vu.vfWriteQueue)
            if (e.busy && e.writerId == before + 1 && e.reg == up.vfWrite.reg)
                for (unsigned l = 0; l < 4; ++l)
                    if (e.mask & (8u >> l)) require(plainFloat(e.data[l]));
    }
    for (unsigned l = 0; l < 4; ++l)
        if (up.accWriteMask & (8u >> l) && vu.accLastWriter[l] > before) require(plainFloat(vu.state.acc[l]));
}

void advanceOneCycle(VU1Interpreter& vu) {
    ++vu.cycle;
    vu.state.cycleMirror = vu.cycle;
    if (vu.cycle >= vu.nextCommitCycle) vu.commitReadyPipelines();
    if (vu.xgkickActive) vu.progressXgkick(1);
}

constexpr size_t kStateBytes = 32 * 16 + 16 * 2 + 16 + 8 * 4;

uint64_t nextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The upper bits that can end a run: E (30), D (28) and T (27). Generated
// code sets each on one pair in 64; more would end most runs within a few
// pairs.
constexpr uint32_t kEndBits[3] = {1u << 30, 1u << 28, 1u << 27};

uint32_t withRareEndBits(uint32_t upper, uint64_t& state) {
    for (uint32_t bit : kEndBits) {
        upper &= ~bit;
        if ((nextRandom(state) & 63) == 0) upper |= bit;
    }
    return upper;
}

// The code image after a short input's bytes: instruction pairs drawn from the
// generator, none of them reserved, so that every run executes a whole 16 KiB
// image and its branches and jumps land anywhere in it.
void fillCode(std::vector<uint8_t>& code, size_t from, uint64_t& state) {
    for (size_t pc = (from + 7) & ~size_t{7}; pc < kCodeSize; pc += 8) {
        uint32_t upper, lower;
        do {
            upper = withRareEndBits(uint32_t(nextRandom(state)), state);
            lower = uint32_t(nextRandom(state));
        } while (vu1::identifyUpper(upper) == vu1::UpperOp::Reserved ||
                 (!(upper >> 31) && vu1::identifyLower(lower) == vu1::LowerOp::Reserved));
        std::memcpy(code.data() + pc, &lower, 4);
        std::memcpy(code.data() + pc + 4, &upper, 4);
    }
}

template <typename T>
size_t take(T& out, const uint8_t* data, size_t size, size_t offset) {
    const size_t n = offset < size ? std::min(sizeof(T), size - offset) : 0;
    if (n) std::memcpy(&out, data + offset, n);
    return offset + sizeof(T);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static GS gs;
    std::vector<uint8_t> code(kCodeSize, 0), data(kDataSize, 0);

    auto vu = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    vu->dataMemory = data.data();
    vu->dataSize = kDataSize;
    vu->resetScheduler();
    vu->packetSink = [](const uint8_t*, uint32_t size) { require(size >= 16 && size <= 65536); };

    // The input: the code image, then the register state, then data. A
    // short input gets its register state and the rest of its code image from
    // a generator seeded by its bytes, so that every input runs on lively
    // registers through a whole image.
    std::memcpy(code.data(), input, std::min<size_t>(size, kCodeSize));
    uint8_t stateBytes[kStateBytes];
    uint64_t seed = 0xcbf29ce484222325ull;
    for (size_t k = 0; k < size; ++k) seed = (seed ^ input[k]) * 0x100000001b3ull;
    for (uint8_t& b : stateBytes) b = uint8_t(nextRandom(seed) >> 56);
    fillCode(code, size, seed);
    if (size > kCodeSize) std::memcpy(stateBytes, input + kCodeSize, std::min<size_t>(size - kCodeSize, kStateBytes));
    if (size > kCodeSize + kStateBytes)
        std::memcpy(data.data(), input + kCodeSize + kStateBytes,
                    std::min<size_t>(size - kCodeSize - kStateBytes, kDataSize));

    size_t at = 0;
    at = take(vu->state.vf, stateBytes, kStateBytes, at);
    int16_t vi[16] = {};
    at = take(vi, stateBytes, kStateBytes, at);
    for (unsigned k = 1; k < 16; ++k) vu->state.vi[k] = vi[k];
    at = take(vu->state.acc, stateBytes, kStateBytes, at);
    uint32_t words[8] = {};
    at = take(words, stateBytes, kStateBytes, at);
    std::memcpy(&vu->state.q, &words[0], 4);
    std::memcpy(&vu->state.p, &words[1], 4);
    std::memcpy(&vu->state.i, &words[2], 4);
    vu->state.r = 0x3f800000u | (words[3] & 0x7fffff);
    vu->state.mac = words[4] & 0xffff;
    vu->state.status = words[5] & 0xfff;
    vu->state.clip = words[6] & 0xffffff;
    vu->clipShadow = vu->state.clip;
    vu->state.dBitEnabled = words[7] & 1;
    vu->state.tBitEnabled = (words[7] >> 1) & 1;
    const float vf0[4] = {0, 0, 0, 1};
    std::memcpy(vu->state.vf[0], vf0, 16);

    unsigned reports = 0;
    for (uint64_t n = 0; n < kPairBudget && reports < kReportBudget; ++n) {
        const auto pair = vu->decodeInstructionPair(code.data(), vu->state.pc);
        const uint64_t limit = vu->cycle + kStallBudget;
        for (uint64_t ready; (ready = vu->calculatePairReadyCycle(pair)) > vu->cycle;) {
            require(ready <= limit);
            while (vu->cycle < ready) advanceOneCycle(*vu);
        }
        const uint64_t before = vu->writerSerial;
        const bool ended = vu->executePair(pair, data.data(), kDataSize, gs, nullptr, kCodeSize);
        reports += vu->reservedReported;
        vu->reservedReported = 0;
        checkQueues(*vu);
        checkUpperResult(*vu, pair, before);
        if (ended) break;
    }
    return 0;
}
