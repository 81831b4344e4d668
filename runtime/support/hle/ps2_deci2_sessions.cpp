// Deci2 session state.
#include <mutex>
#include <unordered_map>

#include "runtime/support/hle/ps2_hle_modules.h"

namespace {
// Guards g_deci2Sessions.
std::mutex g_deci2Mutex;
std::unordered_map<int, Deci2Session> g_deci2Sessions;
}  // namespace

std::size_t ps2_deci2::sessionCount() {
    // The count is a snapshot taken under the lock; it may change once the lock is released.
    std::lock_guard<std::mutex> lock(g_deci2Mutex);
    return g_deci2Sessions.size();
}
