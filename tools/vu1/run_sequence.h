#pragma once

// The back half of a velloc run: base interpreter, entries, exploration,
// output file, flag analysis, output form and exit status.

#include <cstdint>
#include <cstddef>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/tool_driver.h"

// The interpreter every exploration state starts from: reset scheduler, zero
// register block apart from VF0.w = 1.0, cycle 0.
VU1Interpreter makeBaseInterpreter();

// Runs the sequence on an accepted command line, its data memory and code
// image. `maxNodes` is the exploration's node limit. Returns the exit status.
int runSequence(const DriverOptions& options, std::vector<uint8_t>& vuData, const std::vector<uint8_t>& image,
                size_t maxNodes);
