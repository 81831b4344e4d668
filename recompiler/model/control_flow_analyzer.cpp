/*
 * Works out the control flow of one function from its decoded instructions. Each branch or jump
 * target inside the function becomes a label. The places execution comes back to after a syscall,
 * JAL, JALR or backward branch also become resume targets. Each register jump is matched, by
 * backward scans, against a table-jump pattern (LW fed by ADDU, fed by LUI and an optional
 * ORI/ADDIU, with an SLL index and an SLTI/SLTIU bound); its targets come from the configured
 * tables first, then from the table words in section data. If any register jump stays unresolved,
 * every instruction becomes a label and fallback target. Targets outside the function are kept
 * and, when an owner index is given, matched to the other function that holds them.
 */
#include "recompiler/model/control_flow_analyzer.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "recompiler/model/r5900_decode_tables.h"
#include "recompiler/model/recompiler_reporter.h"

namespace cindral {

namespace {

using namespace decode_tables;

// Backward-scan windows of the jump-table recognition, in instructions.
constexpr size_t kTableLoadWindow = 20;   // table load before the register jump
constexpr size_t kAddressAddWindow = 10;  // ADDU before the table load
constexpr size_t kHighHalfWindow = 20;    // LUI before the ADDU
constexpr size_t kIndexShiftWindow = 10;  // SLL before the ADDU
constexpr size_t kBoundCheckWindow = 30;  // SLTI/SLTIU before the ADDU
// A bound above this count leaves the jump unresolved unless a configured table covers it.
constexpr uint32_t kMaxTableEntries = 1000;

bool isSpecial(const Instruction& in, unsigned function) {
    return in.opcode == kOpcodeSpecial && in.function == function;
}

bool isRegisterJump(const Instruction& in) {
    // JR through register 31 is left out, so returns are not treated as table jumps.
    return (isSpecial(in, kSpecialJr) && in.rs != 31) || isSpecial(in, kSpecialJalr);
}

// Index of the nearest instruction among the `window` before `from` that
// satisfies `match`.
template <typename Match>
std::optional<size_t> scanBack(const std::vector<Instruction>& ins, size_t from, size_t window, Match match) {
    // The nearest instruction is tried first and `step <= from` stops before index 0 underflows.
    // With from = 3 and a window of 20, only indices 2, 1 and 0 are checked.
    for (size_t step = 1; step <= window && step <= from; ++step) {
        if (match(ins[from - step])) return from - step;
    }
    return std::nullopt;
}

// What the backward scan found for one register jump.
struct TableCode {
    uint32_t tableAddress = 0;
    size_t adduIndex = 0;
};

std::optional<TableCode> findTableAddress(const std::vector<Instruction>& ins, size_t jumpIndex) {
    const Instruction& jump = ins[jumpIndex];
    const auto load = scanBack(ins, jumpIndex, kTableLoadWindow, [&](const Instruction& in) {
        return (in.opcode == kOpcodeLw || in.opcode == kOpcodeLwu) && in.rt == jump.rs;
    });
    if (!load) return std::nullopt;
    const Instruction& loadIn = ins[*load];
    const auto addu = scanBack(ins, *load, kAddressAddWindow,
                               [&](const Instruction& in) { return isSpecial(in, kSpecialAddu) && in.rd == loadIn.rs; });
    if (!addu) return std::nullopt;
    const Instruction& adduIn = ins[*addu];
    const auto lui = scanBack(ins, *addu, kHighHalfWindow, [&](const Instruction& in) {
        return in.opcode == kOpcodeLui && (in.rt == adduIn.rs || in.rt == adduIn.rt);
    });
    if (!lui) return std::nullopt;
    const Instruction& luiIn = ins[*lui];
    uint32_t low = 0;
    for (size_t k = *lui + 1; k < *addu; ++k) {
        const Instruction& in = ins[k];
        // Only an instruction that reads and writes the LUI's register adjusts the low half, and
        // the last one before the ADDU wins. ORI uses the zero-extended immediate and ADDIU the
        // signed one.
        if (in.rs != luiIn.rt || in.rt != luiIn.rt) continue;
        if (in.opcode == kOpcodeOri) low = in.immediate;
        if (in.opcode == kOpcodeAddiu) low = in.simmediate;
    }
    // The sum wraps modulo 2^32, so a negative low half borrows from the high half. LUI 0x0012,
    // ADDIU -0x100 and an LW offset of 8 give 0x120000 - 0x100 + 8 = 0x11FF08.
    return TableCode{(luiIn.immediate << 16) + low + loadIn.simmediate, *addu};
}

// The entry count from the bound check ahead of the table code; 0 when there
// is none.
uint32_t findEntryCount(const std::vector<Instruction>& ins, size_t adduIndex) {
    const Instruction& addu = ins[adduIndex];
    const auto sll = scanBack(ins, adduIndex, kIndexShiftWindow, [&](const Instruction& in) {
        return isSpecial(in, kSpecialSll) && (in.rd == addu.rs || in.rd == addu.rt);
    });
    // An SLL of register 0 gives no index register to look for in a bound check.
    if (!sll || ins[*sll].rt == 0) return 0;
    const uint32_t index = ins[*sll].rt;
    const auto bound = scanBack(ins, adduIndex, kBoundCheckWindow, [&](const Instruction& in) {
        return (in.opcode == kOpcodeSlti || in.opcode == kOpcodeSltiu) && in.rs == index;
    });
    // The SLTI/SLTIU immediate is the count: for `index < N`, indices 0 to N-1 are valid, so the
    // table has N words.
    return bound ? ins[*bound].immediate : 0;
}

const Section* findSection(const std::vector<Section>* sections, uint32_t address, bool codeOnly) {
    if (!sections) return nullptr;
    for (const Section& s : *sections) {
        if (codeOnly && !s.isCode) continue;
        // The end is computed in 64 bits so a section ending at 2^32 does not wrap. The first
        // matching section in list order is returned.
        if (address >= s.address && uint64_t{address} < uint64_t{s.address} + s.size) return &s;
    }
    return nullptr;
}

// Reads `count` little-endian words from the table; nothing when any word
// lies outside the section holding the table or the section has no bytes.
std::optional<std::vector<uint32_t>> readTable(const std::vector<Section>* sections, uint32_t tableAddress,
                                               uint32_t count) {
    const Section* section = findSection(sections, tableAddress, false);
    if (!section || !section->data) return std::nullopt;
    const uint64_t offset = uint64_t{tableAddress} - section->address;
    // Checked in 64 bits. With size 0x100, offset 0xF8 and count 3, 0xF8 + 12 = 0x104 exceeds the
    // size, so nothing is read.
    if (offset + uint64_t{count} * 4 > section->size) return std::nullopt;
    std::vector<uint32_t> words(count);
    const uint8_t* p = section->data + offset;
    for (uint32_t n = 0; n < count; ++n, p += 4) {
        words[n] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
    return words;
}

// Per-call working state of one analysis.
class Analysis {
public:
    Analysis(const ControlFlowAnalyzer& analyzer, const Function& function, const std::vector<Instruction>& ins)
        : analyzer_(analyzer), function_(function), ins_(ins) {
        // `inside` accepts only addresses that have a decoded instruction, so an in-range address
        // between instructions counts as outside.
        addresses_.reserve(ins.size());
        for (const Instruction& in : ins) addresses_.insert(in.address);
    }

    ControlFlowAnalysisResult run(const OutsideTargetOwners* owners) {
        std::vector<size_t> registerJumps;
        for (size_t i = 0; i < ins_.size(); ++i) {
            if (isRegisterJump(ins_[i])) registerJumps.push_back(i);
            // All branch targets are gathered before any register jump is resolved.
            addBranchTargets(ins_[i]);
        }
        std::vector<uint32_t> unresolved;
        for (size_t i : registerJumps) {
            if (!resolveRegisterJump(i)) unresolved.push_back(ins_[i].address);
        }
        if (!unresolved.empty()) fallBack(unresolved);
        if (owners) classifyOutsideTargets(*owners);
        return std::move(result_);
    }

private:
    bool inside(uint32_t address) const {
        return address >= function_.start && address < function_.end && addresses_.count(address) != 0;
    }

    void addLabel(uint32_t address) { result_.labelTargets.insert(address); }

    void addResume(uint32_t address) {
        result_.labelTargets.insert(address);
        result_.resumeTargets.insert(address);
    }

    void addBranchTargets(const Instruction& in) {
        if (isSpecial(in, kSpecialSyscall)) {
            // Execution resumes at the next instruction after a syscall returns.
            if (inside(in.address + 4)) addResume(in.address + 4);
            return;
        }
        uint32_t target;
        if (in.opcode == kOpcodeJ || in.opcode == kOpcodeJal) {
            // The upper 4 bits come from the delay-slot address. At 0x100000 with target 0x40000:
            // (0x100004 & 0xF0000000) | 0x100000 = 0x100000.
            target = ((in.address + 4) & 0xF0000000u) | (in.target << 2);
        } else if (in.isBranch) {
            // The offset counts words from the delay slot: at 0x1000 with offset -2, 0x1004 - 8 =
            // 0xFFC.
            target = in.address + 4 + in.simmediate * 4;
        } else {
            return;
        }
        if (inside(target)) {
            addLabel(target);
            // A backward branch (a branch to itself included) makes its target a resume target,
            // except at the function start.
            if (target <= in.address && target != function_.start) result_.resumeTargets.insert(target);
        } else {
            outsideTargets_.push_back(target);
        }
        // A JAL returns past its delay slot, hence +8.
        if (in.opcode == kOpcodeJal && inside(in.address + 8)) addResume(in.address + 8);
    }

    // Returns whether the jump was resolved through a jump table.
    bool resolveRegisterJump(size_t index) {
        const Instruction& jump = ins_[index];
        // A JALR's return point is recorded whether or not a table is found.
        if (isSpecial(jump, kSpecialJalr) && inside(jump.address + 8)) addResume(jump.address + 8);

        const auto code = findTableAddress(ins_, index);
        if (!code) return false;

        bool resolved = false;
        if (analyzer_.jumpTables) {
            const auto configured = analyzer_.jumpTables->find(code->tableAddress);
            if (configured != analyzer_.jumpTables->end()) {
                std::vector<uint32_t> targets;
                for (uint32_t t : configured->second) {
                    if (inside(t)) {
                        targets.push_back(t);
                    } else {
                        outsideTargets_.push_back(t);
                    }
                }
                // If every configured target lies outside the function, `resolved` stays false and
                // the table is read from memory below.
                if (!targets.empty()) {
                    std::sort(targets.begin(), targets.end());
                    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
                    storeTable(jump.address, std::move(targets));
                    resolved = true;
                }
            }
        }

        const uint32_t count = findEntryCount(ins_, code->adduIndex);
        // A configured table takes precedence. Without a bound check, or with more than
        // kMaxTableEntries entries, the jump stays unresolved.
        if (resolved || count == 0 || count > kMaxTableEntries) return resolved;

        const auto words = readTable(analyzer_.sections, code->tableAddress, count);
        if (!words) return false;
        std::vector<uint32_t> targets;
        std::unordered_set<uint32_t> seen;
        // Read targets keep their first-seen table order, with duplicates dropped. Configured
        // targets are sorted instead.
        for (uint32_t t : *words) {
            if (!inside(t)) {
                outsideTargets_.push_back(t);
            } else if (seen.insert(t).second) {
                targets.push_back(t);
            }
        }
        if (targets.empty()) return false;
        storeTable(jump.address, std::move(targets));
        return true;
    }

    void storeTable(uint32_t jumpAddress, std::vector<uint32_t> targets) {
        for (uint32_t t : targets) addLabel(t);
        result_.jumpTableTargets[jumpAddress] = std::move(targets);
    }

    void fallBack(const std::vector<uint32_t>& unresolved) {
        if (analyzer_.reporter) {
            // The reporter gets the function name, the unresolved jump addresses and how many
            // instructions are promoted.
            analyzer_.reporter->recordIndirectFallbackPromotion(function_.name, unresolved, addresses_.size());
        }
        for (uint32_t address : addresses_) {
            result_.labelTargets.insert(address);
            result_.fallbackTargets.insert(address);
        }
    }

    // Targets outside this function that lie inside another recompiled
    // function, not at its start, become external entry targets.
    void classifyOutsideTargets(const OutsideTargetOwners& owners) {
        for (uint32_t t : outsideTargets_) {
            // Only targets inside a code section are looked up.
            if (!findSection(analyzer_.sections, t, true)) continue;
            const Function* f = owners.ownerOf(t);
            // A target at its owner's start is skipped, and so is an owner that starts where the
            // analysed function starts.
            if (f && t != f->start && f->start != function_.start) result_.externalEntryTargets.insert(t);
        }
    }

    const ControlFlowAnalyzer& analyzer_;
    const Function& function_;
    const std::vector<Instruction>& ins_;
    std::unordered_set<uint32_t> addresses_;
    std::vector<uint32_t> outsideTargets_;
    ControlFlowAnalysisResult result_;
};

}  // namespace

bool isSynthesizedEntryFunction(const Function& function) {
    constexpr std::string_view kPrefix = "entry_";
    // The name must be longer than the prefix, so "entry_" alone fails.
    if (function.name.size() <= kPrefix.size() || function.name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    char hex[16];
    // Lower-case hex without padding: start 0x1000 needs the name "entry_1000".
    const int n = std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(function.start));
    return std::string_view(function.name).substr(kPrefix.size()) == std::string_view(hex, static_cast<size_t>(n));
}

OutsideTargetOwners::OutsideTargetOwners(const std::vector<Function>& functions) {
    for (const Function& f : functions) {
        if (f.isRecompiled && !f.isStub && !f.isSkipped && !isSynthesizedEntryFunction(f)) owners_.push_back(&f);
    }
    // Stable: equal starts keep their list order.
    std::stable_sort(owners_.begin(), owners_.end(),
                     [](const Function* a, const Function* b) { return a->start < b->start; });
    reachEnd_.resize(owners_.size());
    uint32_t reach = 0;
    for (size_t i = 0; i < owners_.size(); ++i) {
        // Running maximum: ends 0x200, 0x150, 0x300 give reachEnd 0x200, 0x200, 0x300.
        reach = std::max(reach, owners_[i]->end);
        reachEnd_[i] = reach;
    }
}

const Function* OutsideTargetOwners::ownerOf(uint32_t address) const {
    // Walk back from the last start at or below the address; stop once no
    // earlier function reaches it, or once the starts fall below the owner's.
    size_t i = static_cast<size_t>(
        std::upper_bound(owners_.begin(), owners_.end(), address,
                         [](uint32_t a, const Function* f) { return a < f->start; }) -
        owners_.begin());
    const Function* best = nullptr;
    while (i > 0) {
        --i;
        // reachEnd_[i] is the largest end among owners_[0..i], so if it does not pass the address,
        // no earlier function holds it.
        if (reachEnd_[i] <= address) break;
        const Function* f = owners_[i];
        // Once an owner is found, only functions with the same start can still replace it. Starts
        // A=0x100 (end 0x200) then B=0x100 (end 0x180) with address 0x190: B fails its end check,
        // so A is returned.
        if (best && f->start < best->start) break;
        // Among equal starts the walk meets the later ones in the list first.
        if (address < f->end) best = f;
    }
    return best;
}

ControlFlowAnalysisResult ControlFlowAnalyzer::analyze(const Function& function,
                                                       const std::vector<Instruction>& instructions,
                                                       const std::vector<Function>* functions) const {
    // Without a function list there is nothing to classify against. Otherwise the owner index is
    // built anew for this one call.
    if (!functions) return Analysis(*this, function, instructions).run(nullptr);
    const OutsideTargetOwners owners(*functions);
    return Analysis(*this, function, instructions).run(&owners);
}

ControlFlowAnalysisResult ControlFlowAnalyzer::analyze(const Function& function,
                                                       const std::vector<Instruction>& instructions,
                                                       const OutsideTargetOwners& owners) const {
    // Reuses an owner index built once, so its function list must not change while it is in use.
    return Analysis(*this, function, instructions).run(&owners);
}

}  // namespace cindral
