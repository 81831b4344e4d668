#pragma once

// Entry points of the microprograms and the link-VI mask (VI registers that a
// JR or JALR reads).

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/vu/vu1_interpreter.h"

// Bit n set: some JR/JALR in the image (I bit clear) reads VI n.
uint16_t linkViMask(const std::vector<uint8_t>& image, const VU1Interpreter& decoder);

// The given list when not empty; else the B pairs at 0, 16, ... 1008 up to
// the first pair that is not a B (or has the I bit).
std::vector<uint32_t> entryPoints(const std::vector<uint8_t>& image, const VU1Interpreter& decoder,
                                  const std::vector<uint32_t>& given);

// "<n> entries, link VI mask 0x<mask>\n".
std::string entriesLine(size_t count, uint16_t mask);
