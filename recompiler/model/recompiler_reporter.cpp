/*
 * Collects a run's report under one mutex: progress lines go straight to standard output, while
 * events and counters accumulate until printSummary writes them all. The two record helpers build
 * their message before locking, then bump their counters and append the event in one locked step,
 * so the summary never sees a counter without its event.
 */
#include "recompiler/model/recompiler_reporter.h"

#include <iostream>
#include <sstream>

namespace cindral {
namespace {

// Lowercase hex without padding, e.g. 7936 becomes 0x1f00.
std::string hexAddress(uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

const char* severityName(RecompilerReporter::Severity severity) {
    switch (severity) {
    case RecompilerReporter::Severity::Info: return "info";
    case RecompilerReporter::Severity::Warning: return "warning";
    case RecompilerReporter::Severity::Error: return "error";
    }
    // Reached only for a value outside the three enumerators.
    return "unknown";
}

}  // namespace

void RecompilerReporter::progress(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    std::cout << "[recompiler] " << message << '\n';
    // Flushed on every line so that progress shows at once rather than waiting in the stream's
    // buffer.
    std::cout.flush();
}

void RecompilerReporter::addEvent(Severity severity, const std::string& category,
                                  const std::string& message, const std::string& function,
                                  uint32_t address, bool hasAddress) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(Event{severity, category, message, function, address, hasAddress});
}

void RecompilerReporter::recordIndirectFallbackPromotion(const std::string& function,
                                                         const std::vector<uint32_t>& addresses,
                                                         size_t promoted) {
    std::string message = "unresolved JR/JALR at";
    for (uint32_t address : addresses) {
        message += ' ';
        message += hexAddress(address);
    }
    // Example: addresses 0x100 and 0x204 with promoted 1 give "unresolved JR/JALR at 0x100 0x204;
    // promoted 1 fallback entry"; with 2 the ending is "entries".
    message += "; promoted " + std::to_string(promoted) + " fallback entr";
    message += promoted == 1 ? "y" : "ies";

    std::lock_guard<std::mutex> lock(mutex);
    ++indirectFallbackPromotions;
    fallbackEntries += promoted;
    // The event carries the first address; an empty list gives an event with no address.
    events.push_back(Event{Severity::Warning, "control-flow", std::move(message), function,
                           addresses.empty() ? 0u : addresses.front(), !addresses.empty()});
}

void RecompilerReporter::recordUnhandledInstruction(const std::string& function, uint32_t address,
                                                    uint32_t raw, const std::string& message) {
    // The raw word follows in lowercase hex, e.g. raw 0x1234 appends " raw=0x1234".
    std::string text = message + " raw=0x";
    std::ostringstream hex;
    hex << std::hex << raw;
    text += hex.str();

    std::lock_guard<std::mutex> lock(mutex);
    ++unhandledInstructions;
    events.push_back(
        Event{Severity::Error, "unhandled-instruction", std::move(text), function, address, true});
}

void RecompilerReporter::printSummary(std::ostream& out) const {
    // The whole report is written under the lock, so counters and events all come from one
    // consistent moment.
    std::lock_guard<std::mutex> lock(mutex);
    size_t warnings = 0;
    size_t errors = 0;
    // Warnings and errors are counted from the events themselves; Info events are listed but
    // counted in neither.
    for (const Event& event : events) {
        if (event.severity == Severity::Warning) ++warnings;
        if (event.severity == Severity::Error) ++errors;
    }

    out << "\n========== Cindral report ==========" << std::endl;
    out << "Functions discovered: " << discoveredFunctions << std::endl;
    out << "Symbols: " << symbolCount << ", sections: " << sectionCount
        << ", relocations: " << relocationCount << std::endl;
    out << "Functions processed: " << processedFunctions << ", recompiled: " << recompiledFunctions
        << ", stubs: " << stubFunctions << ", skipped: " << skippedFunctions
        << ", decode failures: " << decodeFailures << std::endl;
    out << "Additional entrypoints: " << additionalEntrypoints << std::endl;
    out << "Generated functions: " << generatedFunctions << std::endl;
    out << "Indirect fallback promotions: " << indirectFallbackPromotions << " ("
        << fallbackEntries << " fallback entries)" << std::endl;
    out << "Unhandled instructions: " << unhandledInstructions << std::endl;
    out << "Correctness-critical guest fallbacks: " << correctnessCriticalFallbacks
        << ", failures: " << correctnessCriticalFailures << std::endl;
    out << "Warnings: " << warnings << ", errors: " << errors << std::endl;
    if (!events.empty()) {
        out << "\nEvents:" << std::endl;
        // Events print in the order they were added, each with its function and address only when
        // present.
        for (const Event& event : events) {
            out << "  [" << severityName(event.severity) << "] " << event.category;
            if (!event.function.empty()) out << " function=" << event.function;
            if (event.hasAddress) out << " addr=" << hexAddress(event.address);
            out << " - " << event.message << std::endl;
        }
    }
    out << "======================================" << std::endl;
}

}  // namespace cindral
