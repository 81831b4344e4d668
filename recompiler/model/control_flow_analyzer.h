#pragma once

// Per-function control-flow analysis: label targets, resume targets,
// jump-table targets of register jumps, fallback targets of register jumps
// that stay unresolved, and branch targets inside other functions.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "recompiler/model/guest_program.h"

namespace cindral {

class RecompilerReporter;

// The functions that may own a branch target outside the analysed function:
// those recompiled, neither stub nor skipped, and not synthesised for an
// entry point. The owner of an address is the one with the greatest start
// whose [start, end) holds it, the earlier in the list on equal starts.
// Built once over a function list, which must stay as it is while in use.
class OutsideTargetOwners {
public:
    explicit OutsideTargetOwners(const std::vector<Function>& functions);

    // The owner of `address`; null when no eligible function holds it.
    const Function* ownerOf(uint32_t address) const;

private:
    std::vector<const Function*> owners_;  // by start, then list position
    std::vector<uint32_t> reachEnd_;       // largest end among owners_[0..i]
};

struct ControlFlowAnalysisResult {
    std::unordered_set<uint32_t> labelTargets;
    std::unordered_set<uint32_t> externalEntryTargets;
    std::unordered_set<uint32_t> resumeTargets;
    std::unordered_set<uint32_t> fallbackTargets;
    std::unordered_map<uint32_t, std::vector<uint32_t>> jumpTableTargets;
};

class ControlFlowAnalyzer {
public:
    const std::vector<Section>* sections = nullptr;
    const std::unordered_map<uint32_t, std::vector<uint32_t>>* jumpTables = nullptr;
    RecompilerReporter* reporter = nullptr;

    // Analyses one function. `instructions` are its decoded instructions in
    // address order; `functions` (may be null) is the list of every function,
    // used to find branch targets that land inside another function.
    ControlFlowAnalysisResult analyze(const Function& function,
                                      const std::vector<Instruction>& instructions,
                                      const std::vector<Function>* functions) const;
    // The same with the owners of that list indexed once for many analyses.
    ControlFlowAnalysisResult analyze(const Function& function,
                                      const std::vector<Instruction>& instructions,
                                      const OutsideTargetOwners& owners) const;
};

// True for a function synthesised for a configured entry point: its name is
// exactly "entry_" followed by its own start in lower-case hexadecimal.
bool isSynthesizedEntryFunction(const Function& function);

}  // namespace cindral
