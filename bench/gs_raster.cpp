// Software rasteriser throughput: frames of 640 x 448 covered once by
// textured triangles and once by textured sprites, with a depth test.
// Prints pixels per second and the allocations made while drawing (the
// per-pixel path must make none).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "runtime/gs/gs_cpu_backend.h"

namespace {
std::atomic<long> g_allocations{0};
}

// Every global allocation from any thread bumps the counter. A zero-byte request asks malloc for
// one byte, so a null return for size zero can't become a spurious bad_alloc.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kWidth = 640, kHeight = 448;

// FBW 10 gives 640 pixels at 64 per unit, and the scissor matches the frame. ZBP 0x100 pages of
// 8192 bytes places depth at 0x200000. The texture is 256 × 256 at TBP0 0x3000 with TBW 4.
GSDrawState baseState(std::uint8_t prim) {
    GSDrawState s;
    s.prim = prim;
    s.FBP = 0;
    s.FBW = 10;
    s.PSM = GSMem::PSMCT32;
    s.SCAX1 = kWidth - 1;
    s.SCAY1 = kHeight - 1;
    s.ZBP = 0x100;
    s.ZPSM = GSMem::PSMZ32;
    s.TEST = 2ull << 17;  // GEQUAL
    s.TME = 1;
    s.tex0.TBP0 = 0x3000;
    s.tex0.TBW = 4;
    s.tex0.PSM = GSMem::PSMCT32;
    s.tex0.TCC = 1;
    s.texWidth = s.texHeight = 256;
    return s;
}

// u and v are texel coordinates in 12.4 fixed point for a 256-texel texture, so s = 0.125 gives
// 0.125 × 256 × 16 = 512, which is 32 texels.
GSVertex vtx(float x, float y, float s, float t, double z) {
    GSVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = v.g = v.b = v.a = 0x80;
    v.s = s;
    v.t = t;
    v.q = 1.0f;
    v.u = static_cast<std::uint16_t>(s * 256 * 16);
    v.v = static_cast<std::uint16_t>(t * 256 * 16);
    return v;
}

// There are 10 × 7 tiles of 64 pixels, each split into two triangles at z 100, and 20 × 14 sprites
// of 32 pixels at z 200. Under GEQUAL the sprites pass over the triangles, so each pass covers
// every pixel once.
std::vector<GSPrimitiveBatch> buildFrame() {
    std::vector<GSPrimitiveBatch> batches;
    const GSDrawState tri = baseState(3);
    for (int y = 0; y < kHeight; y += 64)
        for (int x = 0; x < kWidth; x += 64) {
            const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
            const float x1 = x0 + 64, y1 = y0 + 64;
            GSPrimitiveBatch a;
            a.state = tri;
            a.count = 3;
            a.v[0] = vtx(x0, y0, 0, 0, 100);
            a.v[1] = vtx(x1, y0, 1, 0, 100);
            a.v[2] = vtx(x0, y1, 0, 1, 100);
            GSPrimitiveBatch b = a;
            b.v[0] = vtx(x1, y0, 1, 0, 100);
            b.v[1] = vtx(x1, y1, 1, 1, 100);
            b.v[2] = vtx(x0, y1, 0, 1, 100);
            batches.push_back(a);
            batches.push_back(b);
        }
    GSDrawState spr = baseState(6);
    spr.FST = 1;
    for (int y = 0; y < kHeight; y += 32)
        for (int x = 0; x < kWidth; x += 32) {
            GSPrimitiveBatch s;
            s.state = spr;
            s.count = 2;
            s.v[0] = vtx(static_cast<float>(x), static_cast<float>(y), 0, 0, 200);
            s.v[1] = vtx(static_cast<float>(x + 32), static_cast<float>(y + 32), 0.125f, 0.125f, 200);
            batches.push_back(s);
        }
    return batches;
}

}  // namespace

int main() {
    std::vector<std::uint8_t> vram(GSMem::kLocalMemorySize, 0);
    GSCpuBackend backend;
    backend.Initialize(vram.data(), GSMem::kLocalMemorySize);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) backend.WriteVram(GSMem::PSMCT32, 0x3000, 4, x, y, x | y << 8 | 0x80000000u);
    const std::vector<GSPrimitiveBatch> frame = buildFrame();

    // Only drawing is counted, and the exit status is 1 when any allocation happens.
    const long allocationsBefore = g_allocations.load();
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    double seconds = 0;
    while (seconds < 2.0) {
        // This clears the depth buffer at 0x200000, 640 × 448 × 4 = 1,146,880 bytes, so every
        // frame's GEQUAL test starts from zero.
        std::fill(vram.begin() + 0x200000, vram.begin() + 0x200000 + kWidth * kHeight * 4, 0);
        for (const GSPrimitiveBatch& b : frame) backend.Submit(b);
        ++frames;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const long allocations = g_allocations.load() - allocationsBefore;
    // Two passes (triangles, then sprites) each cover the whole frame, hence the factor 2.
    const double pixels = 2.0 * kWidth * kHeight * frames;
    std::printf("gs_raster: %d frames of 640x448 (triangles + sprites) in %.2f s\n", frames, seconds);
    std::printf("gs_raster: %.1f Mpixels/s, %.1f frames/s\n", pixels / seconds / 1e6, frames / seconds);
    std::printf("gs_raster: %ld allocations while drawing\n", allocations);
    return allocations == 0 ? 0 : 1;
}
