/*
 * Checks that a default-constructed Instruction starts with zeroed numeric fields, both flags
 * false and an empty disassembly text.
 */
#include "recompiler/model/guest_program.h"

#include <gtest/gtest.h>

namespace cindral {
namespace {

TEST(GuestProgramRecords, DefaultInstructionIsAllZero) {
    Instruction insn;
    EXPECT_EQ(insn.raw, 0u);
    EXPECT_EQ(insn.address, 0u);
    EXPECT_EQ(insn.simmediate, 0u);
    EXPECT_EQ(insn.vectorField, 0u);
    EXPECT_FALSE(insn.hasDelaySlot);
    EXPECT_FALSE(insn.isMMIO);
    EXPECT_TRUE(insn.disassembly.empty());
}

}  // namespace
}  // namespace cindral
