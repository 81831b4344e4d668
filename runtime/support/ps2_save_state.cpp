#include "runtime/support/ps2_save_state.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "runtime/support/state_archive.h"

namespace ps2_save_state {

namespace {

// A load requested and not yet applied.
struct PendingLoad {
    bool requested = false;
    std::string path;
    std::string reason;
    std::vector<uint8_t> data;
    std::vector<std::string> warnings;
};

// One registered section of the save state.
struct SectionDef {
    uint64_t tag = 0;
    std::function<void(dravo::StateArchive&)> serialize;
};

// Created before main in this order and destroyed in reverse order at exit.
[[maybe_unused]] std::mutex g_mutex;
[[maybe_unused]] Result g_result;
[[maybe_unused]] std::set<std::string> g_blockers;
[[maybe_unused]] std::vector<uint8_t> g_saveBytes;
[[maybe_unused]] std::vector<uint8_t> g_loadBytes;
[[maybe_unused]] std::vector<dravo::StateArchive::Chunk> g_chunks;
[[maybe_unused]] std::vector<std::pair<std::string, uint64_t>> g_chunkSizes;
[[maybe_unused]] std::vector<SectionDef> g_sections;
[[maybe_unused]] std::string g_savePath;
[[maybe_unused]] PendingLoad g_pendingLoad;
[[maybe_unused]] std::function<std::vector<std::pair<std::string, std::string>>()> g_metadataProvider;

// The write state is allocated here and never destroyed: a background writer
// that outlives the exit drain's wait still finds live objects.
std::mutex& g_writeMutex = *new std::mutex;
std::condition_variable& g_writeCv = *new std::condition_variable;
WriteResult& g_write = *new WriteResult;
int& g_writesInFlight = *new int(0);

// Destroyed first among this module's objects: waits for writes in flight.
struct WriteDrain {
    ~WriteDrain() { waitForWrites(kExitDrainTimeoutMs); }
};
WriteDrain g_drain;

}  // namespace

bool waitForWrites(int timeoutMs) {
    std::unique_lock<std::mutex> lock(g_writeMutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return g_writeCv.wait_until(lock, deadline, [] { return g_writesInFlight == 0; });
}

void beginBackgroundWrite() {
    std::lock_guard<std::mutex> lock(g_writeMutex);
    ++g_writesInFlight;
}

void finishBackgroundWrite(const WriteResult& result) {
    {
        std::lock_guard<std::mutex> lock(g_writeMutex);
        g_write = result;
        if (g_writesInFlight > 0) {
            --g_writesInFlight;
        }
    }
    g_writeCv.notify_all();
}

int writesInFlight() {
    std::lock_guard<std::mutex> lock(g_writeMutex);
    return g_writesInFlight;
}

WriteResult lastWriteResult() {
    std::lock_guard<std::mutex> lock(g_writeMutex);
    return g_write;
}

}  // namespace ps2_save_state
