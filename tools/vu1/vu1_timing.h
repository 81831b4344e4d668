#pragma once

// Timing functions over an interpreter state: the exploration's node key, the
// compact snapshot the lean form prints, stall resolution, and the drain.
// None of them reads instruction memory.

#include <cstdint>
#include <string>

#include "runtime/vu/vu1_interpreter.h"
#include "tools/vu1/vu1_records.h"

namespace Vu1Native {

// Timing key: 128 VF lane bytes, 16 VI bytes, 4 ACC bytes (capped remaining
// cycles), FDIV, EFU 0, EFU 1 (0 idle, else 1 + remaining), EFU busy, branch
// pending [+ delay + 4 target bytes], E bit, stop-after-delay-slot, VI backup
// index (255 none), then the value of every VI register 1-15 selected by
// `linkViMask`. 156 bytes + 5 with a pending branch + 4 per selected register.
std::string timingKey(const VU1Interpreter& vu, uint16_t linkViMask);

// The compact timing record of the state.
LeanSnapshot leanSnapshot(const VU1Interpreter& vu);

// Advances the clock to the cycle at which `pair` may issue, committing and
// crediting transfers on the way; returns the cycles advanced.
uint32_t resolveStall(VU1Interpreter& vu, const VU1Interpreter::DecodedInstructionPair& pair);

// Cycles a copy of `vu` needs until timingDrained holds (at most 4096).
uint32_t drainCycles(const VU1Interpreter& vu);

// Nothing in flight: FDIV and EFU idle and every scoreboard entry ready.
bool timingDrained(const VU1Interpreter& vu);

} // namespace Vu1Native
