// Runs random 16 KiB VU1 code images from random register states for a
// bounded number of cycles. Checks after every pair: the queue bookkeeping
// is consistent, no stall lasts longer than any unit can be busy, and no
// arithmetic upper result holds an infinity, NaN or denormal.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/support/ps2_log.h"
#include "runtime/vu/vu1_instruction_table.h"
#include "runtime/vu/vu1_interpreter.h"

namespace {

constexpr uint32_t kMemory = 16384;
constexpr uint64_t kRunBudget = 1500;      // cycles per input
constexpr uint64_t kStallBudget = 70000;   // longer than a full 64 KiB transfer

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

template <typename Slot, size_t N>
void checkSlots(const Slot (&slots)[N], uint32_t count, const VU1Interpreter& vu, const char* name)
{
    uint32_t busy = 0;
    for (const Slot& s : slots) {
        if (!s.busy)
            continue;
        ++busy;
        if (vu.relaxedTiming == 0 && vu.nextCommitCycle > s.readyCycle)
            fail(name);
        if constexpr (requires { s.writerId; }) {
            if (s.writerId == 0 || s.writerId > vu.writerSerial)
                fail(name);
        }
    }
    if (busy != count)
        fail(name);
}

void checkQueues(const VU1Interpreter& vu)
{
    checkSlots(vu.storeQueue, vu.storeCount, vu, "store queue");
    checkSlots(vu.vfWriteQueue, vu.vfWriteCount, vu, "VF queue");
    checkSlots(vu.viWriteQueue, vu.viWriteCount, vu, "VI queue");
    checkSlots(vu.accWriteQueue, vu.accWriteCount, vu, "ACC queue");
    checkSlots(vu.efuPending, vu.efuPendingCount, vu, "EFU slots");
    if (vu.fdivPending.busy && vu.nextCommitCycle > vu.fdivPending.readyCycle)
        fail("FDIV slot");
    if (vu.flagCount > 8 || vu.flagHead > 7)
        fail("flag ring shape");
    for (uint32_t k = 0; k < 8; ++k) {
        const VU1Interpreter::FlagEntry& e = vu.flagRing[(vu.flagHead + k) % 8];
        if (e.busy != (k < vu.flagCount))
            fail("flag ring entries");
        if (e.busy && vu.nextCommitCycle > e.readyCycle)
            fail("flag ring commit cycle");
    }
    for (const int32_t v : vu.state.vi)
        if (v < -32768 || v > 32767)
            fail("VI register beyond 16 bits");
    if (vu.xgkickOffset > VU1Interpreter::XgkickBuffer::kSize)
        fail("XGKICK offset");
}

bool infNanOrDenormal(float f)
{
    const uint32_t exponent = (std::bit_cast<uint32_t>(f) >> 23) & 0xff;
    return exponent == 0xff || (exponent == 0 && (std::bit_cast<uint32_t>(f) & 0x7fffff) != 0);
}

// The just-queued VF result of an arithmetic upper instruction holds no
// infinity, NaN or denormal. FTOI results are integers, not floats.
void checkUpperResult(const VU1Interpreter& vu, const VU1Interpreter::DecodedInstructionPair& pair)
{
    const vu1::UpperOp op = vu1::identifyUpper(pair.upper);
    if (op >= vu1::UpperOp::FTOI0 && op <= vu1::UpperOp::FTOI15)
        return;
    const uint8_t reg = pair.upperUsage.vfWrite.reg, mask = pair.upperUsage.vfWrite.mask;
    if (reg == 0)
        return;
    for (const auto& slot : vu.vfWriteQueue) {
        if (!slot.busy || slot.reg != reg)
            continue;
        for (int lane = 0; lane < 4; ++lane)
            if ((mask & (8 >> lane)) && vu.vfLastWriter[reg][lane] == slot.writerId && infNanOrDenormal(slot.data[lane]))
                fail("infinity, NaN or denormal in an upper result");
    }
}

// Replaces reserved encodings (covered by unit tests) so that the run is
// spent on instructions that do something.
void sanitize(std::vector<uint8_t>& code)
{
    for (size_t at = 0; at + 8 <= code.size(); at += 8) {
        uint32_t lower, upper;
        std::memcpy(&lower, &code[at], 4);
        std::memcpy(&upper, &code[at + 4], 4);
        if (vu1::identifyUpper(upper) == vu1::UpperOp::Reserved)
            upper = (upper & 0xf8000000u) | 0x2ffu;
        if (!(upper >> 31) && vu1::identifyLower(lower) == vu1::LowerOp::Reserved)
            lower = 0x8000033cu;
        std::memcpy(&code[at], &lower, 4);
        std::memcpy(&code[at + 4], &upper, 4);
    }
}

uint8_t byteAt(const uint8_t* data, size_t size, size_t k) { return size == 0 ? 0 : data[k % size]; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16)
        return 0;
    ps2_log::set_runtime_log_paused(true);

    std::vector<uint8_t> code(kMemory, 0);
    std::memcpy(code.data(), data, std::min<size_t>(size, kMemory));
    sanitize(code);
    std::vector<uint8_t> memory(kMemory);
    for (size_t k = 0; k < kMemory; ++k)
        memory[k] = byteAt(data, size, k * 7 + 3);

    auto vu = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    vu->dataMemory = memory.data();
    vu->dataSize = kMemory;
    uint32_t sinkBytes = 0;
    vu->packetSink = [&sinkBytes](const uint8_t*, uint32_t n) { sinkBytes += n; };
    // Registers from the tail of the input (any bit patterns).
    const size_t tail = size > 16 ? size - 16 : 0;
    for (int r = 1; r < 32; ++r)
        for (int l = 0; l < 4; ++l) {
            uint32_t b = 0;
            for (int k = 0; k < 4; ++k)
                b |= uint32_t(byteAt(data + tail, 16, size_t(r * 16 + l * 4 + k))) << (8 * k);
            vu->state.vf[r][l] = std::bit_cast<float>(b * 2654435761u);
        }
    for (int r = 1; r < 16; ++r)
        vu->state.vi[r] = int16_t(byteAt(data, size, size_t(r) * 131) | byteAt(data, size, size_t(r) * 17) << 8);
    vu->state.dBitEnabled = data[0] & 1;
    vu->state.tBitEnabled = (data[0] >> 1) & 1;
    vu->resetScheduler();

    // executePair takes a GS by reference and never uses it; packets go to the sink.
    alignas(64) static unsigned char gsStandIn[64];
    GS& gs = *reinterpret_cast<GS*>(gsStandIn);

    while (vu->cycle < kRunBudget) {
        const auto pair = vu->decodeInstructionPair(code.data(), vu->state.pc);
        // Stall until the pair may issue, asking again after every wait.
        const uint64_t stallStart = vu->cycle;
        for (uint64_t ready = vu->calculatePairReadyCycle(pair); ready > vu->cycle;
             ready = vu->calculatePairReadyCycle(pair)) {
            if (ready - stallStart > kStallBudget)
                fail("stall without end");
            while (vu->cycle < ready) {
                ++vu->cycle;
                vu->state.cycleMirror = vu->cycle;
                vu->commitReadyPipelines();
                if (vu->xgkickActive)
                    vu->progressXgkick(1);
            }
        }
        const bool ended = vu->executePair(pair, memory.data(), kMemory, gs, nullptr, kMemory);
        checkQueues(*vu);
        checkUpperResult(*vu, pair);
        if (ended)
            break;
    }
    ps2_log::set_runtime_log_paused(false);
    return 0;
}
