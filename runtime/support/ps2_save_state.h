#pragma once
// Save-state module state: result records and the wait for background writes
// that the exit-time drain also uses. Saving, loading and the writes
// themselves belong to the game runtime.

#include <cstdint>
#include <string>

namespace ps2_save_state {

// The outcome of a save or load.
struct Result {
    bool ok = false;
    uint32_t slot = 0;
    uint64_t bytes = 0;
    uint64_t elapsedUs = 0;
    std::string path;
    std::string message;
    std::string detail;
    std::string blocker;
};

// The outcome of a background write.
struct WriteResult {
    bool ok = false;
    uint32_t slot = 0;
    uint64_t bytes = 0;
    std::string path;
    std::string message;
};

// The longest the exit-time drain waits for writes in flight.
inline constexpr int kExitDrainTimeoutMs = 15000;

// Waits until no background write is in flight or timeoutMs milliseconds have
// passed; true when none is in flight.
bool waitForWrites(int timeoutMs);

// Writer side, for whoever performs background writes: a write is counted as
// in flight from beginBackgroundWrite until finishBackgroundWrite, which also
// stores its result and wakes the waiters.
void beginBackgroundWrite();
void finishBackgroundWrite(const WriteResult& result);

// The number of writes in flight and the last finished write's result.
int writesInFlight();
WriteResult lastWriteResult();

}  // namespace ps2_save_state
