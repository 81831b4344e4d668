// Pad module state.
#include "runtime/support/hle/ps2_hle_module_state.h"

namespace ps2_stubs {
std::mutex g_padOverrideMutex;
std::mutex g_padStateMutex;
}  // namespace ps2_stubs

PS2_HLE_MODULE_PROBE(Pad, nullptr)
