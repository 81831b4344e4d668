/*
 * Plays the part of the runtime object that generated code calls into. Each entry point either
 * bumps a counter and records its arguments in public fields, or does nothing, so a test can run
 * generated code and then read what it asked for. Branch dispatch writes the target into ctx->pc
 * and returns dispatchContinues. A test presets that flag, and checkpointDue, to steer the code
 * under test. Device loads and stores use a private 64 KiB byte array indexed by the low 16
 * address bits, kept apart from guest RAM, and every such access is counted.
 */
#pragma once

// Test-only stand-in of the game runtime class: records what generated code
// asks of it so tests can inspect the calls.

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "ps2_context.h"

inline constexpr uint32_t kStandinRamSize = 32u * 1024u * 1024u;
inline constexpr int EXCEPTION_INTEGER_OVERFLOW = 12;

class PS2Runtime {
public:
    enum class GuestBranchKind { DirectCall, DirectJump, IndirectCall, IndirectJump, Return };
    using RecompiledFunction = void (*)(uint8_t*, R5900Context*, PS2Runtime*);

    // Branch dispatch: records the request and hands control back (false).
    bool dispatchGuestBranch(uint8_t*, R5900Context* ctx, uint32_t target, uint32_t pc,
                             uint32_t returnPc, GuestBranchKind kind, const char*) {
        ++dispatchCount;
        lastDispatchTarget = target;
        lastDispatchPc = pc;
        lastDispatchReturn = returnPc;
        lastDispatchKind = kind;
        // Writing the target into pc lets a test see where control was sent, because the harness
        // prints ctx->pc after each case.
        ctx->pc = target;
        // Returns whatever the test stored in dispatchContinues, which is false unless changed.
        return dispatchContinues;
    }
    bool eeCheckpointDue() { return checkpointDue; }

    void kickGifDmaChainFromMMIO(uint8_t*, R5900Context*, uint32_t a, uint32_t b, uint32_t c,
                                 uint32_t d) {
        ++gifKicks;
        gifKick[0] = a; gifKick[1] = b; gifKick[2] = c; gifKick[3] = d;
    }

    void SignalException(R5900Context*, int code) { ++exceptions; lastException = code; }
    void handleTrap(uint8_t*, R5900Context*) { ++traps; }
    void handleSyscall(uint8_t*, R5900Context*, uint32_t code) { ++syscalls; lastSyscallCode = code; }
    void handleBreak(uint8_t*, R5900Context*) { ++breaks; }
    void handleTLBR(uint8_t*, R5900Context*) { ++tlbOps; }
    void handleTLBWI(uint8_t*, R5900Context*) { ++tlbOps; }
    void handleTLBWR(uint8_t*, R5900Context*) { ++tlbOps; }
    void handleTLBP(uint8_t*, R5900Context*) { ++tlbOps; }
    void clearLLBit(R5900Context* ctx) { ctx->llbit = 0; }
    void executeVU0Microprogram(uint8_t*, R5900Context*, uint32_t) {}
    void vu0StartMicroProgram(uint8_t*, R5900Context*, uint32_t) {}

    // Device accesses (hardware registers, scratchpad, ROM): a flat side store.
    uint8_t Load8(uint8_t*, R5900Context*, uint32_t a) { ++deviceReads; return device[a & kMask]; }
    // The address is first aligned down to the access width and then masked to 16 bits by load, so
    // Load32(0x1000ABCD) reads the four bytes at device offset 0xABCC.
    uint16_t Load16(uint8_t*, R5900Context*, uint32_t a) { ++deviceReads; return load<uint16_t>(a & ~1u); }
    uint32_t Load32(uint8_t*, R5900Context*, uint32_t a) { ++deviceReads; return load<uint32_t>(a & ~3u); }
    uint64_t Load64(uint8_t*, R5900Context*, uint32_t a) { ++deviceReads; return load<uint64_t>(a & ~7u); }
    __m128i Load128(uint8_t*, R5900Context*, uint32_t a) { ++deviceReads; return load<__m128i>(a & ~15u); }
    void Store8(uint8_t*, R5900Context*, uint32_t a, uint8_t v) { ++deviceWrites; device[a & kMask] = v; }
    void Store16(uint8_t*, R5900Context*, uint32_t a, uint16_t v) { ++deviceWrites; store(a & ~1u, v); }
    void Store32(uint8_t*, R5900Context*, uint32_t a, uint32_t v) { ++deviceWrites; store(a & ~3u, v); }
    void Store64(uint8_t*, R5900Context*, uint32_t a, uint64_t v) { ++deviceWrites; store(a & ~7u, v); }
    void Store128(uint8_t*, R5900Context*, uint32_t a, __m128i v) { ++deviceWrites; store(a & ~15u, v); }

    // Preset by a test before it runs generated code; both fields are read back by
    // dispatchGuestBranch and eeCheckpointDue.
    bool dispatchContinues = false;
    bool checkpointDue = false;
    int dispatchCount = 0;
    uint32_t lastDispatchTarget = 0, lastDispatchPc = 0, lastDispatchReturn = 0;
    GuestBranchKind lastDispatchKind = GuestBranchKind::Return;
    int gifKicks = 0;
    uint32_t gifKick[4] = {};
    // Counters start at zero and only increase, so one fresh PS2Runtime per case gives per-case
    // counts.
    int exceptions = 0, lastException = 0, traps = 0, syscalls = 0, breaks = 0, tlbOps = 0;
    uint32_t lastSyscallCode = 0;
    int deviceReads = 0, deviceWrites = 0;

private:
    // Only the low 16 bits select a byte, so 0x10003000 and 0x12003000 alias the same device byte
    // at 0x3000.
    static constexpr uint32_t kMask = 0xFFFFu;
    template <typename T>
    T load(uint32_t a) { T v; std::memcpy(&v, &device[a & kMask], sizeof(T)); return v; }
    template <typename T>
    void store(uint32_t a, T v) { std::memcpy(&device[a & kMask], &v, sizeof(T)); }
    // Zero-filled at construction, so a load from a location that was never stored returns 0.
    alignas(16) uint8_t device[0x10000 + 16] = {};
};
