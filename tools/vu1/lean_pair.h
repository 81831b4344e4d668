#pragma once

// The lean form's pair functions: one always-inline function X<pc> per
// explored pc that runs the pair's upper and lower instruction against the
// interpreter's registers and the register cache R.

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "tools/vu1/lean_dataflow.h"

struct LeanPairContext {
    const LeanFlowInput& flow;
    const std::map<uint32_t, Known>& knownByPc;
    const std::map<uint32_t, uint32_t>& clipAgeAtPc;
};

// Register-cache reload statements, each ending with a blank: the VF
// registers, then the VI registers (ascending, each once), then ACC.
std::string registerLoads(const std::set<uint32_t>& vf, const std::set<uint32_t>& vi, bool acc);

// The I immediate with its float fields normalised: a zero exponent gives a
// signed zero, exponent 255 the largest finite value of that sign.
uint32_t normalisedImmediate(uint32_t word);

// Appends the function of the pair at `pc`.
void emitPairFunction(std::ostream& out, const LeanPairContext& context, uint32_t pc);
