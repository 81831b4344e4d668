#include "runtime/support/ps2_runtime_state.h"

#include <iterator>

#include "runtime/support/hle/ps2_hle_modules.h"
#include "runtime/support/ps2_save_state.h"
#include "runtime/support/ps2_test.h"

namespace ps2_runtime_state {

// One address in each module that is not reached through the probes; each
// pulls its module (and its static state) into the link. The table has
// external linkage and is read through volatile, so no optimisation level can
// prove it unused or fold its entries away: every entry stays a relocation
// against its module.
extern const void* const volatile kModuleAnchors[];
const void* const volatile kModuleAnchors[] = {
    reinterpret_cast<const void*>(&ps2_save_state::waitForWrites),
    reinterpret_cast<const void*>(&ps2_test::renderingEnabled),
    reinterpret_cast<const void*>(&ps2_deci2::sessionCount),
    reinterpret_cast<const void*>(&ps2_audio_out::outputSnapshot),
    static_cast<const void*>(&ps2_syscalls::g_vagAccum),
};

std::size_t linkAllModules() {
    std::size_t count = ps2_hle::moduleProbes().size();
    for (std::size_t i = 0; i < std::size(kModuleAnchors); ++i) {
        count += kModuleAnchors[i] != nullptr ? 1 : 0;
    }
    return count;
}

}  // namespace ps2_runtime_state
