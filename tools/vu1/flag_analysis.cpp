// Exact-flag analysis over the explored graph, merged by pc.

#include "tools/vu1/flag_analysis.h"

#include <algorithm>
#include <map>

namespace {

using PcGraph = std::map<uint32_t, std::set<uint32_t>>;

// A writer four or more pairs before a reader ends that reader's walk.
constexpr uint32_t kWriterReach = 4;

struct PcFacts {
    PcGraph successors;
    std::set<uint32_t> readers;
    std::set<uint32_t> writers;
    // Some pair can read the sticky status bits, which every writer ORs into
    // and only FSSET clears, however far back the writer lies.
    bool stickyReader = false;
    // Delay slots of JR and JALR: the pair after one may be a target that
    // exploration never reached, where the interpreter takes over and may
    // read MAC and status.
    std::set<uint32_t> jumpSlots;
};

bool isJump(uint32_t lower)
{
    return (lower >> 25) == 0x24 || (lower >> 25) == 0x25;   // JR JALR
}

PcFacts collectFacts(const std::vector<Node>& nodes, const std::vector<uint8_t>& image, const VU1Interpreter& decoder)
{
    PcFacts facts;
    for (const Node& node : nodes) {
        std::set<uint32_t>& next = facts.successors[node.pc];
        for (const Edge& edge : node.edges)
            next.insert(nodes[edge.node].pc);
        if (node.kickWait != kNoNode)
            next.insert(nodes[node.kickWait].pc);
    }
    for (const Node& node : nodes) {
        if (node.unsupported) {
            // The interpreter takes over there and may read anything.
            facts.readers.insert(node.pc);
            facts.stickyReader = true;
            continue;
        }
        if (uint64_t(node.pc) + 8 > image.size())
            continue;
        const VU1Interpreter::DecodedInstructionPair pair = decoder.decodeInstructionPair(image.data(), node.pc);
        if (!pair.iBit && lowerReadsFlags(pair.lower))
            facts.readers.insert(node.pc);
        if (upperWritesFlags(pair.upper))
            facts.writers.insert(node.pc);
        if (!pair.iBit && isJump(pair.lower))
            for (const Edge& edge : node.edges)
                facts.jumpSlots.insert(nodes[edge.node].pc);
    }
    // After a hand-over the interpreter also runs code that exploration never
    // reached, so a sticky reader anywhere in the image counts.
    for (uint32_t pc = 0; !facts.stickyReader && uint64_t(pc) + 8 <= image.size(); pc += 8) {
        const VU1Interpreter::DecodedInstructionPair pair = decoder.decodeInstructionPair(image.data(), pc);
        facts.stickyReader = !pair.iBit && lowerReadsStickyFlags(pair.lower);
    }
    return facts;
}

PcGraph invert(const PcGraph& successors)
{
    PcGraph predecessors;
    for (const auto& [pc, next] : successors)
        for (uint32_t s : next)
            predecessors[s].insert(pc);
    return predecessors;
}

// Backward walk from every reader with depths saturating at kWriterReach,
// and from the reader that may follow each jump's delay slot, one pair on;
// every writer when a sticky bit can be read.
std::set<uint32_t> exactSet(const PcFacts& facts)
{
    const PcGraph predecessors = invert(facts.successors);
    std::map<uint32_t, uint32_t> visitedDepths;
    std::vector<uint64_t> stack;
    std::set<uint32_t> exact;
    if (facts.stickyReader)
        exact = facts.writers;
    for (uint32_t reader : facts.readers) {
        visitedDepths[reader] |= 1u;
        stack.push_back(reader);
        exact.insert(reader);
    }
    for (uint32_t slot : facts.jumpSlots) {
        exact.insert(slot);
        uint32_t& mask = visitedDepths[slot];
        if ((mask & 2u) == 0) {
            mask |= 2u;
            stack.push_back(uint64_t(slot) | (uint64_t(1) << 32));
        }
    }
    while (!stack.empty()) {
        const uint64_t word = stack.back();
        stack.pop_back();
        const uint32_t pc = static_cast<uint32_t>(word);
        const uint32_t n = static_cast<uint32_t>(word >> 32) + 1;
        const uint32_t e = std::min(n, kWriterReach);
        const auto found = predecessors.find(pc);
        if (found == predecessors.end())
            continue;
        for (uint32_t q : found->second) {
            exact.insert(q);
            if (facts.writers.count(q) != 0 && n >= kWriterReach)
                continue;
            uint32_t& mask = visitedDepths[q];
            if (mask & (1u << e))
                continue;
            mask |= 1u << e;
            stack.push_back(uint64_t(q) | (uint64_t(e) << 32));
        }
    }
    return exact;
}

} // namespace

bool lowerReadsFlags(uint32_t lower)
{
    switch (lower >> 25) {
    case 0x14: case 0x15: case 0x16: case 0x17:   // FSEQ FSSET FSAND FSOR
    case 0x18: case 0x1a: case 0x1b:              // FMEQ FMAND FMOR
        return true;
    default:
        return false;
    }
}

bool lowerReadsStickyFlags(uint32_t lower)
{
    switch (lower >> 25) {
    case 0x14: case 0x17:   // FSEQ FSOR
        return true;
    case 0x16:              // FSAND, when its mask has a bit of ZS SS US OS
        return (lower & 0x3c0u) != 0;
    default:
        return false;
    }
}

bool upperWritesFlags(uint32_t upper)
{
    if (((upper >> 21) & 0xfu) == 0)   // no lane written: no flag entry
        return false;
    const uint32_t opcode = upper & 0x3f;
    const uint32_t index = opcode < 0x3c ? opcode : ((upper >> 6) & 0x1f) * 4 + (upper & 3);
    return index <= 0x0f || (index >= 0x18 && index <= 0x1c) || index == 0x1e || (index >= 0x20 && index <= 0x2a) ||
           (index >= 0x2c && index <= 0x2e);
}

FlagAnalysis analyseFlags(const std::vector<Node>& nodes, const std::vector<uint8_t>& image,
                          const VU1Interpreter& decoder)
{
    FlagAnalysis result;
    for (const Node& node : nodes)
        if (!node.unsupported)
            result.supportedPcs[node.pc] = true;
    result.exactPcs = exactSet(collectFacts(nodes, image, decoder));
    result.loopTargets.assign(nodes.size(), false);
    result.delaySlotTargets.assign(nodes.size(), false);
    for (const Node& node : nodes)
        for (const Edge& edge : node.edges) {
            if (nodes[edge.node].pc <= node.pc)
                result.loopTargets[edge.node] = true;
            if (edge.branchPending)
                result.delaySlotTargets[edge.node] = true;
        }
    return result;
}

std::string flagsLine(const FlagAnalysis& flags)
{
    return std::to_string(flags.exactPcs.size()) + " of " + std::to_string(flags.supportedPcs.size()) +
           " pairs need exact MAC/status flags\n";
}

bool flagsExact(const FlagAnalysis& flags)
{
    if (flags.exactPcs.size() != flags.supportedPcs.size())
        return false;
    return std::equal(flags.exactPcs.begin(), flags.exactPcs.end(), flags.supportedPcs.begin(),
                      [](uint32_t pc, const auto& entry) { return pc == entry.first; });
}
