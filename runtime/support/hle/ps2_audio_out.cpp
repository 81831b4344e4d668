// Audio output state: one second of silence at 48 kHz.
#include <mutex>
#include <vector>

#include "runtime/support/hle/ps2_hle_modules.h"

namespace ps2_audio_out {

namespace {
std::mutex g_mutex;
std::vector<int16_t> g_samples(kOutputSamples, 0);
}  // namespace

std::vector<int16_t> outputSnapshot() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_samples;
}

}  // namespace ps2_audio_out
