// GIF parsing throughput of the GS front end: PACKED triangle strips (single
// draws and path-1 runs) and IMAGE uploads, in MB/s of packet bytes, against
// the test suite's recording backend set to count only.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/gs/gs_frontend.h"
#include "tests/runtime/gs/gs_test_support.h"

namespace {

// Appends v as 8 bytes in host byte order, growing the vector by one 64-bit word.
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    const std::size_t at = out.size();
    out.resize(at + 8);
    std::memcpy(out.data() + at, &v, 8);
}

// Packs a GIFtag: NLOOP in the low bits, PRE at bit 46, PRIM from bit 47, FLG at bit 58 and NREG
// at bit 60. The second word holds the register nibbles.
void tag(std::vector<std::uint8_t>& out, std::uint32_t nloop, std::uint32_t flg, std::uint32_t nreg,
         std::uint64_t regs, bool pre, std::uint32_t prim) {
    put64(out, nloop | (std::uint64_t{pre} << 46) | (std::uint64_t{prim} << 47) |
                   (std::uint64_t{flg} << 58) | (std::uint64_t{nreg} << 60));
    put64(out, regs);
}

// A strip of `n` vertices with colour, texture coordinates and position.
std::vector<std::uint8_t> stripPacket(std::uint32_t n) {
    std::vector<std::uint8_t> p;
    // PRIM 4 is a triangle strip, with bit 3 (IIP) and bit 4 (TME) set. Each vertex takes three
    // quadwords, so 512 vertices come to 16 + 24,576 bytes.
    tag(p, n, 0, 3, 0x512, true, 4 | (1 << 4) | (1 << 3));  // ST, RGBAQ, XYZ2
    for (std::uint32_t i = 0; i < n; ++i) {
        put64(p, 0x3F0000003E800000ull);
        put64(p, 0x3F800000ull);
        put64(p, 0x80 | (0x40ull << 32));
        put64(p, 0x20 | (0x80ull << 32));
        // X and Y are 12.4 fixed point, hence the × 16. X steps through 2048 to 2647 and Y
        // alternates between 2048 and 2068, so the strip zig-zags. Z, 0x1000 + i, sits in the
        // upper word.
        put64(p, (std::uint64_t{(2048 + i % 600) * 16}) | (std::uint64_t{(2048 + (i & 1) * 20) * 16} << 32));
        put64(p, 0x1000 + i);
    }
    return p;
}

// An A+D tag (register 0xE) sets BITBLTBUF (destination width 10 × 64 = 640), TRXPOS, TRXREG and
// TRXDIR. Each quadword holds four 32-bit pixels, so 4096 quadwords give 16,384 pixels, 16,384 /
// 640 = 25, plus 1 = 26 rows. The FLG 2 tag then carries 64 KiB of data.
std::vector<std::uint8_t> imagePacket(std::uint32_t quadwords) {
    std::vector<std::uint8_t> p;
    tag(p, 4, 0, 1, 0xE, false, 0);
    put64(p, 0ull | (10ull << 48));
    put64(p, 0x50);
    put64(p, 0);
    put64(p, 0x51);
    put64(p, 640 | (std::uint64_t{quadwords * 4 / 640 + 1} << 32));
    put64(p, 0x52);
    put64(p, 0);
    put64(p, 0x53);
    tag(p, quadwords, 2, 0, 0, false, 0);
    for (std::uint32_t i = 0; i < quadwords * 2; ++i) put64(p, 0x0123456789ABCDEFull * (i + 1));
    return p;
}

// Image packets that miss the whole-image fast path (an extra empty tag).
std::vector<std::uint8_t> imagePacketTagLoop(std::uint32_t quadwords) {
    std::vector<std::uint8_t> p = imagePacket(quadwords);
    tag(p, 0, 0, 1, 0, false, 0);
    return p;
}

// The backend only counts. Timing is checked once per 64 packets, so at least 64 are processed
// even when seconds is zero or negative. MB/s uses 10^6 bytes.
void run(const char* name, const std::vector<std::uint8_t>& packet, std::uint32_t path, bool runs,
         double seconds) {
    auto owned = std::make_unique<gstest::RecordingBackend>();
    gstest::RecordingBackend* backend = owned.get();
    backend->record = false;
    backend->wantsRuns = runs;
    GS gs(std::move(owned));
    gs.setWantsRuns(runs ? 1 : 0);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    double elapsed = 0.0;
    do {
        for (int i = 0; i < 64; ++i) {
            gs.processGIFPacket(path, packet.data(), static_cast<std::uint32_t>(packet.size()));
            bytes += packet.size();
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    std::printf("%-34s %9.1f MB/s  (%llu draws, %llu run vertices, %llu upload bytes)\n", name,
                static_cast<double>(bytes) / elapsed / 1e6,
                static_cast<unsigned long long>(backend->submitCount),
                static_cast<unsigned long long>(backend->runVertexCount),
                static_cast<unsigned long long>(backend->uploadByteCount));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::vector<std::uint8_t> strip = stripPacket(512);
    const std::vector<std::uint8_t> image = imagePacket(4096);
    const std::vector<std::uint8_t> imageLoop = imagePacketTagLoop(4096);
    // The path argument is zero-based, so 2 is path 3 and 0 is path 1.
    run("PACKED strip, path 3, single draws", strip, 2, false, seconds);
    run("PACKED strip, path 1, single draws", strip, 0, false, seconds);
    run("PACKED strip, path 1, runs", strip, 0, true, seconds);
    run("IMAGE 64 KiB, whole-image path", image, 2, false, seconds);
    run("IMAGE 64 KiB, tag loop", imageLoop, 2, false, seconds);
    return 0;
}
