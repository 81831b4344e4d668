#pragma once

// Test-only stand-in of the game runtime's register context. Never shipped:
// generated code is compiled against it in the code-generation tests.

#include <cstdint>
#include <emmintrin.h>

struct R5900Context {
    alignas(16) uint64_t gpr[32][2];  // 128-bit general registers, [0] = low 64 bits
    uint32_t pc;
    bool in_delay_slot;
    uint32_t branch_pc;
    uint64_t hi, lo, hi1, lo1;
    uint32_t sa;  // shift amount as a bit count
    uint32_t llbit, lladdr;
    float f[32];
    float f_acc;
    uint32_t fcr31;
    uint32_t cop0_index, cop0_random, cop0_entrylo0, cop0_entrylo1, cop0_context, cop0_pagemask,
        cop0_wired, cop0_badvaddr, cop0_count, cop0_entryhi, cop0_compare, cop0_status, cop0_cause,
        cop0_epc, cop0_prid, cop0_config, cop0_badpaddr, cop0_debug, cop0_perf, cop0_taglo,
        cop0_taghi, cop0_errorepc;
    alignas(16) __m128 vu0_vf[32];
    __m128 vu0_acc;
    __m128 vu0_r;
    float vu0_q, vu0_i;
    uint32_t vu0_status;
    uint32_t vu0_mac_flags, vu0_clip_flags, vu0_tpc, vu0_pc, vu0_cmsar0, vu0_cmsar1, vu0_fbrst, vu0_vpu_stat;
    uint16_t vi[16];
};
