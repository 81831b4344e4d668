#pragma once

// Finds the innermost recompiled function that owns a guest address: the one
// with the largest start (earliest in the function list on equal starts)
// whose range holds the address and that decoded an instruction there.
// Built once over the function list; each query walks back from the last
// start at or below the address and stops as soon as no earlier function
// can reach it.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "recompiler/model/guest_program.h"

namespace cindral {

class FunctionOwnerIndex {
public:
    // Eligible owners: recompiled, neither stub nor skipped, decoded, and (when
    // `excludeSynthesizedEntries`) not a function synthesised for an entry point.
    FunctionOwnerIndex(const std::vector<Function>& functions,
                       const std::unordered_map<uint32_t, std::vector<Instruction>>& decoded,
                       bool excludeSynthesizedEntries);

    // The position in the function list of the innermost owner of `address`;
    // `startInclusive` chooses start <= address (else start < address).
    std::optional<size_t> innermostOwner(uint32_t address, bool startInclusive) const;

private:
    struct Entry {
        uint32_t start = 0;
        uint64_t end = 0;
        size_t position = 0;
        const std::vector<Instruction>* instructions = nullptr;
    };
    std::vector<Entry> entries;      // sorted by start, then list position
    std::vector<uint64_t> reachEnd;  // largest end among entries[0..i]
};

// Whether a decoded instruction list holds an instruction at `address`.
bool hasInstructionAt(const std::vector<Instruction>& instructions, uint32_t start, uint32_t address);

}  // namespace cindral
