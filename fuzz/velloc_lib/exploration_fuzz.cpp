// Arbitrary bytes as VU1 microcode (laid over NOP pairs): entry scan,
// exploration with a small node limit and the flag analysis. Checks the
// graph's own promises: edges name existing nodes, unsupported and exit
// nodes have no edges, conditional branches two, everything else one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "runtime/gs/gs_frontend.h"
#include "tools/vu1/entry_points.h"
#include "tools/vu1/exploration.h"
#include "tools/vu1/flag_analysis.h"
#include "tools/vu1/run_sequence.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image(16384);
    for (size_t pc = 0; pc < image.size(); pc += 8) {
        const uint8_t nop[8] = {0x3c, 0x03, 0x00, 0x80, 0xff, 0x02, 0x00, 0x00};
        std::copy(nop, nop + 8, image.begin() + long(pc));
    }
    std::copy(data, data + std::min<size_t>(size, 2048), image.begin());

    static GS gs;
    const VU1Interpreter base = makeBaseInterpreter();
    std::vector<uint32_t> entries = entryPoints(image, base, {});
    if (entries.empty())
        entries.push_back(0);
    std::vector<uint8_t> vuData(16384, 0);
    std::ostringstream log;
    const auto graph =
        explore(ExplorationInput{image, entries, linkViMask(image, base), base, vuData.data(), gs, 100}, log);
    if (!graph)
        return 0;
    const std::vector<Node>& nodes = graph->nodes;
    for (const Node& node : nodes) {
        for (const Edge& edge : node.edges)
            check(edge.node < nodes.size() && nodes[edge.node].pc == edge.pc);
        if (node.unsupported || node.exit)
            check(node.edges.empty());
        else
            check(node.edges.size() == 1 || node.edges.size() == 2);
        check(node.kickWait == kNoNode || (node.kickWait < nodes.size() && nodes[node.kickWait].pc == node.pc));
        check(node.drain <= 4096);
    }
    const FlagAnalysis flags = analyseFlags(nodes, image, base);
    check(flags.loopTargets.size() == nodes.size() && flags.delaySlotTargets.size() == nodes.size());
    for (const auto& [pc, supported] : flags.supportedPcs)
        check(supported && pc + 8 <= 16384);
    return 0;
}
