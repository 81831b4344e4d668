// Audio module state.
#include "runtime/support/hle/ps2_hle_module_state.h"

namespace ps2_stubs {
std::mutex g_audio_stub_mutex;
}  // namespace ps2_stubs

PS2_HLE_MODULE_PROBE(Audio, nullptr)
