#pragma once

// The one sink of everything cindral reports about a run: progress lines,
// counters and events, printed together in the summary report at the end.
// Safe to use from several threads at once.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace cindral {

class RecompilerReporter {
public:
    enum class Severity : uint32_t { Info = 0, Warning = 1, Error = 2 };

    struct Event {
        Severity severity = Severity::Info;
        std::string category;
        std::string message;
        std::string function;
        uint32_t address = 0;
        bool hasAddress = false;
    };

    // Writes "[recompiler] " and the message as one line on standard output.
    void progress(const std::string& message);

    void addEvent(Severity severity, const std::string& category, const std::string& message,
                  const std::string& function, uint32_t address, bool hasAddress);

    void recordIndirectFallbackPromotion(const std::string& function,
                                         const std::vector<uint32_t>& addresses,
                                         size_t promoted);

    void recordUnhandledInstruction(const std::string& function, uint32_t address, uint32_t raw,
                                    const std::string& message);

    void printSummary(std::ostream& out) const;

    // Guards every member below. Code that updates a counter directly locks it
    // and calls no reporter operation while holding it.
    mutable std::mutex mutex;
    size_t discoveredFunctions = 0;
    size_t symbolCount = 0;
    size_t sectionCount = 0;
    size_t relocationCount = 0;
    size_t processedFunctions = 0;
    size_t recompiledFunctions = 0;
    size_t stubFunctions = 0;
    size_t skippedFunctions = 0;
    size_t decodeFailures = 0;
    size_t additionalEntrypoints = 0;
    size_t generatedFunctions = 0;
    size_t unhandledInstructions = 0;
    size_t indirectFallbackPromotions = 0;
    size_t fallbackEntries = 0;
    size_t correctnessCriticalFallbacks = 0;
    size_t correctnessCriticalFailures = 0;
    std::vector<Event> events;
};

}  // namespace cindral
