// VU1 interpreter speed: pairs per second for a long microprogram (a vertex
// transform loop that kicks a GIF packet per batch), and the cost and size of
// copying an interpreter in the middle of that program, as the exploration
// of the VU1 recompiler does once per state.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/gs/gs_frontend.h"
#include "runtime/vu/vu1_interpreter.h"

namespace {

// Instruction words of the loop (field layout of the VU formats).
uint32_t upper(uint32_t funct, uint32_t dest, uint32_t fd, uint32_t fs, uint32_t ft) {
    return dest << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
}
uint32_t upperIndex(uint32_t index, uint32_t dest, uint32_t fs, uint32_t ft) {
    return dest << 21 | ft << 16 | fs << 11 | (index >> 2) << 6 | 0x3c | (index & 3);
}
uint32_t lowerIndex(uint32_t index, uint32_t dest, uint32_t t, uint32_t s) {
    return 0x80000000u | dest << 21 | t << 16 | s << 11 | (index >> 2) << 6 | 0x3c | (index & 3);
}
uint32_t lowerOpcode(uint32_t opcode, uint32_t dest, uint32_t t, uint32_t s, uint32_t imm11) {
    return opcode << 25 | dest << 21 | t << 16 | s << 11 | (imm11 & 0x7ff);
}
constexpr uint32_t kUpperNop = 0x000002ff, kLowerNop = 0x8000033c, kE = 1u << 30;
constexpr uint32_t XYZW = 15;

struct Program {
    std::vector<uint32_t> words;
    void pair(uint32_t up, uint32_t low) {
        words.push_back(low);
        words.push_back(up);
    }
    uint32_t here() const { return uint32_t(words.size() / 2); }
};

// Per batch: VI3 vertices from quadword VI1 transformed by VF10-VF13,
// projected, converted and stored at VI2; then a GIF tag at VI4 is kicked.
std::vector<uint8_t> transformProgram() {
    Program p;
    p.pair(kUpperNop, lowerOpcode(0x08, 0, 1, 0, 0x010));                 // IADDIU VI1, VI0, 0x10
    p.pair(kUpperNop, lowerOpcode(0x08, 0, 2, 0, 0x200));                 // IADDIU VI2, VI0, 0x200
    p.pair(kUpperNop, lowerOpcode(0x08, 0, 3, 0, 0x040));                 // IADDIU VI3, VI0, 64
    p.pair(kUpperNop, lowerOpcode(0x08, 0, 4, 0, 0x1ff));                 // IADDIU VI4, VI0, 0x1ff
    const uint32_t loop = p.here();
    p.pair(kUpperNop, lowerIndex(0x34, XYZW, 1, 1));                      // LQI VF1, (VI1++)
    p.pair(upperIndex(0x18, XYZW, 10, 1), kLowerNop);                     // MULAx ACC, VF10, VF1x
    p.pair(upperIndex(0x09, XYZW, 11, 1), kLowerNop);                     // MADDAy ACC, VF11, VF1y
    p.pair(upperIndex(0x0a, XYZW, 12, 1), kLowerNop);                     // MADDAz ACC, VF12, VF1z
    p.pair(upper(0x0b, XYZW, 2, 13, 1), kLowerNop);                       // MADDw VF2, VF13, VF1w
    p.pair(kUpperNop, lowerIndex(0x38, 3 << 2 | 3, 2, 0));                 // DIV Q, VF0w, VF2w
    p.pair(kUpperNop, lowerIndex(0x3b, 0, 0, 0));                         // WAITQ
    p.pair(upper(0x1c, XYZW, 3, 2, 0), kLowerNop);                        // MULq VF3, VF2, Q
    p.pair(upperIndex(0x15, XYZW, 3, 4), kLowerNop);                      // FTOI4 VF4, VF3
    p.pair(kUpperNop, lowerIndex(0x35, XYZW, 2, 4));                      // SQI VF4, (VI2++)
    p.pair(kUpperNop, 0x80000032u | 3u << 16 | 3u << 11 | 0x1fu << 6);    // IADDI VI3, VI3, -1
    p.pair(kUpperNop, lowerOpcode(0x29, 0, 3, 0, loop - p.here() - 1));   // IBNE VI3, VI0, loop
    p.pair(kUpperNop, kLowerNop);                                         // delay slot
    p.pair(kUpperNop, lowerIndex(0x6c, 0, 0, 4));                         // XGKICK VI4
    p.pair(kUpperNop, lowerOpcode(0x20, 0, 0, 0, 0x7ff & uint32_t(-int32_t(p.here()) - 1)));  // B 0
    p.pair(kUpperNop | kE, kLowerNop);
    p.pair(kUpperNop, kLowerNop);
    std::vector<uint8_t> image(16384, 0);
    std::memcpy(image.data(), p.words.data(), p.words.size() * 4);
    return image;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    static GS gs;
    const std::vector<uint8_t> code = transformProgram();
    std::vector<uint8_t> data(16384, 0);
    // A GIF tag with EOP, PACKED, NLOOP 64, NREG 1 at quadword 0x1ff.
    const uint64_t tag = 64 | 1ull << 15 | 1ull << 60;
    std::memcpy(data.data() + 0x1ff0, &tag, 8);
    for (uint32_t q = 0x10; q < 0x50; ++q) {
        const float vertex[4] = {float(q), 2.0f, 3.0f, 1.0f};
        std::memcpy(data.data() + q * 16, vertex, 16);
    }

    auto vu = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    vu->dataMemory = data.data();
    vu->dataSize = 16384;
    vu->resetScheduler();
    uint64_t packets = 0;
    vu->packetSink = [&packets](const uint8_t*, uint32_t) { ++packets; };
    const float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}};
    std::memcpy(vu->state.vf[10], m, sizeof m);

    constexpr uint64_t kPairs = 20'000'000;
    constexpr uint64_t kStallBudget = 100000;
    uint64_t pairs = 0, copyAt = kPairs / 2;
    std::unique_ptr<VU1Interpreter> midRun;
    const auto start = std::chrono::steady_clock::now();
    while (pairs < kPairs) {
        const auto pair = vu->decodeInstructionPair(code.data(), vu->state.pc);
        const uint64_t limit = vu->cycle + kStallBudget;
        // Advance to the ready cycle, then ask again (a commit on the way may
        // not change the answer, a transfer may).
        for (uint64_t ready; (ready = vu->calculatePairReadyCycle(pair)) > vu->cycle;) {
            while (vu->cycle < ready) {
                if (vu->cycle >= limit) {
                    std::fprintf(stderr, "stall did not resolve at pc 0x%x\n", vu->state.pc);
                    return 1;
                }
                ++vu->cycle;
                vu->state.cycleMirror = vu->cycle;
                if (vu->cycle >= vu->nextCommitCycle) vu->commitReadyPipelines();
                if (vu->xgkickActive) vu->progressXgkick(1);
            }
        }
        vu->executePair(pair, data.data(), 16384, gs, nullptr, 16384);
        if (++pairs == copyAt) midRun = std::make_unique<VU1Interpreter>(*vu);
    }
    const double run = seconds(std::chrono::steady_clock::now() - start);
    std::printf("pairs: %llu in %.3f s, %.1f M pairs/s, %llu cycles, %llu packets\n", (unsigned long long)pairs, run,
                pairs / run / 1e6, (unsigned long long)vu->cycle, (unsigned long long)packets);

    // Copies of an interpreter with results queued and no transfer in flight.
    constexpr int kCopies = 200000;
    uint64_t sink = 0;
    const auto copyStart = std::chrono::steady_clock::now();
    for (int k = 0; k < kCopies; ++k) {
        VU1Interpreter copy(*midRun);
        sink += copy.cycle + copy.vfWriteCount;
    }
    const double copyTime = seconds(std::chrono::steady_clock::now() - copyStart);
    std::printf("copy: %zu bytes of object, %.0f ns per copy, %u staging bytes held (checksum %llu)\n",
                sizeof(VU1Interpreter), copyTime / kCopies * 1e9,
                midRun->xgkickBuffer.extent(), (unsigned long long)sink);
    return 0;
}
