#pragma once

// State-space exploration: runs copies of one interpreter pair by pair from
// every entry and records one node per distinct (pc, timing key).

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/vu1_records.h"

class GS;

// More nodes than this end the exploration.
inline constexpr size_t kMaxNodes = 200000;

// Quiet-NaN marks that trace where Q and P values came from.
inline constexpr uint32_t kProvenanceEntry = 0x7fc0a00fu;
inline constexpr uint32_t kProvenanceFdiv = 0x7fc0a001u;
inline constexpr uint32_t kProvenanceEfu0 = 0x7fc0a002u;
inline constexpr uint32_t kProvenanceEfu1 = 0x7fc0a003u;

struct ExplorationInput {
    const std::vector<uint8_t>& image;   // 16 KiB code image
    const std::vector<uint32_t>& entries;
    uint16_t linkViMask = 0;
    const VU1Interpreter& base;          // copied for every entry state, never changed
    uint8_t* vuData = nullptr;           // 16 KiB data memory shared by every state
    GS& gs;                              // receiver of XGKICK packets
    size_t maxNodes = kMaxNodes;
};

// Explores the graph. Writes the FDIV warnings and the summary line to `log`.
// Returns nothing after writing "velloc: state space too large (<n> nodes)"
// when the node limit is passed.
std::optional<Exploration> explore(const ExplorationInput& input, std::ostream& log);

// "<n> nodes (<x> exits, <u> unsupported)\n".
std::string explorationSummary(const std::vector<Node>& nodes);
