// File I/O state of the system-call side: VAG audio accumulation.
#include "runtime/support/hle/ps2_hle_modules.h"

namespace ps2_syscalls {
std::unordered_map<int, VagAccumEntry> g_vagAccum;
std::mutex g_vagAccumMutex;
}  // namespace ps2_syscalls
