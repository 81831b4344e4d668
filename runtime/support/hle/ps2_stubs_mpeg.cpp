// MPEG module state.
#include "runtime/support/hle/ps2_hle_module_state.h"

namespace ps2_stubs {
std::mutex g_mpeg_stub_mutex;
MpegStubState g_mpeg_stub_state;
}  // namespace ps2_stubs

PS2_HLE_MODULE_PROBE(MPEG, nullptr)
