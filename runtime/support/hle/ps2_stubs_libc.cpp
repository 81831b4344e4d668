// LibC module state.
#include "runtime/support/hle/ps2_hle_module_state.h"
#include "runtime/support/hle/ps2_hle_shared_state.h"

namespace {
// This map has internal linkage, so it belongs to this module alone.
[[maybe_unused]] std::unordered_map<uint32_t, OpenedHostFile> g_openedHostFiles;
}  // namespace

PS2_HLE_MODULE_PROBE(LibC, &g_rpc_servers)
