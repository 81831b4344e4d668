#include "recompiler/input/code_scan.h"

#include <algorithm>
#include <string>
#include <utility>

#include "recompiler/input/section_lookup.h"
#include "recompiler/input/walk_graph.h"

namespace cindral {
namespace {

// Raw fields and the instruction classes the scan looks for.
struct Word {
    uint32_t w;
    uint32_t op() const { return w >> 26; }
    uint32_t rs() const { return (w >> 21) & 31; }
    uint32_t rt() const { return (w >> 16) & 31; }
    uint32_t rd() const { return (w >> 11) & 31; }
    uint32_t sa() const { return (w >> 6) & 31; }
    uint32_t funct() const { return w & 63; }
    int32_t simm() const { return static_cast<int16_t>(w & 0xffff); }
    uint32_t imm() const { return w & 0xffff; }
    uint32_t index() const { return w & 0x3ffffff; }

    bool isLui() const { return op() == 15; }
    bool isAddImm() const { return op() == 9 || op() == 25; }
    bool isOri() const { return op() == 13; }
    bool isRegimm() const { return op() == 1; }
    bool isCondBranch() const {
        const uint32_t o = op();
        if ((o >= 4 && o <= 7) || (o >= 20 && o <= 23)) return true;
        if (o != 1) return false;
        const uint32_t t = rt();
        return t <= 3 || (t >= 16 && t <= 19);
    }
    bool isLikely() const {
        const uint32_t o = op();
        if (o >= 20 && o <= 23) return true;
        const uint32_t t = rt();
        return o == 1 && (t == 2 || t == 3 || t == 18 || t == 19);
    }
    bool isJ() const { return op() == 2; }
    bool isJal() const { return op() == 3; }
    bool isJr() const { return op() == 0 && funct() == 8; }
    bool isJalr() const { return op() == 0 && funct() == 9; }
    // The branches and jumps whose next word (the delay slot) runs with them.
    bool hasDelaySlot() const { return isCondBranch() || isJ() || isJal() || isJr() || isJalr(); }
    bool isBranchOrJump() const {
        const uint32_t o = op();
        return (o >= 1 && o <= 7) || (o >= 20 && o <= 23) || isJr() || isJalr();
    }
    bool isReturn() const { return op() == 0 && rs() == 31 && funct() == 8; }
    bool isUnconditionalBeq() const { return op() == 4 && rs() == 0 && rt() == 0; }
    bool isStackAdjust() const { return isAddImm() && rs() == 29 && rt() == 29 && (w & 0x8000); }
    bool isStore() const { return op() == 43 || op() == 31 || op() == 63; }
    bool isReturnAddressSave() const { return isStore() && rs() == 29 && rt() == 31; }
    bool isWordLoad() const { return op() == 35 || op() == 39; }
    // The value an add-immediate or ORI makes from tracked high part `high`.
    uint32_t materialize(uint32_t high) const {
        return isAddImm() ? high + static_cast<uint32_t>(simm()) : (high | imm());
    }
};

constexpr uint32_t kArgumentRegs = 0x00000FF0;        // $a0..$t3 (4..11)
constexpr uint32_t kFirstArgumentRegs = 0x000000F0;   // $a0..$a3 (4..7)
constexpr uint32_t kPreservedAcrossCall = 0x70FF0000; // $s0..$s7, $gp, $sp, $fp
constexpr size_t kPathWalkLimit = 4095;

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Word at a section offset; the caller has checked offset + 4 <= size.
Word wordAt(const Section& s, uint64_t offset) { return Word{readLe32(s.data + offset)}; }

bool canRead(const Section& s, int64_t offset) {
    return s.data && offset >= 0 && uint64_t(offset) + 4 <= s.size;
}

bool insideSection(const Section& s, int64_t offset) { return offset >= 0 && uint64_t(offset) < s.size; }

// Section offsets of branch and jump targets; 64-bit so nothing wraps.
int64_t branchTarget(int64_t offset, Word w) { return offset + 4 + int64_t(w.simm()) * 4; }
int64_t jumpTarget(const Section& s, int64_t offset, Word w) {
    const uint64_t address = uint64_t(s.address) + uint64_t(offset);
    const uint64_t target = ((address + 4) & 0xF0000000u) | (uint64_t(w.index()) << 2);
    return int64_t(target) - int64_t(s.address);
}

// The range rule: a work item at `offset` belongs to the function [lo, hi).
bool inRange(int64_t offset, uint64_t lo, uint64_t hi) {
    return offset >= 0 && uint64_t(offset) >= lo && uint64_t(offset) + 4 <= hi;
}

// Mask after the delay slot at `offset` + 4, or the mask itself when the slot
// lies outside the section.
uint32_t throughDelaySlot(const Section& s, int64_t offset, uint32_t mask) {
    return canRead(s, offset + 4) ? code_scan::PropagateTrackedGprs(wordAt(s, offset + 4).w, mask) : mask;
}

// Adds the transition to (offset, mask) under the range rule. A state whose
// word cannot be read ends its path at once, so it is left out.
void linkInRange(WalkGraph& g, const Section& s, uint32_t id, int64_t offset, uint32_t mask, uint64_t lo,
                 uint64_t hi) {
    if (mask != 0 && inRange(offset, lo, hi) && canRead(s, offset)) g.link(id, uint32_t(offset), mask);
}

// What one scan keeps for every question it asks more than once: the answers
// of the callable-entry test and the visit marks of its path walk, each a flat
// array per code section indexed by word.
class ScanContext {
public:
    ScanContext(const std::vector<Section>& sections, CodeScanStats* stats)
        : sections_(sections), stats_(stats), perSection_(sections.size()) {}

    const std::vector<Section>& sections() const { return sections_; }
    CodeScanStats* stats() const { return stats_; }

    bool looksLikeCallableEntry(uint32_t address, bool relaxed, bool followPaths, bool noLateJump) {
        if (address % 4 != 0) return false;
        const Section* s = findCodeSection(sections_, address);
        if (!s || !s->data) return false;
        PerSection& per = perSection_[size_t(s - sections_.data())];
        const uint64_t start = uint64_t(address) - s->address;
        // Strict answers do not depend on the other two switches.
        const unsigned mode = relaxed ? 1u + (followPaths ? 1u : 0u) + (noLateJump ? 2u : 0u) : 0u;
        if (per.answers.empty()) per.answers.assign(size_t(s->size / 4) + 1, 0);
        uint16_t& answer = per.answers[size_t(start / 4)];
        const uint16_t known = uint16_t(1u << (2 * mode)), yes = uint16_t(known << 1);
        if (!(answer & known)) {
            answer |= known;
            if (evaluate(*s, per, start, relaxed, followPaths, noLateJump)) answer |= yes;
        }
        return answer & yes;
    }

private:
    struct PerSection {
        std::vector<uint16_t> answers;  // per word: known and yes bits of each test mode
        std::vector<uint32_t> marks;    // per word: the number of the path walk that visited it last
        uint32_t walks = 0;
    };

    bool evaluate(const Section& s, PerSection& per, uint64_t start, bool relaxed, bool followPaths,
                  bool noLateJump) {
        bool allLui = true;
        for (int i = 1; i <= 12; ++i) {
            const uint64_t o = start + uint64_t(i - 1) * 4;
            if (o + 4 > s.size) break;
            const Word w = wordAt(s, o);
            if (i <= 4) {
                if (w.isStackAdjust() || w.isReturnAddressSave()) return true;
                if (relaxed && (w.isJ() || w.isReturn())) return true;
            } else if (i <= 8) {
                if (w.isReturnAddressSave() || (w.isStackAdjust() && allLui)) return true;
                if (relaxed && (w.isReturn() || (w.isJ() && !noLateJump))) return true;
            } else {
                if (w.isStackAdjust() && allLui) return true;
            }
            allLui = allLui && w.isLui();
        }
        if (!relaxed || !followPaths) return false;
        return pathReachesReturn(s, per, start);
    }

    // Walks every path from `start`; true as soon as one reaches a return.
    bool pathReachesReturn(const Section& s, PerSection& per, uint64_t start) {
        if (per.marks.empty()) per.marks.assign(size_t(s.size / 4) + 1, 0);
        if (++per.walks == 0) {  // the numbers wrapped: forget every old mark
            std::fill(per.marks.begin(), per.marks.end(), 0);
            per.walks = 1;
        }
        size_t visited = 0;
        std::vector<int64_t>& pending = pending_;
        pending.assign(1, int64_t(start));
        while (!pending.empty()) {
            const int64_t o = pending.back();
            pending.pop_back();
            if (o % 4 != 0 || !canRead(s, o) || per.marks[size_t(o / 4)] == per.walks) continue;
            per.marks[size_t(o / 4)] = per.walks;
            if (++visited > kPathWalkLimit) return false;
            if (stats_) ++stats_->pathSteps;
            const Word w = wordAt(s, uint64_t(o));
            if (w.isReturn()) return true;
            if (w.isJr()) continue;
            if (w.isUnconditionalBeq()) {
                const int64_t target = branchTarget(o, w);
                if (insideSection(s, target)) pending.push_back(target);
            } else if (w.isCondBranch()) {
                const int64_t target = branchTarget(o, w);
                if (insideSection(s, target)) pending.push_back(target);
                pending.push_back(o + 8);
            } else if (w.isJ()) {
                const int64_t target = jumpTarget(s, o, w);
                if (insideSection(s, target)) pending.push_back(target);
            } else if (w.isJal() || w.isJalr()) {
                pending.push_back(o + 8);
            } else {
                pending.push_back(o + 4);
            }
        }
        return false;
    }

    const std::vector<Section>& sections_;
    CodeScanStats* stats_;
    std::vector<PerSection> perSection_;
    std::vector<int64_t> pending_;
};

// Whether a register holding a materialised value is used as a code address
// (stored, called through, jumped through or passed to a call) on some path
// from a state. One graph per section answers every question about it; the
// range [lo, hi) of a state is that of the function interval holding it, so
// the states of different intervals never meet.
class ConsumerSearch {
public:
    // A section without bytes has no states.
    ConsumerSearch(const Section& s, CodeScanStats* stats) : s_(s), stats_(stats), graph_(s.data ? s.size : 0) {}

    bool consumed(uint32_t reg, uint32_t startOffset, uint32_t lo, uint32_t hi) {
        const uint32_t mask = reg < 32 ? 1u << reg : 0u;
        if (mask == 0 || !inRange(startOffset, lo, hi) || !canRead(s_, startOffset)) return false;
        const uint32_t c = graph_.component(
            graph_.state(startOffset, mask), [&](uint32_t id) { expand(id, lo, hi); },
            [&](uint32_t component, const std::vector<uint32_t>& members) {
                bool found = false;
                for (uint32_t m : members) {
                    const WalkGraph::Node& n = graph_.node(m);
                    found = found || n.fires;
                    for (uint8_t k = 0; k < n.successorCount && !found; ++k) {
                        const uint32_t other = graph_.node(n.successors[k]).component;
                        found = other != component && found_[other];
                    }
                }
                found_.push_back(found);
            });
        return found_[c];
    }

private:
    void expand(uint32_t id, uint64_t lo, uint64_t hi) {
        if (stats_) ++stats_->walkSteps;
        const int64_t o = graph_.node(id).offset;
        const uint32_t mask = graph_.node(id).mask;
        const Word w = wordAt(s_, uint64_t(o));
        auto tracked = [mask](uint32_t r) { return (mask >> r) & 1u; };
        auto next = [&](int64_t offset, uint32_t m) { linkInRange(graph_, s_, id, offset, m, lo, hi); };
        if (w.isStore() && tracked(w.rt())) return graph_.fire(id);
        // The delay slot runs with the branch or jump: a store there counts first.
        if (w.hasDelaySlot() && canRead(s_, o + 4)) {
            const Word d = wordAt(s_, uint64_t(o) + 4);
            if (d.isStore() && tracked(d.rt())) return graph_.fire(id);
        }
        if (w.isJal() || w.isJalr()) {
            if (w.isJalr() && tracked(w.rs())) return graph_.fire(id);
            const uint32_t after = throughDelaySlot(s_, o, mask);
            if (after & kArgumentRegs) return graph_.fire(id);
            return next(o + 8, after & kPreservedAcrossCall);
        }
        if (w.isJr()) {
            if (tracked(w.rs())) graph_.fire(id);
            return;
        }
        if (w.isJ()) {
            const uint32_t after = throughDelaySlot(s_, o, mask);
            const int64_t target = jumpTarget(s_, o, w);
            if (!insideSection(s_, target)) {
                if (after & kArgumentRegs) graph_.fire(id);
                return;
            }
            return next(target, after);
        }
        if (w.isCondBranch()) {
            const uint32_t after = throughDelaySlot(s_, o, mask);
            next(branchTarget(o, w), after);
            return next(o + 8, w.isLikely() ? mask : after);
        }
        if (w.isRegimm()) return;
        next(o + 4, code_scan::PropagateTrackedGprs(w.w, mask));
    }

    const Section& s_;
    CodeScanStats* stats_;
    WalkGraph graph_;
    std::vector<bool> found_;  // per component
};

// Records `value` when it is used as a code address (or `forceConsumed`) and
// the code there passes the callable-entry test for that case.
void recordMaterializedAddress(ScanContext& context, ConsumerSearch& consumers, uint32_t value, uint32_t reg,
                               uint32_t startOffset, uint32_t lo, uint32_t hi, bool forceConsumed,
                               DiscoveredSet& discovered) {
    const bool consumed = forceConsumed || consumers.consumed(reg, startOffset, lo, hi);
    if (context.looksLikeCallableEntry(value, consumed, consumed, consumed)) discovered.insert(value);
}

// The section holding the four bytes at `address` that a pointer load reads:
// sections named after their contents first, then loadable segments.
const Section* findPointerSection(const std::vector<Section>& sections, uint32_t address) {
    for (int pass = 0; pass < 2; ++pass) {
        for (const Section& s : sections) {
            const bool isSegment = s.name.rfind("LOAD", 0) == 0;
            if (isSegment != (pass == 1) || !s.data || s.isBSS) continue;
            if (address >= s.address && uint64_t(address) + 4 <= uint64_t(s.address) + s.size) return &s;
        }
    }
    return nullptr;
}

// Whether `p` may be the start of code reached through a loaded pointer: an
// aligned code address whose preceding word is no branch or jump.
bool isPlausibleCodePointer(const std::vector<Section>& sections, uint32_t p) {
    if (p % 4 != 0) return false;
    const Section* code = findCodeSection(sections, p);
    if (!code || !code->data) return false;
    const uint64_t offset = uint64_t(p) - code->address;
    if (offset < 4 || offset > code->size) return true;
    return !wordAt(*code, offset - 4).isBranchOrJump();
}

// The uses of every LUI of one code section. Each LUI's register is followed
// from the LUI within the function interval [lo, hi) around it (between the
// known starts), and each place where the walk meets a use of the value (an
// add-immediate or ORI completing the address, in the instruction itself or
// in a branch's delay slot, or a word load through it) is checked with the
// LUI's high half. The walk's transitions do not depend on the high half, so
// the walks of all LUIs share one graph of states: a state's component knows
// the uses reachable from it, and a walk that meets a state walked before
// takes its uses from there instead of walking the suffix again.
class LuiUses {
public:
    LuiUses(ScanContext& context, const Section& s, DiscoveredSet& discovered)
        : context_(context), s_(s), discovered_(discovered), graph_(s.size), consumers_(s, context.stats()) {}

    void scan(const std::vector<uint32_t>& known) {
        for (uint64_t L = 0; L + 4 <= s_.size; L += 4) {
            const Word w = wordAt(s_, L);
            if (!w.isLui() || w.rt() == 0) continue;
            const auto above = std::upper_bound(known.begin(), known.end(), uint32_t(L));
            const uint32_t lo = above == known.begin() ? 0 : *(above - 1);
            const uint32_t hi = above == known.end() ? s_.size : *above;
            followLui(uint32_t(L), lo, hi);
        }
    }

private:
    // What a component leads to: the uses of its own states and the
    // representatives of the components after it that lead to uses. A
    // component without uses of its own whose successors all lead to the same
    // representative is represented by that one, so chains of states without
    // uses are skipped in one step.
    struct Component {
        uint32_t usesBegin, usesEnd;  // in uses_: offsets of the states where the rule fires
        uint32_t nextBegin, nextEnd;  // in next_: representatives of the components after it
        uint32_t representative;
        bool leadsToUse;
    };

    void followLui(uint32_t L, uint32_t lo, uint32_t hi) {
        const Word lui = wordAt(s_, L);
        const uint32_t high = lui.imm() << 16;
        const uint32_t initial = 1u << lui.rt();
        int64_t starts[2];
        size_t startCount = 0;
        if (L > 0) {
            const Word prev = wordAt(s_, L - 4);
            if (prev.isJal() || prev.isJalr() || prev.isJr()) return;
            if (prev.isCondBranch()) {
                starts[startCount++] = int64_t(L) + int64_t(prev.simm()) * 4;
                if (!prev.isLikely()) starts[startCount++] = int64_t(L) + 4;
            } else if (prev.isJ()) {
                const int64_t target = jumpTarget(s_, int64_t(L) - 4, prev);
                if (insideSection(s_, target)) starts[startCount++] = target;
            } else {
                starts[startCount++] = int64_t(L) + 4;
            }
        } else {
            starts[startCount++] = int64_t(L) + 4;
        }
        if (context_.stats()) ++context_.stats()->luiWalks;

        if (++walk_ == 0) {  // the numbers wrapped: forget every old mark
            std::fill(visitedBy_.begin(), visitedBy_.end(), 0);
            walk_ = 1;
        }
        pending_.clear();
        for (size_t i = 0; i < startCount; ++i) {
            if (!inRange(starts[i], lo, hi) || !canRead(s_, starts[i])) continue;
            const Component& c = components_[componentOf(uint32_t(starts[i]), initial, lo, hi)];
            if (c.leadsToUse) pending_.push_back(c.representative);
        }
        visitedBy_.resize(components_.size(), 0);
        while (!pending_.empty()) {
            const uint32_t id = pending_.back();
            pending_.pop_back();
            if (visitedBy_[id] == walk_) continue;
            visitedBy_[id] = walk_;
            const Component& c = components_[id];
            for (uint32_t u = c.usesBegin; u < c.usesEnd; ++u) checkUse(uses_[u], high, lo, hi);
            pending_.insert(pending_.end(), next_.begin() + c.nextBegin, next_.begin() + c.nextEnd);
        }
    }

    uint32_t componentOf(uint32_t offset, uint32_t mask, uint32_t lo, uint32_t hi) {
        return graph_.component(
            graph_.state(offset, mask), [&](uint32_t id) { expand(id, lo, hi); },
            [&](uint32_t component, const std::vector<uint32_t>& members) { close(component, members); });
    }

    // The transitions of the LUI walk from one state, and whether the state
    // is a use of the value.
    void expand(uint32_t id, uint64_t lo, uint64_t hi) {
        if (context_.stats()) ++context_.stats()->walkSteps;
        const int64_t o = graph_.node(id).offset;
        const uint32_t mask = graph_.node(id).mask;
        const Word w = wordAt(s_, uint64_t(o));
        auto tracked = [mask](uint32_t r) { return (mask >> r) & 1u; };
        auto next = [&](int64_t offset, uint32_t m) { linkInRange(graph_, s_, id, offset, m, lo, hi); };
        if (w.isWordLoad() && tracked(w.rs()) && w.rt() != 0) {
            // Whether the loaded word is a code pointer depends on the high
            // half; the walk goes on either way.
            graph_.fire(id);
            return next(o + 4, code_scan::PropagateTrackedGprs(w.w, mask));
        }
        if ((w.isAddImm() || w.isOri()) && tracked(w.rs())) return graph_.fire(id);
        if (w.isBranchOrJump()) {
            if (canRead(s_, o + 4)) {
                const Word d = wordAt(s_, uint64_t(o) + 4);
                if ((d.isAddImm() || d.isOri()) && tracked(d.rs())) return graph_.fire(id);
            }
            const uint32_t after = throughDelaySlot(s_, o, mask);
            if (w.isCondBranch()) {
                next(branchTarget(o, w), after);
                next(o + 8, w.isLikely() ? mask : after);
            } else if (w.isJ()) {
                const int64_t target = jumpTarget(s_, o, w);
                if (insideSection(s_, target)) next(target, after);
            } else if (w.isJal() || w.isJalr()) {
                next(o + 8, after & kPreservedAcrossCall);
            }
            return;
        }
        next(o + 4, code_scan::PropagateTrackedGprs(w.w, mask));
    }

    void close(uint32_t component, const std::vector<uint32_t>& members) {
        Component c{uint32_t(uses_.size()), 0, uint32_t(next_.size()), 0, component, false};
        for (uint32_t m : members)
            if (graph_.node(m).fires) uses_.push_back(graph_.node(m).offset);
        c.usesEnd = uint32_t(uses_.size());
        for (uint32_t m : members) {
            const WalkGraph::Node& n = graph_.node(m);
            for (uint8_t k = 0; k < n.successorCount; ++k) {
                const uint32_t other = graph_.node(n.successors[k]).component;
                if (other != component && components_[other].leadsToUse)
                    next_.push_back(components_[other].representative);
            }
        }
        std::sort(next_.begin() + c.nextBegin, next_.end());
        next_.erase(std::unique(next_.begin() + c.nextBegin, next_.end()), next_.end());
        c.nextEnd = uint32_t(next_.size());
        c.leadsToUse = c.usesEnd > c.usesBegin || c.nextEnd > c.nextBegin;
        if (c.usesEnd == c.usesBegin && c.nextEnd == c.nextBegin + 1) {
            c.representative = next_[c.nextBegin];
            next_.pop_back();
            c.nextEnd = c.nextBegin;
        }
        components_.push_back(c);
    }

    // The use at the state of offset `o`, with the LUI's high half `high`.
    void checkUse(uint32_t o, uint32_t high, uint32_t lo, uint32_t hi) {
        const std::vector<Section>& sections = context_.sections();
        const Word w = wordAt(s_, o);
        if (w.isWordLoad()) {
            const uint32_t address = high + static_cast<uint32_t>(w.simm());
            const Section* table = findPointerSection(sections, address);
            if (!table) return;
            const uint32_t p = readLe32(table->data + (address - table->address));
            if (isPlausibleCodePointer(sections, p))
                recordMaterializedAddress(context_, consumers_, p, w.rt(), o + 4, lo, hi, false, discovered_);
        } else if (w.isAddImm() || w.isOri()) {
            recordMaterializedAddress(context_, consumers_, w.materialize(high), w.rt(), o + 4, lo, hi, false,
                                      discovered_);
        } else {
            // A branch or jump whose delay slot completes the address.
            const Word d = wordAt(s_, uint64_t(o) + 4);
            const bool force = (w.isJal() || w.isJalr()) && ((kFirstArgumentRegs >> d.rt()) & 1u);
            recordMaterializedAddress(context_, consumers_, d.materialize(high), d.rt(), o + 8, lo, hi, force,
                                      discovered_);
        }
    }

    ScanContext& context_;
    const Section& s_;
    DiscoveredSet& discovered_;
    WalkGraph graph_;
    ConsumerSearch consumers_;
    std::vector<Component> components_;
    std::vector<uint32_t> uses_;
    std::vector<uint32_t> next_;
    std::vector<uint32_t> visitedBy_;  // per component: the number of the LUI walk that took it last
    std::vector<uint32_t> pending_;
    uint32_t walk_ = 0;
};

void scanLuiUses(ScanContext& context, DiscoveredSet& discovered) {
    for (const Section& s : context.sections()) {
        if (!s.isCode || !s.data || s.size < 8) continue;
        std::vector<uint32_t> known;
        for (uint32_t a : discovered)
            if (sectionHolds(s, a)) known.push_back(a - s.address);
        std::sort(known.begin(), known.end());
        known.erase(std::unique(known.begin(), known.end()), known.end());
        LuiUses(context, s, discovered).scan(known);
    }
}

bool isInitializerTable(const std::string& name) {
    return name == ".init_array" || name == ".fini_array" || name == ".ctors" || name == ".dtors";
}

struct PointerCandidate {
    uint32_t offset;
    uint32_t value;
    bool looksCallable;
};

void scanDataFunctionPointerTables(ScanContext& context, DiscoveredSet& discovered) {
    const std::vector<Section>& sections = context.sections();
    auto looks = [&](uint32_t value, bool walk) { return context.looksLikeCallableEntry(value, true, walk, false); };
    for (const Section& s : sections) {
        if (!s.isData || s.isCode || s.isBSS || !s.data || s.size < 4) continue;
        auto word = [&s](uint64_t o) { return readLe32(s.data + o); };

        std::vector<PointerCandidate> candidates;
        for (uint64_t o = 0; o + 4 <= s.size; o += 4) {
            const uint32_t v = word(o);
            if (v % 4 == 0 && findCodeSection(sections, v))
                candidates.push_back({uint32_t(o), v, looks(v, false)});
        }
        const bool initTable = isInitializerTable(s.name);
        // The word after the candidate at `offset` lies in the section and is small.
        auto followedBySmall = [&](uint64_t offset) { return offset + 8 <= s.size && word(offset + 4) < 0x10000; };

        for (size_t i = 0; i < candidates.size(); ++i) {
            const PointerCandidate& c = candidates[i];
            bool insert = false;
            if (c.looksCallable && initTable) {
                insert = true;
            } else if (c.looksCallable) {
                // Candidates are in offset order: only close neighbours can qualify.
                for (size_t j = i; j-- > 0 && c.offset - candidates[j].offset <= 32 && !insert;)
                    insert = candidates[j].looksCallable;
                for (size_t j = i + 1; j < candidates.size() && candidates[j].offset - c.offset <= 32 && !insert; ++j)
                    insert = candidates[j].looksCallable;
            } else if (initTable) {
                insert = looks(c.value, true);
            } else {
                bool shapeA = false;
                if (c.offset >= 16 && word(c.offset - 4) == 0 && word(c.offset - 8) == 0) {
                    const uint32_t target = word(c.offset - 16);
                    const Section* holder = nullptr;
                    for (const Section& t : sections)
                        if (sectionHolds(t, target)) {
                            holder = &t;
                            break;
                        }
                    shapeA = holder && holder->isData && !holder->isCode && looks(word(c.offset - 12), false);
                }
                bool shapeB = false;
                if (followedBySmall(c.offset)) {
                    const bool prevPair = i > 0 && candidates[i - 1].offset + 8 == c.offset &&
                                          candidates[i - 1].looksCallable && followedBySmall(candidates[i - 1].offset);
                    const bool nextPair = i + 1 < candidates.size() && candidates[i + 1].offset == c.offset + 8 &&
                                          candidates[i + 1].looksCallable && followedBySmall(candidates[i + 1].offset);
                    shapeB = prevPair || nextPair;
                }
                insert = (shapeA || shapeB) && looks(c.value, true);
            }
            if (insert) discovered.insert(c.value);
        }
    }
}


void addReturnStubChains(const std::vector<Section>& sections, DiscoveredSet& discovered) {
    for (const Section& s : sections) {
        if (!s.isCode || !s.data || s.size < 16) continue;
        for (uint64_t o = 8; o + 8 <= s.size; o += 4) {
            if (!discovered.count(uint32_t(s.address + o - 8))) continue;
            if (wordAt(s, o - 8).isReturn() && wordAt(s, o).isReturn()) discovered.insert(uint32_t(s.address + o));
        }
    }
}

}  // namespace

namespace code_scan {

uint32_t PropagateTrackedGprs(uint32_t instruction, uint32_t mask) {
    const Word w{instruction};
    const uint32_t op = w.op();
    int source = -1, dest = -1;
    if (op == 0 && w.funct() == 0 && w.rd() != 0 && w.rt() != 0 && w.sa() == 0) {
        source = int(w.rt());
        dest = int(w.rd());
    } else if (op == 0 && (w.funct() == 33 || w.funct() == 37 || w.funct() == 45) && w.rd() != 0 &&
               ((w.rs() == 0) != (w.rt() == 0))) {
        source = int(w.rs() != 0 ? w.rs() : w.rt());
        dest = int(w.rd());
    } else if ((w.isAddImm() || w.isOri()) && w.rt() != 0 && w.rs() != 0 && w.imm() == 0) {
        source = int(w.rs());
        dest = int(w.rt());
    }

    int written = -1;
    if (op == 0 || op == 28) {
        written = int(w.rd());
    } else if ((op >= 8 && op <= 15) || (op >= 24 && op <= 27) || op == 30 || (op >= 32 && op <= 39) || op == 48 ||
               op == 52 || op == 55) {
        written = int(w.rt());
    } else if (op == 3) {
        written = 31;
    }

    uint32_t result = mask;
    if (written > 0) result &= ~(1u << written);
    if (source >= 0 && dest > 0 && ((mask >> source) & 1u)) result |= 1u << dest;
    return result;
}

bool LooksLikeCallableEntry(const std::vector<Section>& sections, uint32_t address, bool relaxed,
                            bool followPaths, bool noLateJump, CodeScanStats* stats) {
    ScanContext context(sections, stats);
    return context.looksLikeCallableEntry(address, relaxed, followPaths, noLateJump);
}

void IsMaterializedAddressConsumed(const std::vector<Section>& sections, const Section& section, uint32_t value,
                                   uint32_t reg, uint32_t startOffset, uint32_t lo, uint32_t hi,
                                   bool forceConsumed, DiscoveredSet& discovered, CodeScanStats* stats) {
    ScanContext context(sections, stats);
    ConsumerSearch consumers(section, stats);
    recordMaterializedAddress(context, consumers, value, reg, startOffset, lo, hi, forceConsumed, discovered);
}

void ScanDataFunctionPointerTables(const std::vector<Section>& sections, DiscoveredSet& discovered,
                                   CodeScanStats* stats) {
    ScanContext context(sections, stats);
    scanDataFunctionPointerTables(context, discovered);
}

}  // namespace code_scan

std::vector<uint32_t> scanCodeForFunctionStarts(const std::vector<Section>& sections, uint32_t entryPoint,
                                                CodeScanStats* stats) {
    DiscoveredSet discovered(4096);
    if (findCodeSection(sections, entryPoint)) discovered.insert(entryPoint);

    for (const Section& s : sections) {
        if (!s.isCode || !s.data) continue;
        for (uint64_t o = 0; o + 4 <= s.size; o += 4) {
            const Word w = wordAt(s, o);
            if (!w.isJal()) continue;
            const int64_t target = jumpTarget(s, int64_t(o), w) + s.address;
            if (findCodeSection(sections, uint64_t(target))) discovered.insert(uint32_t(target));
        }
    }
    ScanContext context(sections, stats);
    scanLuiUses(context, discovered);
    scanDataFunctionPointerTables(context, discovered);
    addReturnStubChains(sections, discovered);

    std::vector<uint32_t> starts;
    for (uint32_t a : discovered)
        if (findCodeSection(sections, a)) starts.push_back(a);
    std::sort(starts.begin(), starts.end());
    return starts;
}

}  // namespace cindral
