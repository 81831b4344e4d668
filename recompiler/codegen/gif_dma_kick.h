#pragma once

// Recognition of the four word stores that start a DMA chain on the GIF
// channel (DMA controller registers 0x1000E020 and 0x1000E010, GIF channel
// registers 0x1000A030 and 0x1000A000, the last one starting the transfer),
// so function emission can replace them by one runtime call.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "recompiler/codegen/constant_tracking.h"
#include "recompiler/model/guest_program.h"

namespace cindral {

inline constexpr uint32_t kGifDmaKickAddresses[4] = {0x1000E020u, 0x1000E010u, 0x1000A030u,
                                                     0x1000A000u};

struct GifDmaKickPlan {
    bool valid = false;
    size_t storeIndex[4] = {0, 0, 0, 0};
    std::string argument[4];      // literal "0x..u" or the capture variable's name
    std::string captureValue[4];  // "GPR_U32(ctx, N)" for a captured slot
    bool needsCapture[4] = {false, false, false, false};
    size_t branchIndex = SIZE_MAX;  // the `jr $ra` whose delay slot holds the kick
    size_t kickIndex = 0;
    bool kickInDelaySlot = false;
};

// Looks for the four stores in the straight-line code starting at `first`
// (at most 32 instructions). A default plan means no fusion.
GifDmaKickPlan tryBuildGifDmaKickPlan(const std::vector<Instruction>& instructions, size_t first,
                                      const ConstantRegisterState& state,
                                      const std::unordered_set<uint32_t>& labels);

bool tryMatchGifDmaStore(size_t index, const Instruction& instruction, const MemoryAccessHint& hint,
                         const ConstantRegisterState& state, uint32_t expected, size_t slot,
                         GifDmaKickPlan& plan);

// The capture of a slot whose value is not a known constant, written where the
// guest stores it: an assignment to the capture variable. The variable itself
// is declared at the top of the generated function (gifDmaCaptureDeclaration),
// so no jump into the function skips an initialisation.
void emitGifDmaCapture(std::ostream& stream, const GifDmaKickPlan& plan, size_t slot,
                       std::string_view indent);
std::string gifDmaCaptureAssignment(const GifDmaKickPlan& plan, size_t slot);
std::string gifDmaCaptureDeclaration(const std::string& name);

// "runtime->kickGifDmaChainFromMMIO(rdram, ctx, a, b, c, d);" without a line break.
std::string gifDmaKickCall(const GifDmaKickPlan& plan);

// The delay-slot text of a `jr $ra` whose delay slot holds the kick.
std::string gifDmaDelaySlotOverride(const Instruction& delaySlot, const GifDmaKickPlan& plan,
                                    bool withComments);

}  // namespace cindral
