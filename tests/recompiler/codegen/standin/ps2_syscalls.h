#pragma once

// Test-only stand-in of the runtime's system-call handlers.

#include <cstdint>

#include "ps2_context.h"

class PS2Runtime;

namespace ps2_syscalls {
inline int flushCacheCalls = 0;
// Returns to the caller: the handler sets pc to the return address.
inline void FlushCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { ++flushCacheCalls; ctx->pc = (uint32_t)ctx->gpr[31][0]; }
inline void sceSifLoadModule(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = (uint32_t)ctx->gpr[31][0]; }
}  // namespace ps2_syscalls
