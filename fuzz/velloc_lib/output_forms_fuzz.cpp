// Arbitrary bytes as VU1 microcode (laid over NOP pairs), explored with a
// small node limit, then written in the step form and the lean form. Both
// writers must finish on every explored graph: the lean form reports no
// graph failure, every node gets its label, and both files end with the
// image-hash query.
// Runs in the test suite: 4000
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_exploration.h"
#include "tools/vu1/entry_points.h"
#include "tools/vu1/exploration.h"
#include "tools/vu1/flag_analysis.h"
#include "tools/vu1/lean_output.h"
#include "tools/vu1/run_sequence.h"
#include "tools/vu1/step_output.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool endsWithHash(const std::string& text)
{
    const std::string tail = "ull;\n}\n";
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzExploration run;
    exploreFuzzInput(run, data, size, 1024, 200);
    const std::vector<uint8_t>& image = run.image;
    const VU1Interpreter& base = run.base;
    const std::vector<uint32_t>& entries = run.entries;
    const auto& graph = run.graph;
    if (!graph)
        return 0;
    const FlagAnalysis flags = analyseFlags(graph->nodes, image, base);
    const std::string outPath = "fuzz.cpp";
    for (bool exact : {false, true}) {
        const OutputFormInput input{graph->nodes, entries, graph->entryNodes, image, base, flags, exact, false, outPath};
        std::ostringstream step;
        writeStepPairConstants(step, input);
        writeStepForm(step, input);
        const std::string stepText = step.str();
        check(endsWithHash(stepText));
        for (size_t i = 0; i < graph->nodes.size(); ++i)
            check(stepText.find("\nN" + std::to_string(i) + ":\n") != std::string::npos);

        std::ostringstream lean;
        std::ostringstream err;
        check(emitLean(lean, graph->nodes, entries, graph->entryNodes, image, base, flags.exactPcs, flags.supportedPcs,
                       flags.loopTargets, exact, false, outPath, err));
        check(err.str().empty());
        check(endsWithHash(lean.str()));
    }
    return 0;
}
