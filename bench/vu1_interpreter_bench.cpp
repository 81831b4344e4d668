// Speed of the VU1 interpreter: pairs per second on a long microprogram (a
// vertex transform loop that kicks its output to the GIF), and the cost and
// size of copying an interpreter, as the recompiler's exploration does once
// per state.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/gs/gs_frontend.h"
#include "runtime/vu/vu1_interpreter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMemory = 16384;
constexpr uint64_t kCycles = 20'000'000;
constexpr uint64_t kStallBudget = 100'000;

// Transform 64 vertices (quadwords 0-63) by VF10-VF13, divide by w, convert
// with FTOI4, store them behind a GIF tag at quadword 0x100, XGKICK, repeat.
const uint32_t kProgram[][2] = {
    {0x10010000u, 0x000002FFu},  // top:  IADDIU VI01, VI00, 0
    {0x10020040u, 0x000002FFu},  //       IADDIU VI02, VI00, 64
    {0x10040101u, 0x000002FFu},  //       IADDIU VI04, VI00, 0x101
    {0x81E10B7Cu, 0x000002FFu},  // loop: LQI.xyzw VF01, (VI01++)
    {0x80000030u, 0x01E151BCu},  //       MULAx.xyzw ACC, VF10, VF01
    {0x80000030u, 0x01E158BDu},  //       MADDAy.xyzw ACC, VF11, VF01
    {0x80000030u, 0x01E160BEu},  //       MADDAz.xyzw ACC, VF12, VF01
    {0x80000030u, 0x01E1688Bu},  //       MADDw.xyzw VF02, VF13, VF01
    {0x81E203BCu, 0x000002FFu},  //       DIV Q, VF00w, VF02w
    {0x800003BFu, 0x000002FFu},  //       WAITQ
    {0x80000030u, 0x01C0109Cu},  //       MULq.xyz VF02, VF02, Q
    {0x80000030u, 0x01E3117Du},  //       FTOI4.xyzw VF03, VF02
    {0x81E41B7Du, 0x000002FFu},  //       SQI.xyzw VF03, (VI04++)
    {0x800217F2u, 0x000002FFu},  //       IADDI VI02, VI02, -1
    {0x520207F4u, 0x000002FFu},  //       IBNE VI02, VI00, loop
    {0x8000033Cu, 0x000002FFu},  //       NOP
    {0x10050100u, 0x000002FFu},  //       IADDIU VI05, VI00, 0x100
    {0x80002EFCu, 0x000002FFu},  //       XGKICK VI05
    {0x400007EDu, 0x000002FFu},  //       B top
    {0x8000033Cu, 0x000002FFu},  //       NOP
};

void put32(std::vector<uint8_t>& m, uint32_t at, uint32_t v) { std::memcpy(&m[at], &v, 4); }

void tick(VU1Interpreter& vu)
{
    ++vu.cycle;
    vu.state.cycleMirror = vu.cycle;
    vu.commitReadyPipelines();
    if (vu.xgkickActive)
        vu.progressXgkick(1);
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

} // namespace

int main()
{
    std::vector<uint8_t> code(kMemory, 0), data(kMemory, 0);
    for (size_t k = 0; k < std::size(kProgram); ++k) {
        put32(code, uint32_t(k * 8), kProgram[k][0]);
        put32(code, uint32_t(k * 8 + 4), kProgram[k][1]);
    }
    for (uint32_t v = 0; v < 64; ++v) {
        const float vertex[4] = {float(v), float(v) * 0.5f, 3.0f, 1.0f};
        std::memcpy(&data[v * 16], vertex, 16);
    }
    // GIF tag: PACKED, NLOOP 64, NREG 1 (XYZ2), EOP.
    put32(data, 0x1000, 64u | 0x8000u);
    put32(data, 0x1004, 0x10000000u);
    put32(data, 0x1008, 0x5u);

    auto vu = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    vu->dataMemory = data.data();
    vu->dataSize = kMemory;
    uint64_t packets = 0, packetBytes = 0;
    vu->packetSink = [&](const uint8_t*, uint32_t n) {
        ++packets;
        packetBytes += n;
    };
    const float matrix[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0.5f}, {10, 20, 0, 1}};
    std::memcpy(vu->state.vf[10], matrix, sizeof matrix);
    vu->resetScheduler();

    GS gs;  // executePair takes it by reference and does not use it

    uint64_t pairs = 0;
    const auto t0 = Clock::now();
    while (vu->cycle < kCycles) {
        const auto pair = vu->decodeInstructionPair(code.data(), vu->state.pc);
        const uint64_t stallStart = vu->cycle;
        for (uint64_t ready = vu->calculatePairReadyCycle(pair); ready > vu->cycle;
             ready = vu->calculatePairReadyCycle(pair)) {
            if (ready - stallStart > kStallBudget) {
                std::fprintf(stderr, "stall budget exceeded at pc 0x%x\n", vu->state.pc);
                return 1;
            }
            while (vu->cycle < ready)
                tick(*vu);
        }
        vu->executePair(pair, data.data(), kMemory, gs, nullptr, kMemory);
        ++pairs;
    }
    const auto t1 = Clock::now();
    const double run = seconds(t0, t1);
    std::printf("transform loop: %llu pairs in %llu cycles, %.3f s, %.2f M pairs/s, %llu packets (%llu bytes)\n",
                (unsigned long long)pairs, (unsigned long long)vu->cycle, run, pairs / run / 1e6,
                (unsigned long long)packets, (unsigned long long)packetBytes);
    if (packets == 0) {
        std::fprintf(stderr, "no packet was delivered\n");
        return 1;
    }

    // Copies, as the exploration makes them: between pairs, no transfer in flight.
    std::printf("sizeof(VU1Interpreter) = %zu bytes\n", sizeof(VU1Interpreter));
    constexpr int kCopies = 200'000;
    vu->xgkickActive = 0;
    std::vector<std::unique_ptr<VU1Interpreter>> keep;
    keep.reserve(1024);
    const auto c0 = Clock::now();
    for (int k = 0; k < kCopies; ++k) {
        auto copy = std::make_unique<VU1Interpreter>(*vu);
        if (keep.size() < keep.capacity())
            keep.push_back(std::move(copy));
    }
    const auto c1 = Clock::now();
    std::printf("copy of an idle interpreter: %.1f ns, staging bytes carried: %u\n",
                seconds(c0, c1) / kCopies * 1e9, keep.back()->xgkickBuffer.extent());
    return 0;
}
