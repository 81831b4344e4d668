// Exploration speed and memory: nodes explored per second and peak resident
// memory for a chain program, a wide-frontier program, an XGKICK-heavy
// program and an image at the node limit. Each case runs in its own child
// process so its peak memory is its own. Run by hand: bench_velloc_explore.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
#include "tools/vu1/tool_driver.h"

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

size_t exploredNodes(const std::vector<uint8_t>& image)
{
    const VU1Interpreter base = makeBaseInterpreter();
    GS gs;
    std::vector<uint8_t> data(16384, 0);
    const std::vector<uint32_t> entries = {0};
    std::ostringstream log;
    const auto graph =
        explore(ExplorationInput{image, entries, linkViMask(image, base), base, data.data(), gs, kMaxNodes}, log);
    return graph ? graph->nodes.size() : kMaxNodes + 1;
}

// Runs velloc on the image (whole or split) and compiles every generated file
// against the test stand-in of the runtime layer, each compile capped at
// five minutes.
void compileCase(const std::string& name, const std::vector<uint8_t>& image, bool split)
{
    const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path();
    std::string folder = "velloc_bench_" + name;
    for (char& c : folder)
        c = c == ' ' ? '_' : c;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / folder;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / "image.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    std::string command = "DRAVO_VU1_RECOMP_FLAGS= " + std::filesystem::read_symlink("/proc/self/exe").string() + " --velloc --image " +
                          (dir / "image.bin").string() + " --out " + (dir / "out.cpp").string() + " --entries 0" +
                          (split ? " --split" : "") + " 2> " + (dir / "velloc.log").string();
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) {
        std::ifstream log(dir / "velloc.log");
        std::string line, last;
        while (std::getline(log, line))
            last = line;
        std::printf("%-24s velloc failed: %s\n", name.c_str(), last.c_str());
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".cpp")
            continue;
        const std::string compile = "timeout 300 g++ -std=c++20 -O1 -c -I " + (source / "tests/tools/vu1/standin").string() +
                                    " -I " + source.string() + " " + entry.path().string() + " -o /dev/null";
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(compile.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-24s %-16s %9ju bytes  compile %7.2f s%s\n", name.c_str(), entry.path().filename().c_str(),
                    uintmax_t(std::filesystem::file_size(entry.path())), seconds, status == 0 ? "" : "  (failed or capped)");
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
}

} // namespace

int main(int argc, char** argv)
{
    // The compile cases run velloc through this same executable.
    if (argc > 1 && std::string(argv[1]) == "--velloc") {
        argv[1] = argv[0];
        return dravo_vu1_recomp_main(argc - 1, argv + 1);
    }
    std::printf("interpreter copy: %zu bytes per queued state\n", sizeof(VU1Interpreter));
    runCase("chain", chainImage());
    runCase("wide", wideImage(17));
    runCase("xgkick", kickImage());
    runCase("node limit", limitImage());

    // Generated-file compile time at about 2k, 20k and 100k nodes.
    for (size_t target : {2000u, 20000u, 100000u}) {
        // The number of choice levels whose node count lies nearest the target.
        int levels = 1;
        size_t best = SIZE_MAX;
        for (int l = 1; l <= 17; ++l) {
            const size_t nodes = exploredNodes(wideImage(l));
            const size_t distance = nodes > target ? nodes - target : target - nodes;
            if (distance < best) {
                best = distance;
                levels = l;
            }
        }
        const std::vector<uint8_t> image = wideImage(levels);
        const std::string name = std::to_string(exploredNodes(image)) + " nodes";
        compileCase(name + " whole", image, false);
        compileCase(name + " split", image, true);
    }
    return 0;
}
