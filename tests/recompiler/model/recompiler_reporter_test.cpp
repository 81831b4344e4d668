/*
 * Tests for RecompilerReporter, checking its public counters, the events it records, the text that
 * printSummary writes to a stream and the lines that progress writes to stdout. Counters are set
 * directly as fields. Events come from addEvent or from the two record helpers, which also bump
 * their own counters and add a warning or an error event. The last test runs writers and a summary
 * printer on several threads at once. It then checks that no counter update, event or output line
 * was lost or torn.
 */
#include "recompiler/model/recompiler_reporter.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace cindral {
namespace {

using Severity = RecompilerReporter::Severity;

// Renders the summary into a string so each test can compare the whole report text exactly.
std::string summaryOf(const RecompilerReporter& reporter) {
    std::ostringstream out;
    reporter.printSummary(out);
    return out.str();
}

// With no events recorded, the "Events:" block and its blank line are left out entirely, and only
// the header, counter lines and footer remain.
TEST(RecompilerReporter, EmptySummaryHasNoEventsSection) {
    RecompilerReporter reporter;
    EXPECT_EQ(summaryOf(reporter),
              "\n========== Cindral report ==========\n"
              "Functions discovered: 0\n"
              "Symbols: 0, sections: 0, relocations: 0\n"
              "Functions processed: 0, recompiled: 0, stubs: 0, skipped: 0, decode failures: 0\n"
              "Additional entrypoints: 0\n"
              "Generated functions: 0\n"
              "Indirect fallback promotions: 0 (0 fallback entries)\n"
              "Unhandled instructions: 0\n"
              "Correctness-critical guest fallbacks: 0, failures: 0\n"
              "Warnings: 0, errors: 0\n"
              "======================================\n");
}

// The warning and error totals are counted from events. The promotion adds one warning and the
// unhandled instruction adds one error, while the info event and the out-of-range severity count
// as neither. Events print in the order they were added.
TEST(RecompilerReporter, SummaryListsCountersAndEventsInOrder) {
    RecompilerReporter reporter;
    reporter.discoveredFunctions = 12;
    reporter.symbolCount = 3;
    reporter.sectionCount = 4;
    reporter.relocationCount = 5;
    reporter.processedFunctions = 6;
    reporter.recompiledFunctions = 7;
    reporter.stubFunctions = 8;
    reporter.skippedFunctions = 9;
    reporter.decodeFailures = 10;
    reporter.additionalEntrypoints = 11;
    reporter.generatedFunctions = 13;
    reporter.correctnessCriticalFallbacks = 14;
    reporter.correctnessCriticalFailures = 15;
    // An empty function name drops the "function=" part and hasAddress false drops "addr=", so
    // only category and message print.
    reporter.addEvent(Severity::Info, "config", "Parsing toml file: a.toml", "", 0, false);
    // The event address shown is the first listed one, 0x100010, while the message lists both
    // addresses. The promoted count of 2 becomes the "(2 fallback entries)" total.
    reporter.recordIndirectFallbackPromotion("fn", {0x100010, 0x100020}, 2);
    // The raw word 13 is printed in hex as raw=0xd, appended after the given message.
    reporter.recordUnhandledInstruction("g", 0x200, 13, "Unhandled MMI");
    // A severity value outside the enum prints as [unknown], and hasAddress true prints addr=0x0
    // even for address zero.
    reporter.addEvent(static_cast<Severity>(7), "odd", "m", "", 0x0, true);

    EXPECT_EQ(summaryOf(reporter),
              "\n========== Cindral report ==========\n"
              "Functions discovered: 12\n"
              "Symbols: 3, sections: 4, relocations: 5\n"
              "Functions processed: 6, recompiled: 7, stubs: 8, skipped: 9, decode failures: 10\n"
              "Additional entrypoints: 11\n"
              "Generated functions: 13\n"
              "Indirect fallback promotions: 1 (2 fallback entries)\n"
              "Unhandled instructions: 1\n"
              "Correctness-critical guest fallbacks: 14, failures: 15\n"
              "Warnings: 1, errors: 1\n"
              "\nEvents:\n"
              "  [info] config - Parsing toml file: a.toml\n"
              "  [warning] control-flow function=fn addr=0x100010 - unresolved JR/JALR at 0x100010 "
              "0x100020; promoted 2 fallback entries\n"
              "  [error] unhandled-instruction function=g addr=0x200 - Unhandled MMI raw=0xd\n"
              "  [unknown] odd addr=0x0 - m\n"
              "======================================\n");
}

// Every call adds exactly one promotion and adds its promoted count to fallbackEntries. An empty
// list gives "at;" with no space and no address. Exactly one entry uses the singular "entry", and
// the event address is the first in the list.
TEST(RecompilerReporter, PromotionMessageForms) {
    struct Case {
        std::vector<uint32_t> addresses;
        size_t promoted;
        const char* message;
        bool hasAddress;
        uint32_t address;
    };
    const Case cases[] = {
        {{}, 0, "unresolved JR/JALR at; promoted 0 fallback entries", false, 0},
        {{0x10}, 1, "unresolved JR/JALR at 0x10; promoted 1 fallback entry", true, 0x10},
        {{0x0, 0x8}, 2, "unresolved JR/JALR at 0x0 0x8; promoted 2 fallback entries", true, 0x0},
    };
    for (const Case& c : cases) {
        RecompilerReporter reporter;
        reporter.recordIndirectFallbackPromotion("f", c.addresses, c.promoted);
        ASSERT_EQ(reporter.events.size(), 1u);
        const auto& event = reporter.events[0];
        EXPECT_EQ(event.message, c.message);
        EXPECT_EQ(event.severity, Severity::Warning);
        EXPECT_EQ(event.category, "control-flow");
        EXPECT_EQ(event.hasAddress, c.hasAddress);
        EXPECT_EQ(event.address, c.address);
        EXPECT_EQ(reporter.fallbackEntries, c.promoted);
        EXPECT_EQ(reporter.indirectFallbackPromotions, 1u);
    }
}

// Each progress call writes "[recompiler] " plus the text and a newline to stdout.
TEST(RecompilerReporter, ProgressWritesOnePrefixedLine) {
    RecompilerReporter reporter;
    testing::internal::CaptureStdout();
    reporter.progress("Loading ELF");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[recompiler] Loading ELF\n");
}

// Many threads report at once while another prints summaries: counters stay
// exact and every progress line arrives whole.
TEST(RecompilerReporter, ConcurrentUpdatesStayConsistent) {
    RecompilerReporter reporter;
    constexpr int kThreads = 6;
    constexpr int kIterations = 200;

    // Stdout is captured so every progress line from all workers can be parsed once the threads
    // have joined.
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&reporter, t] {
            for (int i = 0; i < kIterations; ++i) {
                reporter.progress("worker " + std::to_string(t) + " step " + std::to_string(i));
                reporter.addEvent(Severity::Info, "codegen", "e", "f", 0, false);
                reporter.recordIndirectFallbackPromotion("f", {uint32_t(i)}, 2);
                reporter.recordUnhandledInstruction("f", uint32_t(i), 0, "x");
            }
        });
    }
    std::thread printer([&reporter] {
        for (int i = 0; i < 20; ++i) {
            std::ostringstream out;
            reporter.printSummary(out);
        }
    });
    for (auto& thread : threads) thread.join();
    printer.join();
    std::string printed = testing::internal::GetCapturedStdout();

    // Each iteration adds three events: its own info event, the promotion's warning and the
    // unhandled instruction's error. That gives 3 × 6 × 200 = 3600 events and 2 × 1200 fallback
    // entries.
    EXPECT_EQ(reporter.indirectFallbackPromotions, size_t(kThreads * kIterations));
    EXPECT_EQ(reporter.fallbackEntries, size_t(2 * kThreads * kIterations));
    EXPECT_EQ(reporter.unhandledInstructions, size_t(kThreads * kIterations));
    EXPECT_EQ(reporter.events.size(), size_t(3 * kThreads * kIterations));

    std::istringstream lines(printed);
    std::string line;
    int count = 0;
    // A line must parse as one worker/step pair and re-render to the identical text, so any
    // interleaving of two writes inside a line fails here.
    while (std::getline(lines, line)) {
        ++count;
        int worker = -1, step = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "[recompiler] worker %d step %d", &worker, &step), 2)
            << line;
        EXPECT_EQ(line, "[recompiler] worker " + std::to_string(worker) + " step " +
                            std::to_string(step));
    }
    // Exactly 1200 lines means no progress write was lost or split across lines.
    EXPECT_EQ(count, kThreads * kIterations);
}

}  // namespace
}  // namespace cindral
