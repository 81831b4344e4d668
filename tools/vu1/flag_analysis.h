#pragma once

// Which pairs must compute MAC and status flags exactly: the flag readers, the
// unsupported pairs, and every pair from which one of those is reached without
// passing a flag writer four or more pairs before it; every flag writer too
// when some pair can read the sticky status bits (an unsupported pair among
// them, and pairs that exploration never reached). A JR or JALR counts as a
// reader of MAC and status at the pair after its delay slot, where the
// interpreter may go on at a target that exploration never reached. Plus the
// per-node loop and delay-slot marks that the output forms use.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/vu1_records.h"

// Runs the analysis over the explored nodes; `decoder` decodes pairs of `image`.
FlagAnalysis analyseFlags(const std::vector<Node>& nodes, const std::vector<uint8_t>& image,
                          const VU1Interpreter& decoder);

// "<E> of <M> pairs need exact MAC/status flags\n".
std::string flagsLine(const FlagAnalysis& flags);

// True when exactPcs and supportedPcs hold the same pcs: every supported pair
// computes exact flags and no unsupported-only pc needs them. The value that
// rt_vu1_native_flags_exact returns.
bool flagsExact(const FlagAnalysis& flags);

// True for a lower word (I bit clear) that reads the MAC or status flag.
bool lowerReadsFlags(uint32_t lower);

// True for a lower word (I bit clear) whose result can depend on the sticky
// status bits ZS, SS, US and OS: FSEQ, FSOR, and FSAND with one of them in its mask.
bool lowerReadsStickyFlags(uint32_t lower);

// True for an upper word that writes the MAC and status flags: a flag-setting
// operation with at least one lane in its destination mask.
bool upperWritesFlags(uint32_t upper);
