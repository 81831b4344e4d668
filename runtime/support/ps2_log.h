#pragma once
// Runtime log: a bounded, numbered, thread-safe journal of text lines kept by
// the runtime pieces (the VU1 interpreter appends its reports here).

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ps2_log {

// One stored line: its sequence number and the text exactly as appended.
struct RuntimeLogEntry {
    uint64_t seq = 0;
    std::string text;
};

// The log holds at most this many entries; older ones are dropped.
inline constexpr std::size_t kRuntimeLogCapacity = 4096;

// The log's state. Each object is created on first use; every access to the
// last three happens under runtime_log_mutex().
std::mutex& runtime_log_mutex();
bool& runtime_log_paused();
std::deque<RuntimeLogEntry>& runtime_log_entries();
uint64_t& runtime_log_next_seq();

// Appends one line; an empty text is ignored, a paused log drops it.
void append_runtime_log_text(const std::string& text);

// Readers and the pause switch, each under the log's mutex.
std::vector<RuntimeLogEntry> runtime_log_snapshot();
void set_runtime_log_paused(bool paused);
// Removes every entry; the sequence counter keeps counting.
void clear_runtime_log();

}  // namespace ps2_log
