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

// Adds to `step` the state of every register of `mask` at `offset`, under
// the range rule. A state whose word cannot be read ends its path at once, so
// it is left out.
void addStates(WalkGraph::Step& step, const Section& s, int64_t offset, uint32_t mask, uint64_t lo, uint64_t hi) {
    if (mask == 0 || !inRange(offset, lo, hi) || !canRead(s, offset)) return;
    for (uint32_t m = mask; m != 0; m &= m - 1)
        step.add(WalkGraph::pack(uint64_t(offset) / 4, uint32_t(__builtin_ctz(m))));
}

// Whether a section's registers can be walked: it has bytes, and its states
// can be numbered.
bool walkable(const Section& s) { return s.data && uint64_t(s.size) / 4 < WalkGraph::kMaxWords; }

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
// from a state. One graph per section answers every question about it, one
// register at a time: a set of registers is used exactly when one of them
// is. The range [lo, hi) of a state is that of the function interval holding
// it, so the states of different intervals never meet.
class ConsumerSearch {
public:
    ConsumerSearch(const Section& s, CodeScanStats* stats)
        : s_(s), stats_(stats), graph_(walkable(s) ? s.size / 4 : 0) {}

    bool consumed(uint32_t reg, uint32_t startOffset, uint32_t lo, uint32_t hi) {
        if (reg >= 32 || !walkable(s_) || !inRange(startOffset, lo, hi) || !canRead(s_, startOffset)) return false;
        const uint32_t value = graph_.settle(
            WalkGraph::pack(startOffset / 4, reg),
            [&](WalkGraph::State state, WalkGraph::Step& step) { expand(state, step, lo, hi); },
            [](const uint32_t* begin, const uint32_t* end) { return begin != end ? kUsed : WalkGraph::kSettled; });
        return value == kUsed;
    }

private:
    static constexpr uint32_t kUsed = WalkGraph::kSettled + 1;

    void expand(WalkGraph::State state, WalkGraph::Step& step, uint64_t lo, uint64_t hi) {
        if (stats_) ++stats_->walkSteps;
        const int64_t o = int64_t(WalkGraph::wordOf(state)) * 4;
        const uint32_t reg = WalkGraph::regOf(state);
        const uint32_t mask = 1u << reg;
        const Word w = wordAt(s_, uint64_t(o));
        auto next = [&](int64_t offset, uint32_t m) { addStates(step, s_, offset, m, lo, hi); };
        auto fire = [&step] { step.fires = true; };
        if (w.isStore() && w.rt() == reg) return fire();
        // The delay slot runs with the branch or jump: a store there counts first.
        if (w.hasDelaySlot() && canRead(s_, o + 4)) {
            const Word d = wordAt(s_, uint64_t(o) + 4);
            if (d.isStore() && d.rt() == reg) return fire();
        }
        if (w.isJal() || w.isJalr()) {
            if (w.isJalr() && w.rs() == reg) return fire();
            const uint32_t after = throughDelaySlot(s_, o, mask);
            if (after & kArgumentRegs) return fire();
            return next(o + 8, after & kPreservedAcrossCall);
        }
        if (w.isJr()) {
            if (w.rs() == reg) fire();
            return;
        }
        if (w.isJ()) {
            const uint32_t after = throughDelaySlot(s_, o, mask);
            const int64_t target = jumpTarget(s_, o, w);
            if (!insideSection(s_, target)) {
                if (after & kArgumentRegs) fire();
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
};

// Records `value` when it is used as a code address (or `forceConsumed`) and
// the code there passes the callable-entry test for that case.
void recordMaterializedAddress(ScanContext& context, ConsumerSearch& consumers, uint32_t value, uint32_t reg,
                               uint32_t startOffset, uint32_t lo, uint32_t hi, bool forceConsumed,
                               DiscoveredSet& discovered) {
    // Code that passes the strict test passes the relaxed one too, so the
    // consumption search is needed only where the strict test fails and the
    // relaxed one passes.
    const bool accepted =
        forceConsumed ? context.looksLikeCallableEntry(value, true, true, true)
                      : context.looksLikeCallableEntry(value, false, false, false) ||
                            (context.looksLikeCallableEntry(value, true, true, true) &&
                             consumers.consumed(reg, startOffset, lo, hi));
    if (accepted) discovered.insert(value);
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
// known starts), and each place where the walk of a register meets a use of
// the value (an add-immediate or ORI completing the address, in the
// instruction itself or in a branch's delay slot, or a word load through it)
// is checked with the LUI's high half. A use ends the walk of the register
// that meets it; copies of the high half in other registers walk on. The
// walk's transitions do not depend on the high half, so the walks of all
// LUIs share one graph of states: a state's component knows the uses
// reachable from it, and a walk that meets a state walked before takes its
// uses from there instead of walking the suffix again.
class LuiUses {
public:
    LuiUses(ScanContext& context, const Section& s, DiscoveredSet& discovered)
        : context_(context), s_(s), discovered_(discovered), graph_(s.size / 4), consumers_(s, context.stats()) {}

    void scan(const std::vector<uint32_t>& known) {
        if (!walkable(s_)) return;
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
    // A component that leads to uses: the uses of its own states and the
    // components after it that lead to uses. A component without uses of its
    // own that leads to one such component only is settled to that one, so
    // chains of states without uses are skipped in one step, and a component
    // that leads to no use is settled to kSettled.
    struct Component {
        uint32_t begin, usesEnd, end;  // in items_: words of its uses, then the values of the components after it
    };

    static uint32_t valueOf(size_t component) { return WalkGraph::kSettled + 1 + uint32_t(component); }
    static size_t componentOf(uint32_t value) { return value - WalkGraph::kSettled - 1; }

    void followLui(uint32_t L, uint32_t lo, uint32_t hi) {
        const Word lui = wordAt(s_, L);
        const uint32_t high = lui.imm() << 16;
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
            const uint32_t value = graph_.settle(
                WalkGraph::pack(uint64_t(starts[i]) / 4, lui.rt()),
                [&](WalkGraph::State state, WalkGraph::Step& step) { expand(state, step, lo, hi); },
                [&](const uint32_t* begin, const uint32_t* end) { return close(begin, end); });
            if (value != WalkGraph::kSettled) pending_.push_back(value);
        }
        visitedBy_.resize(components_.size(), 0);
        while (!pending_.empty()) {
            const size_t id = componentOf(pending_.back());
            pending_.pop_back();
            if (visitedBy_[id] == walk_) continue;
            visitedBy_[id] = walk_;
            const Component& c = components_[id];
            for (uint32_t u = c.begin; u < c.usesEnd; ++u) checkUse(items_[u] * 4, high, lo, hi);
            pending_.insert(pending_.end(), items_.begin() + c.usesEnd, items_.begin() + c.end);
        }
    }

    // The transitions of the LUI walk of one register from one word, and
    // whether the word is a use of the value in that register.
    void expand(WalkGraph::State state, WalkGraph::Step& step, uint64_t lo, uint64_t hi) {
        if (context_.stats()) ++context_.stats()->walkSteps;
        const int64_t o = int64_t(WalkGraph::wordOf(state)) * 4;
        const uint32_t reg = WalkGraph::regOf(state);
        const uint32_t mask = 1u << reg;
        const Word w = wordAt(s_, uint64_t(o));
        auto next = [&](int64_t offset, uint32_t m) { addStates(step, s_, offset, m, lo, hi); };
        auto use = [&step, state] {
            step.fires = true;
            step.mark = WalkGraph::wordOf(state);
        };
        if (w.isWordLoad() && w.rs() == reg && w.rt() != 0) {
            // Whether the loaded word is a code pointer depends on the high
            // half; the walk goes on either way.
            use();
            return next(o + 4, code_scan::PropagateTrackedGprs(w.w, mask));
        }
        if ((w.isAddImm() || w.isOri()) && w.rs() == reg) return use();
        if (w.isBranchOrJump()) {
            if (canRead(s_, o + 4)) {
                const Word d = wordAt(s_, uint64_t(o) + 4);
                if ((d.isAddImm() || d.isOri()) && d.rs() == reg) return use();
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

    // The value of a component, from the words of its uses (below kSettled)
    // and the values of the components after it that lead to uses.
    uint32_t close(const uint32_t* begin, const uint32_t* end) {
        const uint32_t first = uint32_t(items_.size());
        for (const uint32_t* p = begin; p != end; ++p)
            if (*p < WalkGraph::kSettled) items_.push_back(*p);
        const uint32_t usesEnd = uint32_t(items_.size());
        for (const uint32_t* p = begin; p != end; ++p)
            if (*p >= WalkGraph::kSettled) items_.push_back(*p);
        std::sort(items_.begin() + usesEnd, items_.end());
        items_.erase(std::unique(items_.begin() + usesEnd, items_.end()), items_.end());
        const size_t after = items_.size() - usesEnd;
        if (usesEnd == first && after <= 1) {
            const uint32_t value = after == 1 ? items_.back() : WalkGraph::kSettled;
            items_.resize(first);
            return value;
        }
        components_.push_back(Component{first, usesEnd, uint32_t(items_.size())});
        return valueOf(components_.size() - 1);
    }

    // The use at offset `o`, with the LUI's high half `high`.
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
    std::vector<uint32_t> items_;
    std::vector<uint32_t> visitedBy_;  // per component: the number of the LUI walk that took it last
    std::vector<uint32_t> pending_;    // values of components still to take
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
