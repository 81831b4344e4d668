#pragma once

#include <cstdint>

// Architectural register block of one vector unit. Generated code reaches it
// as `VU1State &s`, so the member order and types are part of the contract.
struct VU1State {
    float vf[32][4];           // VF registers, lanes x, y, z, w; VF0 is (0, 0, 0, 1) after every pair
    int32_t vi[16];            // VI registers: 16-bit values held sign-extended; VI0 is 0 after every pair
    float acc[4];              // accumulator, lanes x, y, z, w
    float q;                   // Q register (FDIV results)
    float p;                   // P register (EFU results)
    float i;                   // I register (its bit pattern)
    uint32_t r;                // R register as float bits
    uint32_t pc;               // byte address of the pair to execute, a multiple of 8
    uint32_t mac;              // MAC flag: Z w..x bits 0-3, S 4-7, U 8-11, O 12-15
    uint32_t clip;             // clip flag: four 6-bit judgements, newest in bits 0-5
    uint32_t status;           // Z S U O I D in bits 0-5, sticky copies in bits 6-11
    uint64_t cycleMirror;      // copy of the interpreter clock
    uint8_t eBitSeen;          // an E bit ran; the program ends after the next pair
    uint8_t stopAfterDelaySlot;// a D or T halt hit a branch pair; stop after its delay slot
    uint8_t dBitEnabled;       // D-bit halts enabled (bit 0)
    uint8_t tBitEnabled;       // T-bit halts enabled (bit 0)
    uint8_t dHalt;             // the run stopped on a D bit
    uint8_t tHalt;             // the run stopped on a T bit
    uint32_t top;              // TOP register (XTOP reads its low 10 bits)
    uint32_t itop;             // ITOP register (XITOP reads its low 10 bits)
    uint8_t branchPending;     // a taken branch has not yet been reached
    uint32_t branchTarget;     // where it goes (masked again when taken)
    uint32_t branchDelay;      // pairs still to run before it takes effect
};
