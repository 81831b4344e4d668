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
    const std::vector<uint8_t> elf(data, data + size);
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
