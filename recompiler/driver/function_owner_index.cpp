/*
 * Builds a sorted table of eligible functions once and answers owner queries against it. The
 * constructor filters the function list, sorts the remaining functions by start and records a
 * running maximum of their ends. innermostOwner binary-searches to the last candidate start, then
 * walks backward. It uses that running maximum to stop early and hasInstructionAt to require a
 * decoded instruction at the address. Entries hold pointers into the decoded map, so that map must
 * outlive the index.
 */
#include "recompiler/driver/function_owner_index.h"

#include <algorithm>

#include "recompiler/model/control_flow_analyzer.h"

namespace cindral {

bool hasInstructionAt(const std::vector<Instruction>& instructions, uint32_t start, uint32_t address) {
    if (address < start) return false;
    // Fast path for fixed four-byte instructions: with start 0x1000, address 0x1008 maps to slot
    // 2, and the slot is accepted only if that element really has address 0x1008.
    const uint64_t slot = (uint64_t(address) - start) / 4;
    if ((address - start) % 4 == 0 && slot < instructions.size() && instructions[slot].address == address)
        return true;
    // Decoded lists are ascending; fall back to a search for irregular ones.
    auto it = std::lower_bound(instructions.begin(), instructions.end(), address,
                               [](const Instruction& i, uint32_t a) { return i.address < a; });
    return it != instructions.end() && it->address == address;
}

FunctionOwnerIndex::FunctionOwnerIndex(const std::vector<Function>& functions,
                                       const std::unordered_map<uint32_t, std::vector<Instruction>>& decoded,
                                       bool excludeSynthesizedEntries) {
    for (size_t i = 0; i < functions.size(); ++i) {
        const Function& f = functions[i];
        if (!f.isRecompiled || f.isStub || f.isSkipped) continue;
        if (excludeSynthesizedEntries && isSynthesizedEntryFunction(f)) continue;
        auto it = decoded.find(f.start);
        if (it == decoded.end()) continue;
        // Functions without a decoded list never become entries.
        entries.push_back(Entry{f.start, f.end, i, &it->second});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Ties on start keep function-list order, which innermostOwner relies on to prefer the
        // earliest position.
        return a.start != b.start ? a.start < b.start : a.position < b.position;
    });
    reachEnd.resize(entries.size());
    uint64_t reach = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Running maximum: for example, ends 0x200, 0x150 and 0x300 give 0x200, 0x200 and 0x300.
        reach = std::max(reach, entries[i].end);
        reachEnd[i] = reach;
    }
}

std::optional<size_t> FunctionOwnerIndex::innermostOwner(uint32_t address, bool startInclusive) const {
    // First entry whose start is beyond the candidates.
    auto bound = startInclusive
                     ? std::upper_bound(entries.begin(), entries.end(), address,
                                        [](uint32_t a, const Entry& e) { return a < e.start; })
                     : std::lower_bound(entries.begin(), entries.end(), address,
                                        [](const Entry& e, uint32_t a) { return e.start < a; });
    size_t i = static_cast<size_t>(bound - entries.begin());
    std::optional<size_t> best;
    uint32_t bestStart = 0;
    while (i > 0) {
        --i;
        // No entry at or before i ends past the address, so no entry further back can own it.
        if (reachEnd[i] <= address) break;
        const Entry& e = entries[i];
        // Once an owner is found, only entries sharing its start can still replace it.
        if (best && e.start < bestStart) break;
        if (address < e.end && hasInstructionAt(*e.instructions, e.start, address)) {
            // Equal starts are ordered by list position: keep walking to
            // prefer the earliest one.
            best = e.position;
            bestStart = e.start;
        }
    }
    return best;
}

}  // namespace cindral
