/*
 * Looks in a short straight-line window for the four 32-bit stores to kGifDmaKickAddresses, in
 * that order. Each store must resolve to a constant address through a copied constant tracker, and
 * matches are recorded in a GifDmaKickPlan. BodyWriter then writes capture assignments at the
 * stores and a single kickGifDmaChainFromMMIO call at the last store. That last store is either a
 * straight-line store or the delay slot of a `jr $ra`. Capture variables are declared once at the
 * top of the function and assigned where the guest stores.
 */
#include "recompiler/codegen/gif_dma_kick.h"

#include <algorithm>

#include "recompiler/codegen/template_text.h"
#include "recompiler/model/r5900_decoder.h"

namespace cindral {

namespace {

// A register jump (special opcode, function 8) through register 31, the `jr $ra` form a plan may
// end with.
bool isReturnJump(const Instruction& instruction) {
    return instruction.opcode == 0 && instruction.function == 8 && instruction.rs == 31;
}

}  // namespace

bool tryMatchGifDmaStore(size_t index, const Instruction& instruction, const MemoryAccessHint& hint,
                         const ConstantRegisterState& state, uint32_t expected, size_t slot,
                         GifDmaKickPlan& plan) {
    // Accepts only opcode 43, the 32-bit store row of the translator's table, whose resolved
    // constant address equals the one expected for this slot; on a mismatch the plan is left
    // untouched.
    if (instruction.opcode != 43 || !hint.hasConstantAddress || hint.address != expected || slot > 3)
        return false;
    plan.storeIndex[slot] = index;
    const uint32_t rt = instruction.rt & 31;
    // A known register value becomes a literal such as 0x80u. An unknown one gets a variable named
    // from the store address and slot, such as gifDmaKickValue_1234_1, which is assigned from the
    // register at the store.
    if (state.known[rt]) {
        plan.argument[slot] = fillTemplate("0x{:x}u", state.value[rt]);
    } else {
        plan.argument[slot] = fillTemplate("gifDmaKickValue_{:x}_{}", instruction.address, slot);
        plan.captureValue[slot] = fillTemplate("GPR_U32(ctx, {})", rt);
        plan.needsCapture[slot] = true;
    }
    return true;
}

GifDmaKickPlan tryBuildGifDmaKickPlan(const std::vector<Instruction>& instructions, size_t first,
                                      const ConstantRegisterState& state,
                                      const std::unordered_set<uint32_t>& labels) {
    const size_t count = instructions.size();
    if (first >= count) return {};
    // The look-ahead advances a copy, so the caller's tracker stays at the first instruction.
    ConstantRegisterState copy = state;
    GifDmaKickPlan plan;
    size_t slot = 0;
    // The window is at most 32 instructions, and fewer near the end of the function.
    const size_t end = std::min(first + 32, count);
    for (size_t i = first; i < end; ++i) {
        const Instruction& instruction = instructions[i];
        // The instruction at first is exempt because the caller has already handled a label there.
        if (i != first && labels.count(instruction.address)) {
            // Code before the first store may be reached from elsewhere: what
            // was known before the label is not known after it.
            if (slot > 0) return {};
            copy.reset();
        }
        // Any memory access must be the next expected store, so a load or another store in between
        // ends the attempt.
        if (isHintableMemoryAccess(instruction)) {
            const MemoryAccessHint hint = memoryHintFor(instruction, copy);
            if (!tryMatchGifDmaStore(i, instruction, hint, copy, kGifDmaKickAddresses[slot], slot, plan))
                return {};
            updateConstantRegisters(instruction, copy);
            // slot is 3 after three matched stores, so this store is the kick.
            if (slot == 3) {
                plan.valid = true;
                plan.kickIndex = i;
                return plan;
            }
            ++slot;
            continue;
        }
        if (isReturnJump(instruction) && instruction.hasDelaySlot) {
            // A return reached before three stores, or with no following instruction, cannot hold
            // the kick.
            if (slot != 3 || i + 1 >= count) return {};
            const Instruction& next = instructions[i + 1];
            // The delay slot must follow directly and must not be a label.
            if (next.address != instruction.address + 4 || labels.count(next.address)) return {};
            const MemoryAccessHint hint = isHintableMemoryAccess(next) ? memoryHintFor(next, copy)
                                                                       : MemoryAccessHint{};
            if (!tryMatchGifDmaStore(i + 1, next, hint, copy, kGifDmaKickAddresses[3], 3, plan))
                return {};
            plan.valid = true;
            plan.kickInDelaySlot = true;
            plan.branchIndex = i;
            plan.kickIndex = i + 1;
            return plan;
        }
        // Any other control transfer ends the straight-line run, so there is no fusion.
        if (instruction.hasDelaySlot || instruction.isBranch || instruction.isJump ||
            instruction.modifiesControl)
            return {};
        updateConstantRegisters(instruction, copy);
    }
    // The window ended without the fourth store.
    return {};
}

// Empty for an out-of-range slot or for a slot whose value is a known constant.
std::string gifDmaCaptureAssignment(const GifDmaKickPlan& plan, size_t slot) {
    if (slot > 3 || !plan.needsCapture[slot]) return {};
    return plan.argument[slot] + " = " + plan.captureValue[slot] + ";";
}

// Zero-initialised, because the declaration sits before the entry switch and the assignment may
// come later.
std::string gifDmaCaptureDeclaration(const std::string& name) {
    return "uint32_t " + name + " = 0;";
}

void emitGifDmaCapture(std::ostream& stream, const GifDmaKickPlan& plan, size_t slot,
                       std::string_view indent) {
    const std::string assignment = gifDmaCaptureAssignment(plan, slot);
    if (!assignment.empty()) stream << indent << assignment << '\n';
}

std::string gifDmaKickCall(const GifDmaKickPlan& plan) {
    // Arguments follow the slot order of kGifDmaKickAddresses.
    return "runtime->kickGifDmaChainFromMMIO(rdram, ctx, " + plan.argument[0] + ", " +
           plan.argument[1] + ", " + plan.argument[2] + ", " + plan.argument[3] + ");";
}

std::string gifDmaDelaySlotOverride(const Instruction& delaySlot, const GifDmaKickPlan& plan,
                                    bool withComments) {
    std::string text;
    // Mirrors BodyWriter's comment line, marked as the delay slot.
    if (withComments) {
        text = fillTemplate("// 0x{:x}: 0x{:x}", delaySlot.address, delaySlot.raw);
        const std::string disassembly = R5900Decoder::disassembleInstruction(delaySlot);
        if (!disassembly.empty()) text += "  " + disassembly;
        text += " (Delay Slot)\n";
    }
    for (size_t slot = 0; slot < 4; ++slot) {
        // Finds the slot whose store is the kick, writes its capture if needed, and stops.
        if (plan.storeIndex[slot] == plan.kickIndex) {
            const std::string assignment = gifDmaCaptureAssignment(plan, slot);
            if (!assignment.empty()) text += assignment + "\n";
            break;
        }
    }
    // Ends without a line break, like gifDmaKickCall.
    return text + gifDmaKickCall(plan);
}

}  // namespace cindral
