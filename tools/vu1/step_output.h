#pragma once

// The step output form: one labelled block per explored node inside
// rt_vu1_native_execute, each stepping its pair through a per-pc function
// that hands a constant copy of the decoded pair to Vu1Native::step.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/output_forms.h"

// The brace text of one usage record: every number decimal, bools 1 or 0.
std::string emitUsage(const VU1Interpreter::InstructionUsage& usage);

// The brace text of a whole decoded pair, as printed in a kP constant.
std::string emitPair(const VU1Interpreter::DecodedInstructionPair& pair);

// True when node `index` may use the plain step function (P<pc>).
bool qualifiesForPlainStep(const OutputFormInput& input, size_t index);

// The pcs of every node that qualifies for the plain step.
std::set<uint32_t> plainStepPcs(const OutputFormInput& input);

// The block of one node, from its label to its successor jump.
void writeStepNodeBlock(std::ostream& out, const OutputFormInput& input, size_t index);
