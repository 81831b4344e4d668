#pragma once

// Function discovery by looking at the code itself: the entry point, JAL
// targets, code addresses built with LUI and then used, code pointers in data
// tables and chains of return stubs. Works on raw little-endian words of the
// sections' bytes.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "recompiler/model/guest_program.h"

namespace cindral {

using DiscoveredSet = std::unordered_set<uint32_t>;

// Work counters of one scan, for measurements.
struct CodeScanStats {
    size_t luiWalks = 0;       // LUIs whose uses were followed
    size_t walkSteps = 0;      // register-walk states expanded (each once per scan)
    size_t pathSteps = 0;      // offsets visited by callable-entry path walks
};

// The sorted function starts (all inside code sections) found in `sections`.
std::vector<uint32_t> scanCodeForFunctionStarts(const std::vector<Section>& sections, uint32_t entryPoint,
                                                CodeScanStats* stats = nullptr);

namespace code_scan {

// The mask of registers still holding the tracked value after `instruction`
// (bit r for general register r), ignoring control flow.
uint32_t PropagateTrackedGprs(uint32_t instruction, uint32_t mask);

// Whether the code at `address` looks like the entry of a function: a strict
// prologue test, in relaxed mode a looser one, and with `followPaths` a walk
// of the paths from there that answers true when one reaches a return.
bool LooksLikeCallableEntry(const std::vector<Section>& sections, uint32_t address, bool relaxed,
                            bool followPaths, bool noLateJump, CodeScanStats* stats = nullptr);

// Follows register `reg` holding `value` from `startOffset` of `section`
// within offsets [lo, hi) and inserts `value` into `discovered` when it is
// used as a code address and the code there looks like a function entry.
// (The scan itself answers these questions for a whole section at once.)
void IsMaterializedAddressConsumed(const std::vector<Section>& sections, const Section& section, uint32_t value,
                                   uint32_t reg, uint32_t startOffset, uint32_t lo, uint32_t hi,
                                   bool forceConsumed, DiscoveredSet& discovered, CodeScanStats* stats = nullptr);

// Inserts code pointers of data sections that look like tables of functions.
void ScanDataFunctionPointerTables(const std::vector<Section>& sections, DiscoveredSet& discovered,
                                   CodeScanStats* stats = nullptr);

}  // namespace code_scan
}  // namespace cindral
