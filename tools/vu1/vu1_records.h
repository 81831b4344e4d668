#pragma once

// Records that the exploration produces and the flag analysis and both output
// forms read: the explored node graph, its timing snapshots and the results
// of the exact-flag analysis. Also the two hexadecimal formatters of every
// number in generated text.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Compact timing state of an interpreter (see Vu1Native::leanSnapshot).
struct LeanSnapshot {
    uint16_t pc = 0;             // pc, low 16 bits
    uint16_t branchTarget = 0;   // branch target, low 16 bits (pending or not)
    uint8_t flags = 0;           // bit 0 branch pending, bit 1 E bit seen, bit 2 stop after delay slot
    uint8_t branchDelay = 0;     // branch delay, low 8 bits
    uint8_t viBackup = 0;        // backed-up VI register index, 255 for none
    uint8_t qDue = 0;            // capped cycles until the FDIV result is due (0: due now or none)
    uint8_t pDue[2] = {0, 0};    // the same for EFU slots 0 and 1
    uint8_t efuBusy = 0;         // capped cycles until the EFU takes another operation
    // (index, cycles) of every register lane whose latest write is in flight:
    // VF lanes 0-127 (4 * reg + lane), VI 0x80-0x8f, ACC lanes 0x90-0x93.
    std::vector<std::pair<uint8_t, uint8_t>> timing;
    bool qPending = false;       // an FDIV result is pending
    bool pPending[2] = {false, false};  // an EFU result is pending in slot 0 / 1
};

// One successor of a node.
struct Edge {
    uint32_t pc = 0;             // pc of the successor state
    bool branchPending = false;  // the successor state has a branch pending
    uint32_t branchTarget = 0;   // the pending branch's target (meaningful when pending)
    uint64_t node = 0;           // index of the successor node
};

// "No node" in Node::kickWait.
inline constexpr uint64_t kNoNode = ~uint64_t(0);

// One explored combination of pc and timing state.
struct Node {
    uint32_t pc = 0;             // byte address of the pair this node executes
    uint32_t stall = 0;          // cycles the pair waited before issuing (0 when unsupported)
    bool exit = false;           // executing the pair ended the microprogram
    bool unsupported = false;    // not executed: reserved instruction or pair past code memory
    uint64_t kickWait = kNoNode; // XGKICK pair: node of the same pair issued from the drained state
    std::vector<Edge> edges;     // successors in the order found
    LeanSnapshot entrySnapshot;  // timing at entry, before the stall
    bool qCommitBefore = false;  // the FDIV result pending at entry reached Q during the stall
    bool qCommitAfter = false;   // ... reached Q while the pair executed
    int32_t pCommitBefore = -1;  // EFU slot whose pending result reached P during the stall
    int32_t pCommitAfter = -1;   // ... while the pair executed
    int32_t pNewSlot = -1;       // EFU slot that the pair's own EFU instruction took
    uint32_t drain = 0;          // kick-wait nodes: cycles to drain the entry state (0-4096)
    LeanSnapshot exitSnapshot;   // timing after the pair, filled only when exit is set
};

// The explored graph.
struct Exploration {
    std::vector<Node> nodes;            // in creation (and exploration) order
    std::vector<uint64_t> entryNodes;   // one node index per entry, in entry order
};

// Results of the exact-flag analysis.
struct FlagAnalysis {
    std::map<uint32_t, bool> supportedPcs;  // pcs with at least one supported node, each true
    std::set<uint32_t> exactPcs;            // pcs that must compute MAC/status exactly
    std::vector<bool> loopTargets;          // per node: target of a backward or self edge
    std::vector<bool> delaySlotTargets;     // per node: target of an edge with a branch pending
};

// "0x" and the value in lower-case hexadecimal without leading zeros ("0x0").
inline std::string hex(uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = digits[value & 15];
        value >>= 4;
    } while (value != 0);
    std::string text = "0x";
    while (n > 0)
        text += buffer[--n];
    return text;
}

// hex() followed by "u".
inline std::string hx(uint64_t value)
{
    return hex(value) + "u";
}
