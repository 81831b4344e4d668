/*
 * Holds the test harness's process-wide state as objects built during static initialisation in
 * declaration order, with g_mutex first. The one value computed here is the rendering switch:
 * RT_RENDER is read once through renderingFromEnv into g_rendering, which renderingEnabled
 * returns. g_currentVblank starts at zero and is shared under g_mutex.
 */
#include "runtime/support/ps2_test.h"

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace ps2_test {

namespace {

// One recorded pad state of an input movie.
struct MovieEntry {
    uint64_t frame = 0;
    uint16_t buttons = 0;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
};

// One scripted button press.
struct ScriptPress {
    uint64_t frame = 0;
    uint32_t durationFrames = 0;
    uint16_t buttons = 0;
};

}  // namespace

// Only the first character counts: "0" and "0ff" turn rendering off, while "1", "off" and an unset
// variable leave it on.
bool renderingFromEnv(const char* value) {
    return value == nullptr || value[0] != '0';
}

// Created before main in this order.
std::mutex g_mutex;

namespace {
[[maybe_unused]] std::vector<MovieEntry> g_movie;
[[maybe_unused]] std::vector<ScriptPress> g_script;
[[maybe_unused]] std::condition_variable g_scriptCv;
[[maybe_unused]] std::condition_variable g_serverCv;
// Evaluated once before main, so changing RT_RENDER later in the process has no effect.
const bool g_rendering = renderingFromEnv(std::getenv("RT_RENDER"));
[[maybe_unused]] std::mutex g_actMutex;
[[maybe_unused]] std::vector<uint8_t> g_capture;
[[maybe_unused]] std::vector<uint8_t> g_appCapture;
[[maybe_unused]] std::function<std::string(const std::string&, const std::string&)> g_hook;
}  // namespace

uint64_t g_currentVblank = 0;

bool renderingEnabled() {
    return g_rendering;
}

}  // namespace ps2_test
