/*
 * Keeps a bounded, sequence-numbered in-memory log behind one mutex. Each piece of state is a
 * function-local static, so it exists on first use whatever the static initialisation order.
 */
#include "runtime/support/ps2_log.h"

namespace ps2_log {

std::mutex& runtime_log_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool& runtime_log_paused() {
    static bool paused = false;
    return paused;
}

std::deque<RuntimeLogEntry>& runtime_log_entries() {
    static std::deque<RuntimeLogEntry> entries;
    return entries;
}

uint64_t& runtime_log_next_seq() {
    static uint64_t next = 1;
    return next;
}

void append_runtime_log_text(const std::string& text) {
    if (text.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(runtime_log_mutex());
    // While the log is paused, text is dropped and takes no sequence number.
    if (runtime_log_paused()) {
        return;
    }
    uint64_t& next = runtime_log_next_seq();
    const uint64_t seq = next++;
    auto& entries = runtime_log_entries();
    entries.push_back(RuntimeLogEntry{seq, text});
    // The oldest entries are dropped once the count exceeds kRuntimeLogCapacity, so a gap at the
    // front of the sequence shows lost text.
    while (entries.size() > kRuntimeLogCapacity) {
        entries.pop_front();
    }
}

std::vector<RuntimeLogEntry> runtime_log_snapshot() {
    std::lock_guard<std::mutex> lock(runtime_log_mutex());
    const auto& entries = runtime_log_entries();
    return std::vector<RuntimeLogEntry>(entries.begin(), entries.end());
}

void set_runtime_log_paused(bool paused) {
    std::lock_guard<std::mutex> lock(runtime_log_mutex());
    runtime_log_paused() = paused;
}

void clear_runtime_log() {
    std::lock_guard<std::mutex> lock(runtime_log_mutex());
    // The sequence counter is kept, so numbering continues after a clear.
    runtime_log_entries().clear();
}

}  // namespace ps2_log
