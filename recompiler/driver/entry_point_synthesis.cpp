// Additional entries into generated code: configured entry points become
// resume points of the function holding them or standalone "entry_"
// functions, and control-flow analysis adds the resume points of every
// recompiled function.

#include <algorithm>
#include <set>
#include <unordered_set>

#include "recompiler/driver/cindral.h"
#include "recompiler/driver/function_owner_index.h"
#include "recompiler/driver/output_naming.h"
#include "recompiler/model/control_flow_analyzer.h"
#include "recompiler/model/runtime_calls.h"

namespace cindral {

namespace {

// Returns the first code section containing address; the end is computed in 64 bits, so a section
// reaching the top of the address space still gets a correct end.
const Section* codeSectionHolding(const std::vector<Section>& sections, uint32_t address) {
    for (const Section& section : sections)
        if (section.isCode && section.address <= address && address < uint64_t(section.address) + section.size)
            return &section;
    return nullptr;
}

// A linear search keeps list free of duplicates.
void appendUnique(std::vector<uint32_t>& list, uint32_t address) {
    if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
}

}  // namespace

void Cindral::discoverAdditionalEntryPoints() {
    // Rebuilt from nothing on each call.
    resumeEntryTargets.clear();

    // Candidates are the configured entry addresses plus stub addresses with no bound handler, or
    // whose handler name resolves to neither a syscall nor a stub name; std::set gives ascending,
    // duplicate-free order.
    std::set<uint32_t> candidates(entryPointAddresses.begin(), entryPointAddresses.end());
    for (uint32_t address : stubFunctionAddresses) {
        auto binding = stubHandlerBindings.find(address);
        const bool usable = binding != stubHandlerBindings.end() &&
                            (!ps2_runtime_calls::resolveSyscallName(binding->second).empty() ||
                             !ps2_runtime_calls::resolveStubName(binding->second).empty());
        if (!usable) candidates.insert(address);
    }
    std::unordered_set<uint32_t> starts;
    for (const Function& f : functions) starts.insert(f.start);

    // Configured entries inside a recompiled function.
    {
        const FunctionOwnerIndex owners(functions, decodedFunctions, false);
        for (uint32_t candidate : candidates) {
            if (starts.count(candidate) != 0) continue;
            // A candidate inside a function, but not at its start, becomes a resume point of the
            // innermost function holding it.
            if (auto owner = owners.innermostOwner(candidate, false))
                appendUnique(resumeEntryTargets[functions[*owner].start], candidate);
        }
    }

    // Standalone entry functions for the rest that lie in code.
    std::unordered_set<uint32_t> resumed;
    for (const auto& [owner, list] : resumeEntryTargets) resumed.insert(list.begin(), list.end());
    std::vector<uint32_t> pending;
    for (uint32_t candidate : candidates) {
        if (starts.count(candidate) != 0 || resumed.count(candidate) != 0) continue;
        // Candidates still unclaimed become standalone functions only when a code section holds
        // them.
        if (codeSectionHolding(sections, candidate) != nullptr) pending.push_back(candidate);
    }
    if (!pending.empty()) {
        std::sort(pending.begin(), pending.end());
        // bounds merges function starts with the pending entries, so each new function stops at
        // the next known start, including the next pending entry.
        std::vector<uint32_t> bounds(starts.begin(), starts.end());
        bounds.insert(bounds.end(), pending.begin(), pending.end());
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

        const std::function<bool(Function&)> decode = [this](Function& f) { return decodeFunction(f); };
        std::vector<Function> kept;
        for (uint32_t entry : pending) {
            const Section* section = codeSectionHolding(sections, entry);
            // section is not null, since pending holds only addresses codeSectionHolding found.
            uint64_t end = uint64_t(section->address) + section->size;
            auto next = std::upper_bound(bounds.begin(), bounds.end(), entry);
            // Entry 0x1000 in a section ending at 0x2000, with a function starting at 0x1040,
            // gives end 0x1040.
            if (next != bounds.end()) end = std::min<uint64_t>(end, *next);
            Function f;
            f.name = "entry_" + lowerHex(entry);
            f.start = entry;
            // A code section reaching the top of the address space ends the
            // function at the highest address, which still covers its last word.
            f.end = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFull));
            f.isRecompiled = true;
            // decodeFunction may shorten end; entries that fail to decode are dropped.
            if (decode(f)) kept.push_back(f);
        }
        if (!kept.empty()) {
            functions.insert(functions.end(), kept.begin(), kept.end());
            // Re-sorted by start after the appends; the stable sort keeps the existing order among
            // equal starts.
            std::stable_sort(functions.begin(), functions.end(),
                             [](const Function& a, const Function& b) { return a.start < b.start; });
            {
                std::lock_guard<std::mutex> lock(reporter.mutex);
                reporter.additionalEntrypoints += kept.size();
            }
            reporter.progress("synthesized " + std::to_string(kept.size()) +
                              " standalone configured guest entry point(s)");
        }
    }

    // Resume points from control-flow analysis. The analyser reports nothing
    // here: function emission analyses again and reports once.
    ControlFlowAnalyzer analyzer;
    analyzer.sections = codeGenerator->sections;
    analyzer.jumpTables = &codeGenerator->configuredJumpTables;
    analyzer.reporter = nullptr;
    // Built after the new functions are added, so they can own external targets too.
    const FunctionOwnerIndex externalOwners(functions, decodedFunctions, true);
    const OutsideTargetOwners outsideOwners(functions);
    for (const Function& f : functions) {
        if (!f.isRecompiled || f.isStub || f.isSkipped || isSynthesizedEntryFunction(f)) continue;
        auto decoded = decodedFunctions.find(f.start);
        if (decoded == decodedFunctions.end()) continue;
        const ControlFlowAnalysisResult result = analyzer.analyze(f, decoded->second, outsideOwners);
        // operator[] creates a list for every analysed function, even one with no targets; the
        // cleanup loop below removes lists that stay empty.
        std::vector<uint32_t>& list = resumeEntryTargets[f.start];
        list.insert(list.end(), result.resumeTargets.begin(), result.resumeTargets.end());
        list.insert(list.end(), result.fallbackTargets.begin(), result.fallbackTargets.end());
        for (uint32_t target : result.externalEntryTargets) {
            auto owner = externalOwners.innermostOwner(target, true);
            // A target at its owner's own start is already an entry and is not added.
            if (owner && functions[*owner].start != target)
                resumeEntryTargets[functions[*owner].start].push_back(target);
        }
    }

    size_t total = 0;
    for (auto it = resumeEntryTargets.begin(); it != resumeEntryTargets.end();) {
        std::vector<uint32_t>& list = it->second;
        // Sorted and deduplicated, since the passes above can add the same address more than once.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        if (list.empty()) {
            it = resumeEntryTargets.erase(it);
        } else {
            total += list.size();
            ++it;
        }
    }
    // Passed on even when empty, so the generator also sees a cleared set.
    codeGenerator->setResumeEntryTargets(resumeEntryTargets);
    if (total != 0) {
        {
            std::lock_guard<std::mutex> lock(reporter.mutex);
            reporter.additionalEntrypoints += total;
        }
        reporter.progress("collected " + std::to_string(total) + " resumable entry point(s) across " +
                          std::to_string(resumeEntryTargets.size()) + " owner function(s)");
    }
}

}  // namespace cindral
