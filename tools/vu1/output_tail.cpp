/*
 * Writes the tail shared by both output forms: two exported C functions. One returns whether the
 * flag analysis found the final flags exact; the other returns the code image's hash.
 */
#include "tools/vu1/output_tail.h"

#include "tools/vu1/flag_analysis.h"

uint64_t imageHash(const std::vector<uint8_t>& image)
{
    // FNV-1a offset basis and prime; an empty image returns the basis unchanged.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : image) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void writeQueryTail(std::ostream& out, const FlagAnalysis& flags, const std::vector<uint8_t>& image)
{
    out << "// Final MAC/status may differ from the interpreter where no instruction can read them.\n"
        << "extern \"C\" __attribute__((visibility(\"default\"))) int rt_vu1_native_flags_exact()\n{\n    return "
        << (flagsExact(flags) ? 1 : 0) << ";\n}\n\n"
        << "extern \"C\" __attribute__((visibility(\"default\"))) uint64_t rt_vu1_native_image_hash()\n{\n    return "
        << hex(imageHash(image)) << "ull;\n}\n";
}
