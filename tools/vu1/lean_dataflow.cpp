/*
 * Computes, for the lean output form, which register lanes are known to hold normalised values and
 * how many cycles separate each pair from the last clip-flag write, using forward worklist passes
 * over the explored node graph. knownFieldPass carries a Known state from the entry nodes through
 * transferKnown along edges and kick-wait links. It meets states lane by lane until nothing
 * changes, then meets them per pc. clipAgePass carries the smallest age the same way.
 * upperKnownMask and fdivKnownMask read the per-pc map that knownFieldPass builds, so that pass
 * must run first.
 */
#include "tools/vu1/lean_dataflow.h"

#include <algorithm>
#include <deque>

using namespace leanword;

namespace {

using Pair = VU1Interpreter::DecodedInstructionPair;

bool inRange(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v >= lo && v <= hi;
}

// Classifies a lower word by its top seven bits for every primary opcode other than 0x40; any
// opcode not listed, reserved ones included, counts as ordinary.
int branchOrFlagKind(uint32_t op)
{
    switch (op) {
    case 0x20: case 0x21: case 0x24: case 0x25: case 0x28: case 0x29:
    case 0x2c: case 0x2d: case 0x2e: case 0x2f:
        return kLowerBranch;
    case 0x11:
        return kLowerClipWrite;
    case 0x10: case 0x12: case 0x13: case 0x1c:
        return kLowerClipRead;
    case 0x14: case 0x15: case 0x16: case 0x17: case 0x18: case 0x1a: case 0x1b:
        return kLowerFlags;
    case 0x01: case 0x05:
        return kLowerStore;
    default:
        return kLowerOrdinary;
    }
}

// Classifies the special code of an opcode-0x40 lower word whose low bits mark it special; codes
// outside the listed groups are ordinary.
int special2Kind(uint32_t code)
{
    if (code == 0x3f || code == 0x35 || code == 0x37)
        return kLowerStore;
    if (inRange(code, 0x38, 0x3a))
        return kLowerFdiv;
    // The mask keeps only the low six bits, so both 0x3b and 0x7b land here.
    if ((code & 0x3f) == 0x3b)
        return kLowerWait;
    // 0x77 and 0x7f are reserved: only the elementary-function positions count.
    if (inRange(code, 0x70, 0x76) || inRange(code, 0x78, 0x7a) || inRange(code, 0x7c, 0x7e))
        return kLowerEfu;
    if (code == 0x6c)
        return kLowerXgkick;
    return kLowerOrdinary;
}

// Without an exact rule the pass cannot tell which of fd, ft or ACC the upper op writes, so it
// drops every lane of all three.
void forgetUpperDestinations(Known& k, uint32_t upper)
{
    k.vfLanes[fd(upper)] = 0;
    k.vfLanes[ft(upper)] = 0;
    k.accLanes = 0;
}

// Drops every lane of all three register fields of a lower word, whichever of them the op actually
// writes.
void forgetLowerRegisters(Known& k, uint32_t lower)
{
    k.vfLanes[ft(lower)] = 0;
    k.vfLanes[fs(lower)] = 0;
    k.vfLanes[fd(lower)] = 0;
}

// Sets the given lanes when known and clears them otherwise, leaving other lanes as they are: mask
// 0xf, lanes 0x3, known false gives 0xc.
void setLanes(uint8_t& mask, uint32_t lanes, bool known)
{
    mask = static_cast<uint8_t>(known ? (mask | lanes) : (mask & ~lanes));
}

// Upper ops that applyUpperRule has a rule for: non-special indexes below 0x30, and special codes
// up to 0x1e, 0x20 to 0x2a and 0x2c to 0x30. Any other op falls back to forgetting its
// destinations.
bool upperQualifies(uint32_t upper)
{
    if (!special(upper))
        return (upper & 0x3fu) < 0x30;
    const uint32_t code = specialCode(upper);
    return code <= 0x1e || inRange(code, 0x20, 0x2a) || inRange(code, 0x2c, 0x30);
}

void applyUpperRule(Known& k, uint32_t upper)
{
    const uint32_t d = dest(upper);
    if (!special(upper)) {
        const uint32_t index = upper & 0x3fu;
        // These indexes read one ft lane chosen by the low two bits, so fd is known only where
        // that lane is known: 0 selects x (mask 8), 3 selects w (mask 1).
        if (inRange(index, 0x10, 0x17))
            setLanes(k.vfLanes[fd(upper)], d, (k.vfLanes[ft(upper)] & (8u >> (upper & 3u))) != 0);
        else if (index == 0x1d || index == 0x1f)
            setLanes(k.vfLanes[fd(upper)], d, k.iKnown != 0);
        else
            setLanes(k.vfLanes[fd(upper)], d, true);
        return;
    }
    // Special codes 0x10 to 0x13 make ft's written lanes known, 0x14 to 0x17 and 0x1d make them
    // unknown, and 0x2f and 0x30 change nothing. Every other qualifying code writes ACC with known
    // lanes.
    const uint32_t code = specialCode(upper);
    if (inRange(code, 0x10, 0x13))
        setLanes(k.vfLanes[ft(upper)], d, true);
    else if (inRange(code, 0x14, 0x17) || code == 0x1d)
        setLanes(k.vfLanes[ft(upper)], d, false);
    else if (code == 0x2f || code == 0x30)
        return;
    else
        setLanes(k.accLanes, d, true);
}

// Opcode 0x00 and special codes 0x34, 0x36 and 0x3d leave ft's written lanes unknown. Codes 0x30
// and 0x31 copy knowledge from fs into ft.
void applyOrdinaryLower(Known& k, uint32_t lower)
{
    const uint32_t d = dest(lower);
    const bool s2 = lowerSpecial2(lower);
    const uint32_t code = s2 ? specialCode(lower) : 0xffu;
    if (opcode(lower) == 0x00 || (s2 && (code == 0x34 || code == 0x36 || code == 0x3d))) {
        setLanes(k.vfLanes[ft(lower)], d, false);
    } else if (s2 && (code == 0x30 || code == 0x31)) {
        uint32_t source = k.vfLanes[fs(lower)];
        // Code 0x31 gives each ft lane the knowledge of the next fs lane, with w taking x's: fs
        // known only in x (0b1000) becomes 0b0001, known only in w.
        if (code == 0x31)
            source = ((source << 1) & 0xeu) | ((source >> 3) & 1u);
        // Lanes outside the destination mask keep their old knowledge.
        uint8_t& target = k.vfLanes[ft(lower)];
        target = static_cast<uint8_t>((target & ~d) | (source & d));
    } else if (!lowerHasRegisterCacheForm(lower)) {
        // The remaining register-cache ops write no VF register; any other op
        // may change what its fields name.
        forgetLowerRegisters(k, lower);
    }
}

Pair decodeAt(const LeanFlowInput& input, uint32_t pc)
{
    return input.decoder.decodeInstructionPair(input.image.data(), pc);
}

// A lane stays known only if both paths know it, so a join never claims more than every
// predecessor guarantees.
Known meet(const Known& a, const Known& b)
{
    Known r;
    for (size_t i = 0; i < r.vfLanes.size(); ++i)
        r.vfLanes[i] = a.vfLanes[i] & b.vfLanes[i];
    r.accLanes = a.accLanes & b.accLanes;
    r.qKnown = a.qKnown & b.qKnown;
    r.iKnown = a.iKnown & b.iKnown;
    return r;
}

} // namespace

// Starting value of every node before it is reached; a meet with it returns the other state
// unchanged.
Known Known::all()
{
    Known k;
    k.vfLanes.fill(0x0f);
    k.accLanes = 0x0f;
    k.qKnown = 1;
    k.iKnown = 1;
    return k;
}

// At an entry nothing but VF0 is taken as normalised, not even Q or I.
Known Known::entry()
{
    Known k;
    k.vfLanes[0] = 0x0f;
    return k;
}

int lowerKind(const Pair& pair)
{
    if (!lowerNamesInstruction(pair))
        return kLowerNone;
    const uint32_t op = opcode(pair.lower);
    if (op != 0x40)
        return branchOrFlagKind(op);
    // Opcode 0x40 words without the special marker in their low bits are ordinary.
    if (!special(pair.lower))
        return kLowerOrdinary;
    return special2Kind(specialCode(pair.lower));
}

bool lowerHasRegisterCacheForm(uint32_t lower)
{
    const uint32_t op = opcode(lower);
    if (op == 0x00 || op == 0x01 || op == 0x04 || op == 0x05 || op == 0x08 || op == 0x09)
        return true;
    if (op != 0x40)
        return false;
    if (!special(lower)) {
        const uint32_t funct = lower & 0x3fu;
        return inRange(funct, 0x30, 0x32) || funct == 0x34 || funct == 0x35;
    }
    const uint32_t code = specialCode(lower);
    return code == 0x30 || code == 0x31 || inRange(code, 0x34, 0x37) || inRange(code, 0x3c, 0x3f);
}

bool lowerNamesInstruction(const Pair& pair)
{
    return !pair.iBit && pair.lower != 0x8000033cu && pair.lower != 0;
}

// Non-special upper ops write fd. Among special codes only 0x10 to 0x17 and 0x1d write a VF
// register (ft), matching applyUpperRule.
bool upperWritesVf0(uint32_t upper)
{
    if (!special(upper))
        return fd(upper) == 0;
    const uint32_t code = specialCode(upper);
    return (inRange(code, 0x10, 0x17) || code == 0x1d) && ft(upper) == 0;
}

// Only opcode 0x00 and the listed special codes write ft, so only they, with ft equal to 0, write
// VF0.
bool lowerWritesVf0(const Pair& pair)
{
    if (!lowerNamesInstruction(pair) || ft(pair.lower) != 0)
        return false;
    if (opcode(pair.lower) == 0x00)
        return true;
    if (!lowerSpecial2(pair.lower))
        return false;
    switch (specialCode(pair.lower)) {
    case 0x30: case 0x31: case 0x34: case 0x36: case 0x3d: case 0x40: case 0x41: case 0x64:
        return true;
    default:
        return false;
    }
}

// The cases are tried in order: a VF0 write or a register hazard makes the pair conservative
// before the clip, exact-flag, I-bit and rule cases get a chance.
Known transferKnown(const LeanFlowInput& input, uint32_t pc, const Known& in, bool upperOnly)
{
    const Pair pair = decodeAt(input, pc);
    const uint32_t upper = pair.upper;
    Known k = in;

    const bool upperVf0 = upperWritesVf0(upper);
    const bool lowerVf0 = lowerWritesVf0(pair);
    bool forgetLower = false;
    // When the upper half writes VF0, the pass gives up on every register that either half names.
    if (upperVf0) {
        forgetUpperDestinations(k, upper);
        forgetLower = true;
    } else if (lowerVf0 || pair.hazardReg != 0) {
        if (!upperIsClip(upper))
            forgetUpperDestinations(k, upper);
        forgetLower = true;
    } else if (upperIsClip(upper)) {
        // CLIP writes no register.
    } else if (input.exactPcs.count(pc) || pair.iBit || input.exact) {
        forgetUpperDestinations(k, upper);
    } else if (upperQualifies(upper)) {
        applyUpperRule(k, upper);
    } else {
        forgetUpperDestinations(k, upper);
    }
    // fdivKnownMask stops here to get the state after the upper half alone.
    if (upperOnly)
        return k;

    if (pair.iBit) {
        k.iKnown = 1;
    } else if (forgetLower) {
        forgetLowerRegisters(k, pair.lower);
    } else {
        switch (lowerKind(pair)) {
        case kLowerOrdinary:
        case kLowerStore:
            applyOrdinaryLower(k, pair.lower);
            break;
        // Flag ops lose all three register fields; every other kind leaves the state as it is.
        case kLowerFlags:
            forgetLowerRegisters(k, pair.lower);
            break;
        default:
            break;
        }
    }
    // VF0 stays fully known even after a write to it.
    if (upperVf0 || lowerVf0)
        k.vfLanes[0] = 0x0f;
    return k;
}

// Worklist fixed point: states only lose lanes through meet, and a node is requeued only when its
// state changes, so the loop ends.
KnownFields knownFieldPass(const LeanFlowInput& input)
{
    const size_t count = input.nodes.size();
    KnownFields result;
    result.perNode.assign(count, Known::all());
    result.reached.assign(count, false);
    std::deque<size_t> work;

    const auto merge = [&](size_t index, const Known& incoming) {
        const Known candidate = result.reached[index] ? meet(result.perNode[index], incoming) : incoming;
        if (result.reached[index] && candidate == result.perNode[index])
            return;
        result.reached[index] = true;
        result.perNode[index] = candidate;
        work.push_back(index);
    };

    // Out-of-range entry indices are skipped; a repeated entry is queued twice but changes
    // nothing.
    for (uint64_t entry : input.entryNodes) {
        if (entry >= count)
            continue;
        result.perNode[entry] = Known::entry();
        result.reached[entry] = true;
        work.push_back(entry);
    }
    while (!work.empty()) {
        const size_t index = work.front();
        work.pop_front();
        const Node& node = input.nodes[index];
        // Exit and unsupported nodes pass no state on to their successors.
        if (node.exit || node.unsupported)
            continue;
        Known k = result.perNode[index];
        // The kick-wait jump is taken before the pair runs, so it carries the state before the
        // transfer. A due Q is committed on that path, which makes Q known. A self-link adds
        // nothing and is skipped.
        if (node.kickWait != kNoNode && node.kickWait != index && node.kickWait < count) {
            Known waited = k;
            if (node.entrySnapshot.qDue != 0)
                waited.qKnown = 1;
            merge(node.kickWait, waited);
        }
        if (node.qCommitBefore)
            k.qKnown = 1;
        k = transferKnown(input, node.pc, k, false);
        if (node.qCommitAfter)
            k.qKnown = 1;
        for (const Edge& edge : node.edges)
            if (edge.node < count)
                merge(edge.node, k);
    }

    // The per-pc state is the one the pair itself sees, after any Q commit scheduled before it. It
    // is met over every reached supported node at that pc.
    for (size_t i = 0; i < count; ++i) {
        const Node& node = input.nodes[i];
        if (!result.reached[i] || node.unsupported)
            continue;
        Known k = result.perNode[i];
        if (node.qCommitBefore)
            k.qKnown = 1;
        const auto [it, inserted] = result.byPc.emplace(node.pc, k);
        if (!inserted)
            it->second = meet(it->second, k);
    }
    return result;
}

// Ages only shrink, are capped at 255, and a node is requeued only when its age drops, so the pass
// ends. Entry nodes keep 255, meaning no clip write seen.
ClipAges clipAgePass(const LeanFlowInput& input)
{
    const size_t count = input.nodes.size();
    ClipAges result;
    result.perNode.assign(count, 255);
    std::vector<bool> reached(count, false);
    std::deque<size_t> queue;
    for (uint64_t entry : input.entryNodes) {
        if (entry >= count)
            continue;
        reached[entry] = true;
        queue.push_back(entry);
    }
    const auto lower = [&](size_t target, uint32_t age) {
        if (target >= count || (reached[target] && age >= result.perNode[target]))
            return;
        reached[target] = true;
        result.perNode[target] = static_cast<uint8_t>(std::min<uint32_t>(age, 255));
        queue.push_back(target);
    };
    while (!queue.empty()) {
        const size_t n = queue.front();
        queue.pop_front();
        const Node& node = input.nodes[n];
        if (node.exit || node.unsupported)
            continue;
        const uint32_t a = result.perNode[n];
        // The kick-wait target is entered from this node's entry, so it gets this node's age as a
        // lower bound.
        if (node.kickWait != kNoNode && node.kickWait != n)
            lower(node.kickWait, a);
        const Pair pair = decodeAt(input, node.pc);
        const bool writesClip = upperIsClip(pair.upper) || lowerKind(pair) == kLowerClipWrite;
        // A clip write puts the next entry one cycle after it. Otherwise the age grows by this
        // node's stall plus one cycle: age 2 with stall 3 gives 6.
        const uint32_t v = writesClip ? 1u : a + node.stall + 1u;
        for (const Edge& edge : node.edges)
            lower(edge.node, v);
    }
    for (size_t i = 0; i < count; ++i) {
        const Node& node = input.nodes[i];
        if (node.unsupported)
            continue;
        // Adding the node's stall counts cycles up to the pair itself: a clip write followed by a
        // node with stall 2 gives 1 + 2 = 3.
        const uint32_t value = std::min<uint32_t>(255, node.stall + result.perNode[i]);
        const auto [it, inserted] = result.byPc.emplace(node.pc, value);
        if (!inserted)
            it->second = std::min(it->second, value);
    }
    return result;
}

// Returns 0 (nothing known) for a pc with no reached supported node. Example: fs known in x and y,
// ft in w, ACC in none and Q known gives 0xc | 0x10 | 0x1000 = 0x101c.
uint32_t upperKnownMask(const LeanFlowInput& input, const std::map<uint32_t, Known>& knownByPc, uint32_t pc)
{
    const auto it = knownByPc.find(pc);
    if (it == knownByPc.end())
        return 0;
    const Known& k = it->second;
    const uint32_t upper = decodeAt(input, pc).upper;
    return (k.vfLanes[fs(upper)] & 0xfu) | ((k.vfLanes[ft(upper)] & 0xfu) << 4) | ((k.accLanes & 0xfu) << 8) |
           (k.qKnown ? 1u << 12 : 0u) | (k.iKnown ? 1u << 13 : 0u);
}

uint32_t fdivKnownMask(const LeanFlowInput& input, const std::map<uint32_t, Known>& knownByPc, uint32_t pc)
{
    const auto it = knownByPc.find(pc);
    if (it == knownByPc.end())
        return 0;
    const Pair pair = decodeAt(input, pc);
    // With a register hazard the state before the pair is used as it is; otherwise the upper
    // half's effect is applied first.
    const Known k = pair.hazardReg != 0 ? it->second : transferKnown(input, pc, it->second, true);
    return (k.vfLanes[fs(pair.lower)] & 0xfu) | ((k.vfLanes[ft(pair.lower)] & 0xfu) << 4);
}
