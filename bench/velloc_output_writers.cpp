// Output writer speed: the step form and the lean form (whole and split)
// written for chain graphs of 2k, 20k and 200k nodes, with the bytes
// written and the time each form takes. Run by hand: bench_velloc_output_writers.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vu1/flag_analysis.h"
#include "tools/vu1/lean_output.h"
#include "tools/vu1/run_sequence.h"
#include "tools/vu1/step_output.h"

namespace {

constexpr uint32_t kNopLower = 0x8000033cu;
constexpr uint32_t kAddUpper = 0x01e208e8u;   // ADD.xyzw VF03, VF01, VF02

// Every pair an ADD beside the lower NOP.
std::vector<uint8_t> addImage()
{
    std::vector<uint8_t> image(16384);
    for (uint32_t pc = 0; pc < 16384; pc += 8) {
        std::memcpy(image.data() + pc, &kNopLower, 4);
        std::memcpy(image.data() + pc + 4, &kAddUpper, 4);
    }
    return image;
}

// Node i runs the pair at 8 i (wrapping) and falls through to node i + 1;
// one in every 64 nodes is entered with a pending VF write, and the last
// node ends the program. `entries` nodes spread over the chain start runs.
std::vector<Node> chain(size_t count)
{
    std::vector<Node> nodes(count);
    for (size_t i = 0; i < count; ++i) {
        Node& n = nodes[i];
        n.pc = uint32_t(i * 8) & 0x3fffu;
        n.entrySnapshot.pc = uint16_t(n.pc);
        n.entrySnapshot.viBackup = 255;
        if (i % 64 == 0)
            n.entrySnapshot.timing = {{uint8_t(12 + i % 4), uint8_t(1 + i % 3)}};
        if (i + 1 < count)
            n.edges.push_back(Edge{nodes[i].pc == 0x3ff8u ? 0u : n.pc + 8, false, 0, i + 1});
        else
            n.exit = true;
    }
    return nodes;
}

template <typename F> double millis(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    const std::vector<uint8_t> image = addImage();
    const VU1Interpreter base = makeBaseInterpreter();
    const std::string dir = (std::filesystem::temp_directory_path() / "velloc_output_writers").string();
    std::filesystem::create_directories(dir);
    std::printf("%10s %8s %12s %10s\n", "nodes", "form", "bytes", "ms");
    for (size_t count : {size_t(2000), size_t(20000), size_t(200000)}) {
        const std::vector<Node> nodes = chain(count);
        std::vector<uint32_t> entries;
        std::vector<uint64_t> entryNodes;
        for (size_t e = 0; e < 8; ++e) {
            const uint64_t n = e * (count / 8);
            if (n < 2048) {
                entries.push_back(nodes[n].pc);
                entryNodes.push_back(n);
            }
        }
        const FlagAnalysis flags = analyseFlags(nodes, image, base);
        const std::string outPath = dir + "/vu1.cpp";
        for (const char* form : {"step", "lean", "split"}) {
            std::ostringstream out;
            const OutputFormInput input{nodes, entries, entryNodes, image, base, flags, false,
                                        std::strcmp(form, "split") == 0, outPath};
            std::ostringstream err;
            const double ms = millis([&] {
                if (std::strcmp(form, "step") == 0) {
                    writeStepPairConstants(out, input);
                    writeStepForm(out, input);
                } else {
                    emitLean(out, nodes, entries, entryNodes, image, base, flags.exactPcs, flags.supportedPcs,
                             flags.loopTargets, false, input.split, outPath, err);
                }
            });
            std::printf("%10zu %8s %12zu %10.1f\n", count, form, out.str().size(), ms);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
