// Exploration speed and memory: nodes explored per second and peak resident
// memory for a chain program, a wide-frontier program, an XGKICK-heavy
// program and an image at the node limit. Each case runs in its own child
// process so its peak memory is its own. Run by hand: bench_velloc_explore.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/gs/gs_frontend.h"
#include "tools/vu1/entry_points.h"
#include "tools/vu1/exploration.h"
#include "tools/vu1/run_sequence.h"

namespace {

constexpr uint32_t kNopLower = 0x8000033cu;
constexpr uint32_t kNopUpper = 0x000002ffu;

void put(std::vector<uint8_t>& image, uint32_t pc, uint32_t lower, uint32_t upper)
{
    std::memcpy(image.data() + pc, &lower, 4);
    std::memcpy(image.data() + pc + 4, &upper, 4);
}

std::vector<uint8_t> nopImage()
{
    std::vector<uint8_t> image(16384);
    for (uint32_t pc = 0; pc < 16384; pc += 8)
        put(image, pc, kNopLower, kNopUpper);
    return image;
}

// Lower-word encoders of the few instructions used here.
uint32_t iaddiu(int it, int is, int imm)
{
    return (0x08u << 25) | ((imm >> 11 & 0xf) << 21) | uint32_t(it) << 16 | uint32_t(is) << 11 | (imm & 0x7ff);
}
uint32_t ibne(int it, int is, int offset) { return (0x29u << 25) | uint32_t(it) << 16 | uint32_t(is) << 11 | (offset & 0x7ff); }
uint32_t branch(int offset) { return (0x20u << 25) | (offset & 0x7ff); }
uint32_t jr(int is) { return (0x24u << 25) | uint32_t(is) << 11; }
uint32_t xgkick(int is) { return 0x800006fcu | uint32_t(is) << 11; }
constexpr uint32_t kAddUpper = 0x01e208e8u;   // ADD.xyzw VF03, VF01, VF02

// Straight code over the whole image with a dependent ADD every pair.
std::vector<uint8_t> chainImage()
{
    std::vector<uint8_t> image = nopImage();
    for (uint32_t pc = 0; pc + 8 < 16384; pc += 8)
        put(image, pc, kNopLower, pc % 24 == 0 ? kAddUpper : kNopUpper);
    put(image, 16376, kNopLower, kNopUpper | (1u << 30));
    return image;
}

// Binary choices adding powers of two to a link register.
std::vector<uint8_t> wideImage(int levels)
{
    std::vector<uint8_t> image = nopImage();
    uint32_t pc = 0;
    for (int bit = 0; bit < levels; ++bit) {
        put(image, pc, ibne(2, 3, 2), kNopUpper);
        put(image, pc + 16, iaddiu(1, 1, 1 << (bit % 15)), kNopUpper);
        pc += 24;
    }
    put(image, pc, kNopLower, kNopUpper | (1u << 30));
    put(image, 0x3000, jr(1), kNopUpper);
    return image;
}

// XGKICKs behind pending writes: every kick gets a kick-wait node and a drain.
std::vector<uint8_t> kickImage()
{
    std::vector<uint8_t> image = nopImage();
    for (uint32_t pc = 0; pc + 8 < 8192; pc += 16) {
        put(image, pc, kNopLower, kAddUpper);
        put(image, pc + 8, xgkick(0), kNopUpper);
    }
    put(image, 8192, kNopLower, kNopUpper | (1u << 30));
    return image;
}

// The 4-pair counting loop that passes the node limit.
std::vector<uint8_t> limitImage()
{
    std::vector<uint8_t> image = nopImage();
    put(image, 0, iaddiu(1, 1, 1), kNopUpper);
    put(image, 16, branch(-3), kNopUpper);
    put(image, 0x2000, jr(1), kNopUpper);
    return image;
}

void runCase(const char* name, const std::vector<uint8_t>& image)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const VU1Interpreter base = makeBaseInterpreter();
        GS gs;
        std::vector<uint8_t> data(16384, 0);
        const std::vector<uint32_t> entries = {0};
        std::ostringstream log;
        const auto start = std::chrono::steady_clock::now();
        const auto graph = explore(ExplorationInput{image, entries, linkViMask(image, base), base, data.data(), gs,
                                                    kMaxNodes},
                                   log);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t nodes = graph ? graph->nodes.size() : kMaxNodes + 1;
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%-14s %8zu nodes %8.3f s %10.0f nodes/s  peak RSS %7ld KiB%s\n", name, nodes, seconds,
                    double(nodes) / seconds, usage.ru_maxrss, graph ? "" : "  (node limit)");
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main()
{
    std::printf("interpreter copy: %zu bytes per queued state\n", sizeof(VU1Interpreter));
    runCase("chain", chainImage());
    runCase("wide", wideImage(17));
    runCase("xgkick", kickImage());
    runCase("node limit", limitImage());
    return 0;
}
