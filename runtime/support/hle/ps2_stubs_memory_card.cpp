// Memory-card module state.
#include "runtime/support/hle/ps2_hle_module_state.h"
#include "runtime/support/hle/ps2_hle_shared_state.h"

namespace {
// Guards g_mcPorts for memoryCardPorts.
std::mutex g_mcMutex;
[[maybe_unused]] std::unordered_map<int, McOpenFile> g_mcOpenFiles;
std::array<McPortState, 2> g_mcPorts{};  // both ports zero-initialised
}  // namespace

// Copies both ports under g_mcMutex, so the caller gets a snapshot rather than a reference.
std::array<McPortState, 2> ps2_stubs::memoryCardPorts() {
    std::lock_guard<std::mutex> lock(g_mcMutex);
    return g_mcPorts;
}

PS2_HLE_MODULE_PROBE(MemoryCard, &g_rpc_servers)
