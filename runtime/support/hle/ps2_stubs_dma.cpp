// DMA module state.
#include "runtime/support/hle/ps2_hle_module_state.h"

namespace {
[[maybe_unused]] std::mutex g_dmaMutex;
}  // namespace

PS2_HLE_MODULE_PROBE(DMA, nullptr)
