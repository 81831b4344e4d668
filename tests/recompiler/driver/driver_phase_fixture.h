/*
 * Gives driver tests a fixture that writes a hand-built guest program and its TOML configuration
 * into a temporary directory, then constructs a Cindral driver on that configuration. After that,
 * helpers run the driver's initialize and recompile steps and search its functions and its
 * reporter's events. A test must call setUp first, because every other helper dereferences the
 * driver that setUp creates.
 */
#pragma once

// A driver run on a small hand-made program in a temporary directory.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "guest_elf.h"
#include "recompiler/driver/cindral.h"

namespace cindral::driver_test {

class DriverPhaseTest : public ::testing::Test {
protected:
    // Writes the program and a configuration and constructs the driver.
    void setUp(const GuestProgram& program, const std::string& extraGeneral = "", const std::string& tail = "") {
        writeBytes(dir.path() / "program.elf", buildGuestElf(program));
        writeText(dir.path() / "config.toml",
                  configText(dir.path() / "program.elf", dir.path() / "out", extraGeneral, tail));
        driver = std::make_unique<Cindral>((dir.path() / "config.toml").string());
    }

    // The && short-circuits, so recompile is never called when initialize fails.
    bool initializeAndRecompile() { return driver->initialize() && driver->recompile(); }

    // Linear search that returns the first function with that name, or nullptr when none matches.
    const Function* function(const std::string& name) const {
        for (const Function& f : driver->functions)
            if (f.name == name) return &f;
        return nullptr;
    }

    // Events are copied in the order the reporter holds them.
    std::vector<RecompilerReporter::Event> events(const std::string& category) const {
        std::vector<RecompilerReporter::Event> found;
        for (const auto& e : driver->reporter.events)
            if (e.category == category) found.push_back(e);
        return found;
    }

    bool hasEvent(const std::string& category, const std::string& message) const {
        for (const auto& e : driver->reporter.events)
            if (e.category == category && e.message == message) return true;
        return false;
    }

    // Renders the summary into a string, exactly as printSummary would print it, so tests can
    // search it.
    std::string summary() const {
        std::ostringstream out;
        driver->reporter.printSummary(out);
        return out.str();
    }

    TempDir dir;
    // Null until setUp runs.
    std::unique_ptr<Cindral> driver;
};

}  // namespace cindral::driver_test
