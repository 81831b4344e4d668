/*
 * Connects the GIF arbiter's path output to the GS, and runs a loop that hands GS packet batches
 * from memory to the arbiter until waitForGsBatch returns false.
 */
#include "runtime/gs/gs_frontend.h"
#include "runtime/gs/ps2_memory.h"

void connectGifArbiterToGs(GifArbiter& arbiter, GS& gs) {
    arbiter.pathSink = [&gs](const uint8_t* data, uint32_t size, GifPathId path) {
        // GifPathId is one-based here: subtracting 1 turns path 1 into GS path index 0.
        gs.processGIFPacket(static_cast<uint32_t>(path) - 1u, data, size);
    };
}

void runGsConsumer(PS2Memory& memory, const std::function<bool()>& stop) {
    std::vector<GifArbiterPacket> batch;
    while (memory.waitForGsBatch(batch, stop)) {
        if (memory.gifArbiter != nullptr) {
            memory.gifArbiter->process(batch);
            memory.gifArbiter->recycle(std::move(batch));
        }
        // Resets the moved-from batch so each wait starts from an empty vector.
        batch = {};
    }
}
