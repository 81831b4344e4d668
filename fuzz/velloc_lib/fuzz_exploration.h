// Shared set-up of the velloc fuzzers: arbitrary bytes laid over a code image
// of NOP pairs, the entry scan, and an exploration with a small node limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include "runtime/gs/gs_frontend.h"
#include "tools/vu1/entry_points.h"
#include "tools/vu1/exploration.h"
#include "tools/vu1/run_sequence.h"

struct FuzzExploration {
    std::vector<uint8_t> image;
    VU1Interpreter base = makeBaseInterpreter();
    std::vector<uint32_t> entries;
    std::vector<uint8_t> vuData = std::vector<uint8_t>(16384, 0);
    std::optional<Exploration> graph;
};

// `maxCodeBytes` of the input replace the start of the image; `maxNodes`
// bounds the exploration. Fills `run` in place: the exploration refers to it.
inline void exploreFuzzInput(FuzzExploration& run, const uint8_t* data, size_t size, size_t maxCodeBytes,
                             size_t maxNodes)
{
    run.image.resize(16384);
    for (size_t pc = 0; pc < run.image.size(); pc += 8) {
        const uint8_t nop[8] = {0x3c, 0x03, 0x00, 0x80, 0xff, 0x02, 0x00, 0x00};
        std::copy(nop, nop + 8, run.image.begin() + long(pc));
    }
    std::copy(data, data + std::min(size, maxCodeBytes), run.image.begin());

    static GS gs;
    run.entries = entryPoints(run.image, run.base, {});
    if (run.entries.empty())
        run.entries.push_back(0);
    std::ostringstream log;
    run.graph = explore(ExplorationInput{run.image, run.entries, linkViMask(run.image, run.base), run.base,
                                         run.vuData.data(), gs, maxNodes},
                        log);
}
