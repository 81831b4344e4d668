/*
 * Runs one recompilation from a config path: initialize, recompile, then generate output, printing
 * the summary after each outcome. The exit status is 0 on success and 1 on failure.
 */
#include "recompiler/driver/run_cindral.h"

#include <exception>
#include <iostream>

#include "recompiler/driver/cindral.h"

namespace cindral {

int runCindral(int argc, const char* const* argv) {
    // Without a config argument, the usage text is printed and the exit status is 1.
    if (argc <= 1) {
        std::cout << "Cindral - A static recompiler for PlayStation 2 ELF files\n"
                  << "Usage: cindral <config.toml>\n"
                  << "  config.toml: Configuration file for the recompiler\n";
        std::cout.flush();
        return 1;
    }
    try {
        Cindral recompiler(argv[1]);
        if (!recompiler.initialize()) {
            std::cerr << "Failed to initialize recompiler\n";
            recompiler.reporter.printSummary(std::cout);
            return 1;
        }
        if (!recompiler.recompile()) {
            std::cerr << "Recompilation failed\n";
            recompiler.reporter.printSummary(std::cout);
            return 1;
        }
        // Only an exception from generateOutput leads to a failing status here.
        recompiler.generateOutput();
        recompiler.reporter.printSummary(std::cout);
        std::cout << "Recompilation completed successfully" << std::endl;
        return 0;
    } catch (const std::exception& error) {
        // Standard output is flushed first, so earlier output appears before the error on stderr.
        std::cout.flush();
        std::cerr << "Error: " << error.what() << std::endl;
        return 1;
    }
}

}  // namespace cindral
