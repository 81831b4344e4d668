#pragma once
// Static initialisation builds the runtime's process-wide state: the
// save-state and test-harness state and the high-level-emulation modules.
// A program that links the support library statically calls this once (from
// main) so that every one of those modules is linked in, and with it its
// state built before main and destroyed by the exit handlers.

#include <cstddef>

namespace ps2_runtime_state {

// The number of modules linked in by this call.
std::size_t linkAllModules();

}  // namespace ps2_runtime_state
