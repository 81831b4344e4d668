#pragma once

// The velloc command line and the whole run.

#include <cstdint>
#include <string>
#include <vector>

struct DriverOptions {
    std::string elfPath;
    std::string imagePath;
    std::string outPath;
    std::vector<uint32_t> entries;   // validated, repeats dropped (first kept)
    bool exact = false;
    bool split = false;
    bool stepForm = false;           // --interp-steps
};

// Result of the option scan: status 0 to go on, else the exit status, with the
// message to print on standard error.
struct OptionScan {
    DriverOptions options;
    int status = 0;
    std::string message;
};

// The argument list: the arguments after the program name, then the words of
// DRAVO_VU1_RECOMP_FLAGS (split at white space) when `flagsEnv` is set.
std::vector<std::string> argumentList(int argc, char** argv, const char* flagsEnv);

// Scans the argument list and checks the result.
OptionScan scanOptions(const std::vector<std::string>& args);

// The whole run; returns the exit status 0, 1 or 2.
int dravo_vu1_recomp_main(int argc, char** argv);
