// Drives the delayed-result queues, the commit, the issue query and XGKICK
// transfers directly with random operation sequences: random latencies,
// clock jumps, relaxed timing, scheduler resets, copies between steps and
// random GIF data in memories of odd sizes. After every operation the queue
// bookkeeping must be consistent and every delivered packet well formed.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/support/ps2_log.h"
#include "runtime/vu/vu1_interpreter.h"

namespace {

constexpr unsigned kReportBudget = 8;  // report lines are slow; stop after a few

// Names the broken invariant on stderr, then aborts so the fuzzer records a crash.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// byte returns 0 past the end, so word pads a short tail with zero high bytes. With 0x34 then 0x12
// left, it gives 0x1234.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint32_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k)
            w |= byte() << (8 * k);
        return w;
    }
};

// Counts busy slots against the stored count. Every busy slot must be due no earlier than
// nextCommitCycle. Only for slot types that have a writerId, a check chosen at compile time, that
// id must be nonzero and at most writerSerial.
template <typename Slot, size_t N>
void checkSlots(const Slot (&slots)[N], uint32_t count, const VU1Interpreter& vu, const char* name)
{
    uint32_t busy = 0;
    for (const Slot& s : slots) {
        if (!s.busy)
            continue;
        ++busy;
        if (vu.nextCommitCycle > s.readyCycle)
            fail(name);
        if constexpr (requires { s.writerId; })
            if (s.writerId == 0 || s.writerId > vu.writerSerial)
                fail(name);
    }
    if (busy != count)
        fail(name);
}

// True for ±0 and finite normal values. False for exponent 255 (infinity, NaN) and for exponent 0
// with a nonzero mantissa: 0x00000001 fails, 0x80000000 passes.
bool clampedFloat(float f)
{
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    const uint32_t e = (bits >> 23) & 0xff;
    return e != 0xff && (e != 0 || (bits & 0x7fffffu) == 0);
}

// `ringTimed`: every ring entry was queued with relaxed timing off.
void checkInvariants(const VU1Interpreter& vu, bool ringTimed)
{
    checkSlots(vu.vfWriteQueue, vu.vfWriteCount, vu, "VF queue");
    checkSlots(vu.storeQueue, vu.storeCount, vu, "store queue");
    checkSlots(vu.viWriteQueue, vu.viWriteCount, vu, "VI queue");
    checkSlots(vu.accWriteQueue, vu.accWriteCount, vu, "ACC queue");
    checkSlots(vu.efuPending, vu.efuPendingCount, vu, "EFU slots");
    if (vu.fdivPending.busy && vu.nextCommitCycle > vu.fdivPending.readyCycle)
        fail("FDIV slot");
    if (vu.flagCount > 8 || vu.flagHead > 7)
        fail("flag ring shape");
    // Walks the ring from its head: the first flagCount entries must be busy and the rest idle.
    // With head 6 and count 3, slots 6, 7 and 0 are busy.
    for (uint32_t k = 0; k < 8; ++k) {
        const VU1Interpreter::FlagEntry& e = vu.flagRing[(vu.flagHead + k) % 8];
        if (e.busy != (k < vu.flagCount))
            fail("flag ring entries");
        if (e.busy && ringTimed && vu.relaxedTiming == 0 && vu.nextCommitCycle > e.readyCycle)
            fail("flag ring commit cycle");
    }
    if (vu.clipShadow > 0xffffff || vu.state.clip > 0xffffff)
        fail("clip beyond 24 bits");
    if (vu.xgkickOffset > VU1Interpreter::XgkickBuffer::kSize)
        fail("XGKICK offset");
    // While a transfer is active, the offset must match the bytes the buffer holds.
    if (vu.xgkickActive && vu.xgkickOffset != vu.xgkickBuffer.extent())
        fail("XGKICK bytes held");
    // Q and P are queued from raw bit patterns, so this checks that the stored values were
    // clamped.
    if (!clampedFloat(vu.state.q) || !clampedFloat(vu.state.p))
        fail("Q or P not clamped");
}

// Unlike opcode 10, this commits on every cycle and moves an active transfer forward by one step.
void tick(VU1Interpreter& vu)
{
    ++vu.cycle;
    vu.state.cycleMirror = vu.cycle;
    vu.commitReadyPipelines();
    if (vu.xgkickActive)
        vu.progressXgkick(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    ps2_log::set_runtime_log_paused(true);
    Input in{data, size};

    // The first byte picks one of five memory sizes by byte % 5: 0x07 gives 40 bytes, and 8 is
    // smaller than one 16-byte quadword.
    static const uint32_t kSizes[] = {16384, 4096, 40, 16, 8};
    std::vector<uint8_t> memory(kSizes[in.byte() % 5]);
    // Memory and code are filled from the whole input with strides 13 and 5, independent of the
    // cursor. size ≥ 4, so the modulus is never zero.
    for (size_t k = 0; k < memory.size(); ++k)
        memory[k] = uint8_t(data[(k * 13 + 7) % size]);
    std::vector<uint8_t> code(64);
    for (size_t k = 0; k < code.size(); ++k)
        code[k] = uint8_t(data[(k * 5 + 1) % size]);

    const auto unit = (in.byte() & 1) ? VU1Interpreter::Unit::VU1 : VU1Interpreter::Unit::VU0;
    auto vu = std::make_unique<VU1Interpreter>(unit);
    vu->dataMemory = memory.data();
    vu->dataSize = uint32_t(memory.size());
    vu->resetScheduler();
    // The sink captures current by reference, so after a copy it checks packets against the copy's
    // state. A packet must be 16..kSize bytes, a multiple of 16, equal to xgkickPacketSize and
    // within xgkickOffset.
    VU1Interpreter* current = vu.get();
    std::unique_ptr<VU1Interpreter> copy;
    vu->packetSink = [&current](const uint8_t*, uint32_t n) {
        if (n < 16 || n % 16 != 0 || n > VU1Interpreter::XgkickBuffer::kSize || n != current->xgkickPacketSize ||
            n > current->xgkickOffset)
            fail("malformed packet");
    };

    bool ringTimed = true;
    unsigned reports = 0;
    while (in.more() && reports < kReportBudget) {
        VU1Interpreter& v = *current;
        switch (in.byte() % 15) {
        case 0: {
            const float lanes[4] = {std::bit_cast<float>(in.word()), 1.0f, -2.0f, 0.0f};
            // The register is masked to 0..31, the lane mask to 4 bits and the latency to 0..23.
            const uint32_t reg = in.byte(), mask = in.byte(), latency = in.byte() % 24;
            v.queueVfWrite(uint8_t(reg & 31), uint8_t(mask & 15), lanes, latency);
            break;
        }
        case 1: v.queueClip(in.word()); break;
        case 2: v.queueFcset(in.word()); break;
        case 3: v.queueFsset(uint16_t(in.word())); break;
        case 4: {
            const float value = std::bit_cast<float>(in.word());
            const uint32_t latency = in.byte() % 14;
            v.queueQ(value, latency, in.byte());
            break;
        }
        case 5: {
            const float value = std::bit_cast<float>(in.word());
            v.queueP(value, in.byte() % 55);
            break;
        }
        case 6: v.startXgkick(in.word()); break;
        case 7: v.progressXgkick(in.byte() % 48); break;
        case 8:
        // Two of the fifteen opcodes tick, so the clock moves often between queue operations.
        case 9: tick(v); break;
        case 10:
            // A holder jumping over a stall straight to the next due cycle.
            if (v.nextCommitCycle != UINT64_MAX && v.nextCommitCycle > v.cycle)
                v.cycle = std::min<uint64_t>(v.nextCommitCycle, v.cycle + 200);
            v.commitReadyPipelines();
            break;
        case 11:
            // Relaxed flag entries do not pull the commit cycle; a holder
            // leaving the mode asks for a fresh commit.
            v.relaxedTiming = v.relaxedTiming ? 0 : 1;
            if (v.relaxedTiming == 0)
                v.nextCommitCycle = 0;
            ringTimed = v.relaxedTiming == 0;
            break;
        case 12:
            v.resetScheduler();
            ringTimed = true;
            break;
        case 13:
            copy = std::make_unique<VU1Interpreter>(v);  // replaces (and frees) an older copy
            current = copy.get();
            break;
        case 14: {
            // Decodes one of the eight pairs in the 64-byte code; its issue cycle may never lie in
            // the past.
            const auto pair = v.decodeInstructionPair(code.data(), (in.byte() % 8) * 8);
            if (v.calculatePairReadyCycle(pair) < v.cycle)
                fail("ready before now");
            break;
        }
        }
        // Each step that reported a reserved encoding counts once, and the flag is cleared so the
        // next step starts fresh.
        if (current->reservedReported) {
            ++reports;
            current->reservedReported = 0;
        }
        checkInvariants(*current, ringTimed);
    }
    // Everything left lands within the longest latency.
    VU1Interpreter& v = *current;
    // Leaves relaxed timing and forces a fresh commit so that relaxed flag entries are also
    // drained. The 64 ticks exceed the largest latency this driver passes, 54 for P. After them
    // the FDIV slot, the EFU slots, the VF queue and the flag ring must be empty.
    v.relaxedTiming = 0;
    v.nextCommitCycle = 0;
    for (int k = 0; k < 64; ++k)
        tick(v);
    if (v.fdivPending.busy || v.efuPendingCount || v.vfWriteCount || v.flagCount)
        fail("results still pending after the longest latency");
    ps2_log::set_runtime_log_paused(false);
    return 0;
}
