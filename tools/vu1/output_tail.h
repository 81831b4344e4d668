#pragma once

// The end shared by both output forms: the flags query and the image hash.

#include <cstdint>
#include <ostream>
#include <vector>

#include "tools/vu1/vu1_records.h"

// 64-bit FNV-1a over the image bytes in address order.
uint64_t imageHash(const std::vector<uint8_t>& image);

// Writes the comment, rt_vu1_native_flags_exact and rt_vu1_native_image_hash.
void writeQueryTail(std::ostream& out, const FlagAnalysis& flags, const std::vector<uint8_t>& image);
