/*
 * Maps guest addresses to sections and fits function ends into them. Both lookups scan the list in
 * order and return the first section that matches.
 */
#include "recompiler/input/section_lookup.h"

#include <algorithm>

namespace cindral {

const Section* findCodeSection(const std::vector<Section>& sections, uint64_t address) {
    for (const Section& s : sections)
        if (s.isCode && sectionHolds(s, address)) return &s;
    return nullptr;
}

const Section* locateAddress(const std::vector<Section>& sections, uint32_t address) {
    auto holds = [address](const Section& s) {
        // The 32-bit sum wraps: a section at 0xFFFFFF00 of size 0x200 ends at 0x100 and holds no
        // address.
        return address >= s.address && address < static_cast<uint32_t>(s.address + s.size);
    };
    bool anyCode = false;
    for (const Section& s : sections) {
        if (!s.isCode) continue;
        anyCode = true;
        if (holds(s)) return &s;
    }
    // Non-code sections are a fallback only when the list has no code section at all.
    if (anyCode) return nullptr;
    for (const Section& s : sections)
        if (holds(s)) return &s;
    return nullptr;
}

uint32_t sectionEnd(const Section& section) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(section.address) + section.size, 0xFFFFFFFFu));
}

uint32_t clampEnd(const Section& section, uint32_t start, uint32_t end) {
    const uint32_t limit = sectionEnd(section);
    uint32_t result = (end != 0 && end <= limit) ? end : limit;
    // In section [0x1000,0x2000), start 0x1000 with end 0x0F00 becomes 0x1004, and start 0x1FFE
    // with end 0 becomes 0x2000.
    if (result <= start) result = (uint64_t(start) + 4 <= limit) ? start + 4 : limit;
    return result;
}

}  // namespace cindral
