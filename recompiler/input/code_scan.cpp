#include "recompiler/input/code_scan.h"

#include <algorithm>
#include <string>
#include <utility>

#include "recompiler/input/section_lookup.h"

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

struct WorkItem {
    int64_t offset;
    uint32_t mask;
};

// A stack of (offset, mask) work items confined to [lo, hi) that never hands
// out the same pair twice.
class RegisterWalk {
public:
    RegisterWalk(uint64_t lo, uint64_t hi, CodeScanStats* stats) : lo_(lo), hi_(hi), stats_(stats) {}
    void push(int64_t offset, uint32_t mask) {
        if (mask != 0 && inRange(offset, lo_, hi_)) stack_.push_back({offset, mask});
    }
    // The next unvisited item whose word lies in `s`, with that word.
    bool pop(const Section& s, WorkItem& item, Word& word) {
        while (!stack_.empty()) {
            item = stack_.back();
            stack_.pop_back();
            if (!visited_.insert(uint64_t(item.offset) << 32 | item.mask).second) continue;
            if (stats_) ++stats_->walkSteps;
            if (!canRead(s, item.offset)) continue;
            word = wordAt(s, item.offset);
            return true;
        }
        return false;
    }

private:
    uint64_t lo_, hi_;
    CodeScanStats* stats_;
    std::vector<WorkItem> stack_;
    std::unordered_set<uint64_t> visited_;
};

// Mask after the delay slot at `offset` + 4, or the mask itself when the slot
// lies outside the section.
uint32_t throughDelaySlot(const Section& s, int64_t offset, uint32_t mask) {
    return canRead(s, offset + 4) ? code_scan::PropagateTrackedGprs(wordAt(s, offset + 4).w, mask) : mask;
}

// Whether the register walk of a materialised value finds it used as a code
// address (stored, called through, jumped through or passed to a call).
bool walkFindsConsumer(const Section& s, uint32_t reg, uint32_t startOffset, uint32_t lo, uint32_t hi,
                       CodeScanStats* stats) {
    if (!inRange(startOffset, lo, hi)) return false;
    RegisterWalk walk(lo, hi, stats);
    walk.push(startOffset, reg < 32 ? 1u << reg : 0u);
    WorkItem item;
    Word w{0};
    while (walk.pop(s, item, w)) {
        const int64_t o = item.offset;
        const uint32_t mask = item.mask;
        auto tracked = [mask](uint32_t r) { return (mask >> r) & 1u; };
        if (w.isStore() && tracked(w.rt())) return true;
        if (w.isJal() || w.isJalr()) {
            if (w.isJalr() && tracked(w.rs())) return true;
            const uint32_t after = throughDelaySlot(s, o, mask);
            if (after & kArgumentRegs) return true;
            walk.push(o + 8, after & kPreservedAcrossCall);
            continue;
        }
        if (w.isJr()) {
            if (tracked(w.rs())) return true;
            continue;
        }
        if (w.isJ()) {
            const uint32_t after = throughDelaySlot(s, o, mask);
            const int64_t target = jumpTarget(s, o, w);
            if (!insideSection(s, target)) {
                if (after & kArgumentRegs) return true;
                continue;
            }
            walk.push(target, after);
            continue;
        }
        if (w.isCondBranch()) {
            const uint32_t after = throughDelaySlot(s, o, mask);
            if (after != 0) walk.push(branchTarget(o, w), after);
            walk.push(o + 8, w.isLikely() ? mask : after);
            continue;
        }
        if (w.isRegimm()) continue;
        walk.push(o + 4, code_scan::PropagateTrackedGprs(w.w, mask));
    }
    return false;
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

// Follows the uses of the LUI at offset `L` of `s` inside [lo, hi).
void walkLui(const std::vector<Section>& sections, const Section& s, uint32_t L, uint32_t lo, uint32_t hi,
             DiscoveredSet& discovered, CodeScanStats* stats) {
    const Word lui = wordAt(s, L);
    const uint32_t high = lui.imm() << 16;
    const uint32_t initial = 1u << lui.rt();
    RegisterWalk walk(lo, hi, stats);
    if (L > 0) {
        const Word prev = wordAt(s, L - 4);
        if (prev.isJal() || prev.isJalr() || prev.isJr()) return;
        if (prev.isCondBranch()) {
            walk.push(int64_t(L) + int64_t(prev.simm()) * 4, initial);
            if (!prev.isLikely()) walk.push(int64_t(L) + 4, initial);
        } else if (prev.isJ()) {
            const int64_t target = jumpTarget(s, int64_t(L) - 4, prev);
            if (insideSection(s, target)) walk.push(target, initial);
        } else {
            walk.push(int64_t(L) + 4, initial);
        }
    } else {
        walk.push(int64_t(L) + 4, initial);
    }
    if (stats) ++stats->luiWalks;

    WorkItem item;
    Word w{0};
    while (walk.pop(s, item, w)) {
        const int64_t o = item.offset;
        const uint32_t mask = item.mask;
        auto tracked = [mask](uint32_t r) { return (mask >> r) & 1u; };

        if (w.isWordLoad() && tracked(w.rs()) && w.rt() != 0) {
            const uint32_t address = high + static_cast<uint32_t>(w.simm());
            if (const Section* table = findPointerSection(sections, address)) {
                const uint32_t p = readLe32(table->data + (address - table->address));
                if (isPlausibleCodePointer(sections, p)) {
                    code_scan::IsMaterializedAddressConsumed(sections, s, p, w.rt(), uint32_t(o + 4), lo, hi,
                                                             false, discovered, stats);
                    walk.push(o + 4, code_scan::PropagateTrackedGprs(w.w, mask));
                    continue;
                }
            }
        }
        if ((w.isAddImm() || w.isOri()) && tracked(w.rs())) {
            code_scan::IsMaterializedAddressConsumed(sections, s, w.materialize(high), w.rt(), uint32_t(o + 4), lo,
                                                     hi, false, discovered, stats);
            continue;
        }
        if (w.isBranchOrJump()) {
            const bool slotInSection = canRead(s, o + 4);
            if (slotInSection) {
                const Word d = wordAt(s, o + 4);
                if ((d.isAddImm() || d.isOri()) && tracked(d.rs())) {
                    const bool force = (w.isJal() || w.isJalr()) && ((kFirstArgumentRegs >> d.rt()) & 1u);
                    code_scan::IsMaterializedAddressConsumed(sections, s, d.materialize(high), d.rt(),
                                                             uint32_t(o + 8), lo, hi, force, discovered, stats);
                    continue;
                }
            }
            const uint32_t after = throughDelaySlot(s, o, mask);
            if (w.isCondBranch()) {
                walk.push(branchTarget(o, w), after);
                walk.push(o + 8, w.isLikely() ? mask : after);
            } else if (w.isJ()) {
                const int64_t target = jumpTarget(s, o, w);
                if (insideSection(s, target)) walk.push(target, after);
            } else if (w.isJal() || w.isJalr()) {
                walk.push(o + 8, after & kPreservedAcrossCall);
            }
            continue;
        }
        walk.push(o + 4, code_scan::PropagateTrackedGprs(w.w, mask));
    }
}

void scanLuiUses(const std::vector<Section>& sections, DiscoveredSet& discovered, CodeScanStats* stats) {
    for (const Section& s : sections) {
        if (!s.isCode || !s.data || s.size < 8) continue;
        std::vector<uint32_t> known;
        for (uint32_t a : discovered)
            if (sectionHolds(s, a)) known.push_back(a - s.address);
        std::sort(known.begin(), known.end());
        known.erase(std::unique(known.begin(), known.end()), known.end());

        for (uint64_t L = 0; L + 4 <= s.size; L += 4) {
            const Word w = wordAt(s, L);
            if (!w.isLui() || w.rt() == 0) continue;
            const auto above = std::upper_bound(known.begin(), known.end(), uint32_t(L));
            const uint32_t lo = above == known.begin() ? 0 : *(above - 1);
            const uint32_t hi = above == known.end() ? s.size : *above;
            walkLui(sections, s, uint32_t(L), lo, hi, discovered, stats);
        }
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
    if (address % 4 != 0) return false;
    const Section* s = findCodeSection(sections, address);
    if (!s || !s->data) return false;
    const uint64_t start = uint64_t(address) - s->address;

    bool allLui = true;
    for (int i = 1; i <= 12; ++i) {
        const uint64_t o = start + uint64_t(i - 1) * 4;
        if (o + 4 > s->size) break;
        const Word w = wordAt(*s, o);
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

    // Walk every path from the entry; true as soon as one reaches a return.
    std::vector<int64_t> pending{int64_t(start)};
    std::unordered_set<int64_t> visited;
    while (!pending.empty()) {
        const int64_t o = pending.back();
        pending.pop_back();
        if (o % 4 != 0 || !canRead(*s, o) || visited.count(o)) continue;
        visited.insert(o);
        if (visited.size() > kPathWalkLimit) return false;
        if (stats) ++stats->pathSteps;
        const Word w = wordAt(*s, o);
        if (w.isReturn()) return true;
        if (w.isJr()) continue;
        if (w.isUnconditionalBeq()) {
            const int64_t target = branchTarget(o, w);
            if (insideSection(*s, target)) pending.push_back(target);
        } else if (w.isCondBranch()) {
            const int64_t target = branchTarget(o, w);
            if (insideSection(*s, target)) pending.push_back(target);
            pending.push_back(o + 8);
        } else if (w.isJ()) {
            const int64_t target = jumpTarget(*s, o, w);
            if (insideSection(*s, target)) pending.push_back(target);
        } else if (w.isJal() || w.isJalr()) {
            pending.push_back(o + 8);
        } else {
            pending.push_back(o + 4);
        }
    }
    return false;
}

void IsMaterializedAddressConsumed(const std::vector<Section>& sections, const Section& section, uint32_t value,
                                   uint32_t reg, uint32_t startOffset, uint32_t lo, uint32_t hi,
                                   bool forceConsumed, DiscoveredSet& discovered, CodeScanStats* stats) {
    const bool consumed = forceConsumed || walkFindsConsumer(section, reg, startOffset, lo, hi, stats);
    if (LooksLikeCallableEntry(sections, value, consumed, consumed, consumed, stats)) discovered.insert(value);
}

void ScanDataFunctionPointerTables(const std::vector<Section>& sections, DiscoveredSet& discovered,
                                   CodeScanStats* stats) {
    auto looks = [&](uint32_t value, bool walk) {
        return LooksLikeCallableEntry(sections, value, true, walk, false, stats);
    };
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
    scanLuiUses(sections, discovered, stats);
    code_scan::ScanDataFunctionPointerTables(sections, discovered, stats);
    addReturnStubChains(sections, discovered);

    std::vector<uint32_t> starts;
    for (uint32_t a : discovered)
        if (findCodeSection(sections, a)) starts.push_back(a);
    std::sort(starts.begin(), starts.end());
    return starts;
}

}  // namespace cindral
