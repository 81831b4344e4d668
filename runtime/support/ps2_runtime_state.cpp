#include "runtime/support/ps2_runtime_state.h"

#include "runtime/support/hle/ps2_hle_modules.h"
#include "runtime/support/ps2_save_state.h"
#include "runtime/support/ps2_test.h"

namespace ps2_runtime_state {

std::size_t linkAllModules() {
    // Each reference pulls its module (and its static state) into the link.
    const void* const anchors[] = {
        reinterpret_cast<const void*>(&ps2_save_state::waitForWrites),
        reinterpret_cast<const void*>(&ps2_test::renderingEnabled),
        reinterpret_cast<const void*>(&ps2_deci2::sessionCount),
        reinterpret_cast<const void*>(&ps2_audio_out::outputSnapshot),
        static_cast<const void*>(&ps2_syscalls::g_vagAccum),
    };
    std::size_t count = ps2_hle::moduleProbes().size();
    for (const void* anchor : anchors) {
        count += anchor != nullptr ? 1 : 0;
    }
    return count;
}

}  // namespace ps2_runtime_state
