// Test helpers: 4 MiB of local memory attached to a software backend, draw
// states and batches built field by field, and save-state body access.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/gs/gs_cpu_backend.h"
#include "runtime/support/state_archive.h"

namespace gstest {

constexpr std::uint32_t kVramSize = GSMem::kLocalMemorySize;

// Owns 4 MiB of local memory and attaches it to a backend of its own.
struct AttachedBackend {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kVramSize, 0);
    GSCpuBackend backend;
    AttachedBackend() { backend.Initialize(memory.data(), kVramSize); }

    std::uint32_t read(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y) const {
        return backend.ReadVram(psm, bp, bw, x, y);
    }
    void write(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
               std::uint32_t v) {
        backend.WriteVram(psm, bp, bw, x, y, v);
    }

    // The backend's save-state body.
    std::vector<std::uint8_t> saveBody() {
        std::vector<std::uint8_t> body;
        auto ar = dravo::StateArchive::forSaving(body);
        backend.SerializeState(ar);
        return body;
    }
    // CLUT entry i as stored in the body (512 u16 after the local memory).
    std::vector<std::uint16_t> clut() {
        const std::vector<std::uint8_t> body = saveBody();
        std::vector<std::uint16_t> out(512);
        std::memcpy(out.data(), body.data() + 4 + kVramSize, 1024);
        return out;
    }
    // cbp0 and cbp1 as stored in the body.
    std::pair<std::uint32_t, std::uint32_t> cbps() {
        const std::vector<std::uint8_t> body = saveBody();
        std::uint32_t c0, c1;
        std::memcpy(&c0, body.data() + 1028 + kVramSize, 4);
        std::memcpy(&c1, body.data() + 1032 + kVramSize, 4);
        return {c0, c1};
    }
};

// A CT32 frame of width 64 at FBP 0 with a 64 x 64 scissor, Z test ALWAYS
// and no Z write: everything a draw needs and nothing that changes a pixel.
inline GSDrawState plainState(std::uint8_t prim) {
    GSDrawState s;
    s.prim = prim;
    s.FBP = 0;
    s.FBW = 1;
    s.PSM = GSMem::PSMCT32;
    s.SCAX0 = 0;
    s.SCAX1 = 63;
    s.SCAY0 = 0;
    s.SCAY1 = 63;
    s.ZBP = 0x100;
    s.ZPSM = GSMem::PSMZ32;
    s.ZMSK = 1;
    s.TEST = 1ull << 17;  // ZTST ALWAYS
    s.texWidth = 1;
    s.texHeight = 1;
    return s;
}

inline GSVertex vertex(float x, float y, std::uint32_t rgba = 0x80FFFFFF, double z = 0.0) {
    GSVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = rgba & 0xFF;
    v.g = (rgba >> 8) & 0xFF;
    v.b = (rgba >> 16) & 0xFF;
    v.a = rgba >> 24;
    v.q = 1.0f;
    return v;
}

inline GSPrimitiveBatch batchOf(const GSDrawState& s, std::initializer_list<GSVertex> vs) {
    GSPrimitiveBatch b;
    b.state = s;
    std::uint8_t i = 0;
    for (const GSVertex& v : vs) b.v[i++] = v;
    b.count = i;
    return b;
}

}  // namespace gstest
