#pragma once

// What the run sequence hands the two output forms, and the form entry points
// that it calls. The step form is written in two pieces around the flags line:
// its pair constants first, the rest after the line. Both write into the
// already opened main stream, which holds the banner, the include and the
// opening of the unnamed namespace.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/vu1_records.h"

struct OutputFormInput {
    const std::vector<Node>& nodes;
    const std::vector<uint32_t>& entries;      // entry pcs in dispatch order (no repeats)
    const std::vector<uint64_t>& entryNodes;   // node of each entry
    const std::vector<uint8_t>& image;         // 16 KiB code image
    const VU1Interpreter& decoder;             // base interpreter, for decoding pairs
    const FlagAnalysis& flags;
    bool exact = false;                        // --exact
    bool split = false;                        // --split (lean form only)
    const std::string& outPath;                // output path as given
};

// Step form, first piece: one pair constant per supported pc.
void writeStepPairConstants(std::ostream& out, const OutputFormInput& input);

// Step form, the rest of the file. The run sequence prints the "wrote" line.
void writeStepForm(std::ostream& out, const OutputFormInput& input);

// Lean form, whole or split. Returns false when the run must end with status 1
// (its own messages already printed); the run sequence prints the "wrote" line
// on success.
bool writeLeanForm(std::ostream& out, const OutputFormInput& input);
