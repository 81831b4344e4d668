// Breadth-first exploration of (pc, timing key) states over interpreter copies.

#include "tools/vu1/exploration.h"

#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "tools/vu1/code_image.h"
#include "tools/vu1/vu1_timing.h"

namespace {

using Pair = VU1Interpreter::DecodedInstructionPair;

constexpr uint32_t kDataSize = 0x4000;
constexpr uint32_t kCodeSize = 0x4000;
// Caps drainInPlace, so a unit that never becomes ready cannot hang the exploration.
constexpr int kMaxDrainCycles = 4096;

// memcpy copies the bit pattern between float and integer without breaking aliasing rules.
uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float bitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// EFU slot whose mark P carries, or -1.
int32_t efuMarkSlot(float p)
{
    // Compares exact bit patterns against the marks that markPendingResults stores in the pending
    // EFU values.
    const uint32_t bits = floatBits(p);
    if (bits == kProvenanceEfu0)
        return 0;
    if (bits == kProvenanceEfu1)
        return 1;
    return -1;
}

bool isXgkickPair(const Pair& pair)
{
    return !pair.iBit && pair.lowerUsage.pipeline == Vu1Native::Pipeline::Xgkick;
}

// IBEQ, IBNE, IBLTZ, IBGTZ, IBLEZ, IBGEZ: both outcomes are explored.
bool isConditionalBranch(const Pair& pair)
{
    // Bits 31–28 equal to 0101 select 7-bit lower opcodes 0x28–0x2F within the Branch pipeline.
    return !pair.iBit && pair.lowerUsage.pipeline == Vu1Native::Pipeline::Branch && (pair.lower >> 28) == 0x5;
}

// Advances an idle copy until nothing is in flight (at most 4096 cycles).
void drainInPlace(VU1Interpreter& vu)
{
    // Uses the same per-cycle steps as single stepping but without moving an XGKICK transfer on.
    // It stops early once drained.
    for (int k = 0; k < kMaxDrainCycles && !Vu1Native::timingDrained(vu); ++k) {
        vu.cycle += 1;
        vu.state.cycleMirror = vu.cycle;
        if (vu.cycle >= vu.nextCommitCycle)
            vu.commitReadyPipelines();
    }
}

// The graph under construction with its key table and work list.
class Explorer {
public:
    Explorer(const ExplorationInput& input, std::ostream& log) : in_(input), log_(log) {}

    // Each entry pc gets one node; two entries with equal pc and key share a node index. The size
    // check runs before each step, so the final graph can exceed maxNodes by the nodes added in
    // the last step.
    std::optional<Exploration> run()
    {
        for (uint32_t entry : in_.entries) {
            VU1Interpreter copy(in_.base);
            copy.state.pc = entry;
            graph_.entryNodes.push_back(getNode(copy));
        }
        while (!work_.empty()) {
            if (graph_.nodes.size() > in_.maxNodes) {
                log_ << "velloc: state space too large (" << graph_.nodes.size() << " nodes)\n";
                return std::nullopt;
            }
            // The item owns its interpreter copy, which step then changes in place.
            WorkItem item = std::move(work_.front());
            work_.pop_front();
            step(item.node, *item.state);
        }
        log_ << explorationSummary(graph_.nodes);
        return std::move(graph_);
    }

private:
    struct WorkItem {
        size_t node;
        std::unique_ptr<VU1Interpreter> state;
    };

    size_t getNode(const VU1Interpreter& vu)
    {
        // The node key is the pc's four raw bytes followed by the timing key. States that differ
        // only in register values outside the keyed VI registers merge into one node.
        std::string key(4, '\0');
        std::memcpy(key.data(), &vu.state.pc, 4);
        key += Vu1Native::timingKey(vu, in_.linkViMask);
        // The current node count is the candidate index, so a new key takes the next free index.
        const auto [it, inserted] = index_.try_emplace(std::move(key), graph_.nodes.size());
        if (!inserted)
            return it->second;
        Node node;
        node.pc = vu.state.pc;
        graph_.nodes.push_back(std::move(node));
        // Only a newly created node is queued, so each node is stepped exactly once, in
        // breadth-first order.
        work_.push_back({it->second, std::make_unique<VU1Interpreter>(vu)});
        return it->second;
    }

    void addEdge(size_t from, const VU1Interpreter& vu)
    {
        Edge edge;
        edge.pc = vu.state.pc;
        edge.branchPending = vu.state.branchPending != 0;
        edge.branchTarget = vu.state.branchTarget;
        edge.node = getNode(vu);
        graph_.nodes[from].edges.push_back(edge);   // re-indexed: getNode may grow the list
    }

    void step(size_t i, VU1Interpreter& s)
    {
        const uint32_t pc = graph_.nodes[i].pc;
        graph_.nodes[i].entrySnapshot = Vu1Native::leanSnapshot(s);
        if (graph_.nodes[i].entrySnapshot.qPending && graph_.nodes[i].entrySnapshot.qDue == 0)
            log_ << "warning: node " << i << " has an FDIV result due at entry\n";

        // A pair that would run past the 16 KiB code memory makes the node unsupported, with no
        // edges.
        if (uint64_t(pc) + 8 > kCodeSize) {
            graph_.nodes[i].unsupported = true;
            return;
        }
        const Pair pair = s.decodeInstructionPair(in_.image.data(), pc);
        if (pair.upperUsage.reserved || pair.lowerUsage.reserved) {
            graph_.nodes[i].unsupported = true;
            return;
        }

        // A drained copy of the state becomes its own node, recorded as kickWait, and drain keeps
        // the cycles that drain takes. Exploration goes on from the undrained state.
        if (isXgkickPair(pair)) {
            VU1Interpreter drained(s);
            drainInPlace(drained);
            const size_t wait = getNode(drained);
            graph_.nodes[i].kickWait = wait;
            graph_.nodes[i].drain = Vu1Native::drainCycles(s);
        }

        // Setting the marks before the stall means any result that commits while waiting leaves
        // its mark in Q or P. That is what the two "before" fields read.
        markPendingResults(s);
        graph_.nodes[i].stall = Vu1Native::resolveStall(s, pair);
        graph_.nodes[i].qCommitBefore = floatBits(s.state.q) == kProvenanceFdiv;
        graph_.nodes[i].pCommitBefore = efuMarkSlot(s.state.p);
        // The busy bits are taken before execution, so pNewSlot names only a slot that this pair
        // started.
        const bool efuBusy0 = s.efuPending[0].busy;
        const bool efuBusy1 = s.efuPending[1].busy;
        // Q and P are reset to the entry mark, so a mark seen after execution comes from a commit
        // during the pair.
        s.state.q = bitsFloat(kProvenanceEntry);
        s.state.p = bitsFloat(kProvenanceEntry);

        s.dataMemory = in_.vuData;
        s.dataSize = kDataSize;
        s.gs = &in_.gs;
        s.memory = nullptr;
        const bool ended = s.executePair(pair, in_.vuData, kDataSize, in_.gs, nullptr, kCodeSize);
        // Clearing these after each pair keeps any running transfer and reserved-instruction
        // report out of the successor states.
        s.xgkickActive = 0;
        s.reservedReported = 0;

        Node& node = graph_.nodes[i];
        node.qCommitAfter = floatBits(s.state.q) == kProvenanceFdiv;
        node.pCommitAfter = efuMarkSlot(s.state.p);
        if (!efuBusy0 && s.efuPending[0].busy)
            node.pNewSlot = 0;
        if (!efuBusy1 && s.efuPending[1].busy)
            node.pNewSlot = 1;

        if (ended) {
            node.exit = true;
            node.exitSnapshot = Vu1Native::leanSnapshot(s);
        } else if (isConditionalBranch(pair)) {
            VU1Interpreter taken(s);
            taken.state.branchPending = 1;
            // The target is pc + 8 plus the low immediate bits times 8, wrapped to 14 bits. For
            // example, at pc 0x100 with an offset of all ones, 0x108 + 0x3FF8 = 0x4100, which
            // wraps to 0x100, the branch itself.
            taken.state.branchTarget = (pc + 8 + (pair.lower << 3)) & 0x3fffu;
            // Both successors clear the delay count. Only the taken one keeps a pending branch.
            taken.state.branchDelay = 0;
            addEdge(i, taken);
            VU1Interpreter notTaken(s);
            notTaken.state.branchPending = 0;
            notTaken.state.branchDelay = 0;
            addEdge(i, notTaken);
        } else {
            addEdge(i, s);
        }
    }

    // Q and P hold the entry mark; pending FDIV and EFU values their own.
    static void markPendingResults(VU1Interpreter& s)
    {
        // Q and P start from the entry mark. Each busy unit's pending value is replaced by its own
        // mark, so later reads can tell which unit committed.
        s.state.q = bitsFloat(kProvenanceEntry);
        s.state.p = bitsFloat(kProvenanceEntry);
        if (s.fdivPending.busy)
            s.fdivPending.value = kProvenanceFdiv;
        if (s.efuPending[0].busy)
            s.efuPending[0].value = kProvenanceEfu0;
        if (s.efuPending[1].busy)
            s.efuPending[1].value = kProvenanceEfu1;
    }

    const ExplorationInput& in_;
    std::ostream& log_;
    Exploration graph_;
    std::unordered_map<std::string, size_t> index_;
    std::deque<WorkItem> work_;
};

} // namespace

std::optional<Exploration> explore(const ExplorationInput& input, std::ostream& log)
{
    return Explorer(input, log).run();
}

std::string explorationSummary(const std::vector<Node>& nodes)
{
    // Counts nodes, exits and unsupported nodes for the one-line log summary.
    size_t exits = 0;
    size_t unsupported = 0;
    for (const Node& node : nodes) {
        exits += node.exit ? 1 : 0;
        unsupported += node.unsupported ? 1 : 0;
    }
    return std::to_string(nodes.size()) + " nodes (" + std::to_string(exits) + " exits, " +
           std::to_string(unsupported) + " unsupported)\n";
}
