// Reports of reserved instructions and internal queue overflows.

#include <cinttypes>
#include <cstdio>
#include <string>

#include "runtime/support/ps2_log.h"
#include "runtime/vu/vu1_interpreter.h"

// Formats one line of at most 127 characters, sends it to stderr and the runtime log, and sets
// reservedReported.
void VU1Interpreter::reportReservedInstruction(bool upper, uint32_t word)
{
    char line[128];
    std::snprintf(line, sizeof line, "[VU%s reserved %s] cycle=%" PRIu64 " pc=0x%" PRIx32 " instruction=0x%" PRIx32 "\n",
                  unit == Unit::VU1 ? "1" : "0", upper ? "upper" : "lower", cycle, state.pc, word);
    const std::string text(line);
    std::fputs(text.c_str(), stderr);
    ps2_log::append_runtime_log_text(text);
    reservedReported = 1;
}
