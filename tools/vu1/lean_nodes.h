#pragma once

// The lean form's node blocks: one labelled block per explored node that
// replays the node's timing around its pair function, resolves its branch
// and jumps to the successor, or leaves through a deoptimisation stub.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/vu1_records.h"

struct LeanNodeContext {
    const std::vector<Node>& nodes;
    const std::vector<uint8_t>& image;
    const VU1Interpreter& decoder;
    const std::vector<bool>& loopTargets;
};

// "{ dn = <n>u; dr = Vu1Native::<reason>; goto deopt; }" over five lines at `indent`.
std::string deoptStub(uint64_t node, const std::string& reason, const std::string& indent);

// The operand text of VI register `reg` in a block whose entry VI backup is `backup`.
std::string viOperand(uint32_t reg, uint32_t backup);

// Writes the blocks of `indices` in order and then the common deopt exit that
// closes the function. On a node graph that breaks its invariants it writes
// the message to `err` and returns false at once.
bool writeNodeBodies(std::ostream& out, std::ostream& err, const LeanNodeContext& context,
                     const std::vector<uint64_t>& indices);
