#pragma once

// Finding the section that holds a guest address, and fitting a function's
// end into it.

#include <cstdint>
#include <vector>

#include "recompiler/model/guest_program.h"

namespace cindral {

// True when [address, address + size) of the section holds `value`, computed
// without wrap.
inline bool sectionHolds(const Section& section, uint64_t value) {
    return value >= section.address && value < uint64_t(section.address) + section.size;
}

// The first code section holding `address` (without wrap); null when none.
const Section* findCodeSection(const std::vector<Section>& sections, uint64_t address);

// Locating a function address: the first code section holding it; when the
// list has no code section at all, the first section of any kind holding it.
// The range test wraps at 32 bits, as guest addresses do.
const Section* locateAddress(const std::vector<Section>& sections, uint32_t address);

// The end of the section, limited to 0xFFFFFFFF.
uint32_t sectionEnd(const Section& section);

// Fits candidate end `end` of a function starting at `start` into `section`:
// 0 or an end past the section stands for the section end; an end not above
// the start becomes start + 4 when that stays in the section, else the
// section end.
uint32_t clampEnd(const Section& section, uint32_t start, uint32_t end);

}  // namespace cindral
