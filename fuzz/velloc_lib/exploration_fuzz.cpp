// Arbitrary bytes as VU1 microcode (laid over NOP pairs): entry scan,
// exploration with a small node limit and the flag analysis. Checks the
// graph's own promises: edges name existing nodes, unsupported and exit
// nodes have no edges, conditional branches two, everything else one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "fuzz_exploration.h"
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
    FuzzExploration run;
    exploreFuzzInput(run, data, size, 2048, 100);
    const std::vector<uint8_t>& image = run.image;
    const VU1Interpreter& base = run.base;
    const std::vector<uint32_t>& entries = run.entries;
    const auto& graph = run.graph;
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
