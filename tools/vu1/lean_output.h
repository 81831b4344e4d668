#pragma once

// The lean output form: node and timing tables, one pair function per pc,
// and the node blocks inside rt_vu1_native_execute, or with --split one part
// file per entry holding that entry's function.

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/output_forms.h"
#include "tools/vu1/vu1_records.h"

// The kLeanNodes / kLeanTiming block ("namespace vu1gen { ... }").
std::string leanTablesText(const std::vector<Node>& nodes);

// The path of the part file of entry `index`: <dir>/<stem>.part<index><ext>.
std::string partPath(const std::string& outPath, size_t index);

// The nodes that entry node `entry` reaches through edges and kick-wait
// links, in ascending order.
std::vector<uint64_t> partNodes(const std::vector<Node>& nodes, uint64_t entry);

// Writes the lean form into `out` (and the part files with `split`). Returns
// false when the node graph is inconsistent or a part file failed; messages
// and the parts' "wrote" lines go to `err`.
bool emitLean(std::ostream& out, const std::vector<Node>& nodes, const std::vector<uint32_t>& entryPcs,
              const std::vector<uint64_t>& entryNodes, const std::vector<uint8_t>& image,
              const VU1Interpreter& interpreter, const std::set<uint32_t>& exactPcs,
              const std::map<uint32_t, bool>& supportedPcs, const std::vector<bool>& loopTargets, bool exact,
              bool split, const std::string& outPath, std::ostream& err);
