#pragma once
// Test-harness state shared with the rest of the runtime. The harness
// operations themselves (movies, scripts, captures) live with the game
// runtime; this module holds their process-wide state.

#include <cstdint>
#include <mutex>

namespace ps2_test {

// Guards g_currentVblank (and the harness state of this module).
extern std::mutex g_mutex;
// The vertical-blank count that diagnostics stamp their records with; read
// and written under g_mutex. Nothing in this system advances it.
extern uint64_t g_currentVblank;

// Whether rendering is on: true unless RT_RENDER was set at start-up with a
// value whose first character is '0'. Read once during static initialisation.
bool renderingEnabled();

// The RT_RENDER rule on one value (null for an unset variable).
bool renderingFromEnv(const char* value);

}  // namespace ps2_test
