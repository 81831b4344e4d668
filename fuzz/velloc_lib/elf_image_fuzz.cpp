// Arbitrary bytes as a game ELF: building the VU1 code image either succeeds
// with exactly 16 KiB or fails with a message, and never reads outside the
// input (the sanitizer build checks every access).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vu1/code_image.h"

namespace {

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = uint8_t(value >> (8 * k));
}

// A well-formed ELF whose overlay table rows, section addresses and sizes
// come from the input: section 1 ".vutext" holds the input's bytes, section 2
// is the table, sections 3 and 4 are overlays, section 5 the name table.
std::vector<uint8_t> templateElf(const uint8_t* data, size_t size)
{
    auto word = [&](size_t index) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v |= uint32_t(index * 4 + k < size ? data[index * 4 + k] : 0) << (8 * k);
        return v;
    };
    const char names[] = "\0.vutext\0.DVP.ovlytab\0.DVP.overlay.a\0.DVP.overlay.b\0.shstrtab";
    const uint32_t nameAt[6] = {0, 1, 9, 22, 37, 52};
    std::vector<uint8_t> elf(52, 0);
    const uint8_t ident[7] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    std::copy(ident, ident + 7, elf.begin());
    const uint32_t body = 52;
    elf.insert(elf.end(), data, data + size);
    const uint32_t namesOffset = uint32_t(elf.size());
    elf.insert(elf.end(), names, names + sizeof names);
    const uint32_t headers = uint32_t(elf.size());
    elf.resize(headers + 6 * 40, 0);
    const uint32_t fields[6][3] = {
        {0, 0, 0},
        {0x1000 + (word(0) & 0xfff), body, uint32_t(size)},
        {0, uint32_t(body + word(1) % (size + 1)), word(2) % 64},
        {0, 0, word(3) % 0x4100},
        {0, 0, word(4) % 0x4100},
        {0, namesOffset, uint32_t(sizeof names)},
    };
    for (int k = 0; k < 6; ++k) {
        put32(elf, headers + 40 * k, nameAt[k]);
        put32(elf, headers + 40 * k + 12, fields[k][0]);
        put32(elf, headers + 40 * k + 16, fields[k][1]);
        put32(elf, headers + 40 * k + 20, fields[k][2]);
    }
    put32(elf, 32, headers);
    elf[48] = 6;
    elf[50] = 5;
    return elf;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // By the first byte: a well-formed template filled from the rest, the
    // bytes with a valid identification, or the bytes as they are.
    const int mode = size > 0 ? data[0] % 3 : 2;
    std::vector<uint8_t> elf = mode == 0 ? templateElf(data + 1, size - 1) : std::vector<uint8_t>(data, data + size);
    // A valid identification lets the section table, names, overlay rows and
    // copies behind it be reached from arbitrary bytes too.
    if (mode == 1 && elf.size() >= 52) {
        const uint8_t ident[6] = {0x7f, 'E', 'L', 'F', 1, 1};
        std::copy(ident, ident + 6, elf.begin());
        elf[33] = elf[34] = elf[35] = 0;   // section table within the first 256 bytes
        elf[49] = 0;                       // at most 255 section headers
    }
    std::vector<uint8_t> image;
    std::string error;
    std::ostringstream log;
    const bool ok = imageFromElf(elf, image, error, log);
    if (ok && (image.size() != kCodeImageSize || !error.empty()))
        std::abort();
    if (!ok && error.empty())
        std::abort();
    return 0;
}
