// cindral: recompiles a PlayStation 2 program (R5900 ELF) into C++ as its
// TOML configuration describes.

#include <exception>
#include <iostream>

#include "recompiler/driver/cindral.h"

int main(int argc, char** argv) {
    if (argc <= 1) {
        std::cout << "Cindral - A static recompiler for PlayStation 2 ELF files\n"
                  << "Usage: cindral <config.toml>\n"
                  << "  config.toml: Configuration file for the recompiler\n";
        return 1;
    }
    try {
        cindral::Cindral recompiler(argv[1]);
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
        recompiler.generateOutput();
        recompiler.reporter.printSummary(std::cout);
        std::cout << "Recompilation completed successfully" << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "Error: " << error.what() << std::endl;
        return 1;
    }
}
