/*
 * Gathers the nineteen module probes into one vector.
 */
#include "runtime/support/hle/ps2_hle_modules.h"

namespace ps2_hle {

const std::vector<ModuleProbe>& moduleProbes() {
    // A function-local static, so it is built once, on the first call, with thread-safe
    // initialisation.
    static const std::vector<ModuleProbe> probes = {
        probeAudio, probeCD,   probeCompatibility, probeDMA, probeDeci2,  probeFileIO,        probeFont,
        probeGS,    probeIPU,  probeLibC,          probeMPEG, probeMemoryCard, probePad,       probeRPC,
        probeSIF,   probeSystem, probeTTY,         probeUnimplemented, probeVU,
    };
    return probes;
}

}  // namespace ps2_hle
