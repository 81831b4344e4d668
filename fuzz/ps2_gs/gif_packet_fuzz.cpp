// Arbitrary bytes as GIF packets into the GS front end. The first byte picks
// the path index and the optional passes (wide layout with rewriting,
// sideband, observer, triangle runs, debug ring, motion context); the second
// names the byte at which the packet is split; the third sends one run in four
// into the software backend with 4 MiB of local memory attached, the others
// into a backend that records its calls. The rest is the packet, fed whole and
// then once more split. The seed corpus holds packets that draw through the
// software backend (an IMAGE transfer, a sprite, a triangle), so that the
// runs there reach the rasteriser and the transfer code.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/cindral_model/seed_corpus.h"
#include "runtime/gs/gs_cpu_backend.h"
#include "runtime/gs/gs_frontend.h"
#include "runtime/gs/motion_tracker.h"
#include "tests/runtime/gs/gif_seed_packets.h"
#include "tests/runtime/gs/gs_test_support.h"

namespace {

class CountingObserver final : public GSPacketObserver {
public:
    std::uint64_t bytes = 0;
    void onPacket(std::uint32_t, const std::uint8_t* data, std::uint32_t size) override { touch(data, size); }
    void onPacketWithSideband(std::uint32_t, const std::uint8_t* data, std::uint32_t size,
                              const std::uint32_t* words, std::uint32_t count) override {
        touch(data, size);
        for (std::uint32_t i = 0; i < count; ++i) bytes += words[i] & 1;
    }
    std::uint32_t reprojectionCount() override { return 2; }
    void onReprojectedPacket(std::uint32_t, const std::uint8_t* data, std::uint32_t size) override {
        touch(data, size);
    }

private:
    void touch(const std::uint8_t* data, std::uint32_t size) {
        for (std::uint32_t i = 0; i < size; i += 16) bytes += data[i];
    }
};

std::unique_ptr<GSRasterBackend> recordingBackend(std::uint8_t config) {
    auto backend = std::make_unique<gstest::RecordingBackend>();
    backend->wantsRuns = (config & 0x04) != 0;
    backend->wantsSideband = (config & 0x08) != 0;
    backend->wantsDepthSnapshot = (config & 0x10) != 0;
    return backend;
}

// The software backend drawing into local memory that every run shares.
std::unique_ptr<GSRasterBackend> softwareBackend() {
    static std::vector<std::uint8_t> vram(GSMem::kLocalMemorySize);
    auto backend = std::make_unique<GSCpuBackend>();
    backend->Initialize(vram.data(), GSMem::kLocalMemorySize);
    return backend;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::vector<fuzzseed::SeedFile> seeds;
    for (const gstest::GifSeed& seed : gstest::gifSeeds()) {
        std::vector<std::uint8_t> bytes = {seed.config, seed.split, 0};  // 0: the software backend
        bytes.insert(bytes.end(), seed.packet.bytes.begin(), seed.packet.bytes.end());
        seeds.push_back({seed.name, std::move(bytes)});
    }
    fuzzseed::addSeedCorpus(argc, argv, "gif_packet_fuzz_corpus", seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t config = data[0];
    const std::uint8_t split = data[1];
    const bool software = data[2] % 4 == 0;
    data += 3;
    size -= 3;
    if (size > 1u << 20) return 0;

    GS gs(software ? softwareBackend() : recordingBackend(config));
    CountingObserver observer;
    if (config & 0x20) gs.setPacketObserver(&observer);
    gs.setWantsRuns((config & 0x04) ? 1 : 0);
    if (config & 0x40) gs.setWideScale(0.75f, 1);
    if (config & 0x80) gs.setDebugEvents(true);

    dravo::gs::MotionTracker& tracker = dravo::gs::MotionTracker::instance();
    if ((config & 0x03) == 0 && (config & 0x08)) {
        dravo::gs::MotionContext ctx;
        ctx.m1 = dravo::gs::Mat4::identity();
        ctx.m2 = dravo::gs::Mat4::identity();
        ctx.m2[12] = -0.5;
        const std::uint32_t id = tracker.publish(ctx);
        const gstest::Packet select = gstest::motionContextPacket(id);
        tracker.setEnabled(true);
        gs.processGIFPacket(0, select.data(), select.size());
        tracker.setEnabled(false);
    }

    const std::uint32_t path = config & 0x03;  // index 3 behaves as a non-path-1 index
    const std::uint32_t n = static_cast<std::uint32_t>(size);
    gs.processGIFPacket(path, data, n);
    const std::uint32_t cut = n == 0 ? 0 : split % (n + 1);
    gs.processGIFPacket(path, data, cut);
    gs.processGIFPacket(path, data + cut, n - cut);
    gs.processGIFPacket(data, n);
    gs.reset();
    gs.resetWideFrame();
    gs.processGIFPacket(path, data, n);
    return 0;
}
