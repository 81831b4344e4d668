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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> elf(data, data + size);
    // Half of the inputs get a valid identification, so the section table,
    // names, overlay rows and copies behind it are reached too.
    if (size >= 52 && (data[0] & 1) == 0) {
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
