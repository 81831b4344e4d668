#pragma once

// Test-only stand-in of the runtime's stub handlers.

#include <cstdint>

#include "ps2_context.h"

class PS2Runtime;

namespace ps2_stubs {
inline void memcpy(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = (uint32_t)ctx->gpr[31][0]; }
inline void printf(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = (uint32_t)ctx->gpr[31][0]; }
}  // namespace ps2_stubs
