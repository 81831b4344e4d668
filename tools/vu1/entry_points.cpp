// Entry points and the link-VI mask of a code image.

#include "tools/vu1/entry_points.h"

#include "tools/vu1/code_image.h"
#include "tools/vu1/vu1_records.h"

namespace {

constexpr uint32_t kOpcodeB = 0x20;
constexpr uint32_t kEntryScanEnd = 1024;   // the jump table lies in the first 1 KiB
constexpr uint32_t kEntryScanStep = 16;    // one B and its delay slot per entry

uint32_t lowerOpcode(uint32_t lower)
{
    return lower >> 25;
}

} // namespace

uint16_t linkViMask(const std::vector<uint8_t>& image, const VU1Interpreter& decoder)
{
    uint16_t mask = 0;
    for (uint32_t pc = 0; pc + 8 <= kCodeImageSize && pc + 8 <= image.size(); pc += 8) {
        const VU1Interpreter::DecodedInstructionPair pair = decoder.decodeInstructionPair(image.data(), pc);
        if (pair.iBit)
            continue;
        if ((pair.lower >> 26) == 0x12)   // JR (0x24) and JALR (0x25)
            mask |= static_cast<uint16_t>(1u << ((pair.lower >> 11) & 15));
    }
    return mask;
}

std::vector<uint32_t> entryPoints(const std::vector<uint8_t>& image, const VU1Interpreter& decoder,
                                  const std::vector<uint32_t>& given)
{
    if (!given.empty())
        return given;
    std::vector<uint32_t> entries;
    for (uint32_t pc = 0; pc < kEntryScanEnd && pc + 8 <= image.size(); pc += kEntryScanStep) {
        const VU1Interpreter::DecodedInstructionPair pair = decoder.decodeInstructionPair(image.data(), pc);
        if (pair.iBit || lowerOpcode(pair.lower) != kOpcodeB)
            break;
        entries.push_back(pc);
    }
    return entries;
}

std::string entriesLine(size_t count, uint16_t mask)
{
    return std::to_string(count) + " entries, link VI mask " + hex(mask) + "\n";
}
