#pragma once

// Pieces shared by the VU0 macro-mode templates: lane masks from the
// destination field, the broadcast selector, the accumulator mask, the VI
// register index and the merge of a result into a VF register.

#include <cstdint>
#include <string>

#include "recompiler/model/guest_program.h"

namespace cindral {

// "mw, mz, my, mx": -1 for each lane the destination field names, else 0,
// lane w first.
std::string vu0LaneMaskValues(const Instruction& instruction);

// "_MM_SHUFFLE(b,b,b,b)" with b = function & 3, the broadcast lane.
std::string vu0BroadcastSelector(const Instruction& instruction);

// "_mm_castsi128_ps(_mm_set_epi32(mw, mz, my, mx))".
std::string vu0AccumulatorMask(const Instruction& instruction);

// "__m128i mask = _mm_set_epi32(mw, mz, my, mx); ctx->vu0_vf[dest] =
// BLEND(ctx->vu0_vf[dest], value, _mm_castsi128_ps(mask));"
std::string vu0MergeIntoVf(const Instruction& instruction, uint32_t dest, const std::string& value,
                           const char* blend = "_mm_blendv_ps");

// One lane of a VF register read as raw bits.
std::string vu0LaneBits(uint32_t reg, uint32_t lane);

// VI register fields use their low four bits.
inline uint32_t vuIntegerRegister(uint32_t field) { return field & 15; }

}  // namespace cindral
