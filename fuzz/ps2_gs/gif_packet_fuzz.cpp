// Arbitrary bytes as GIF packets into the GS front end. The first byte picks
// the path index and the optional passes (wide layout with rewriting,
// sideband, observer, triangle runs, debug ring, motion context); the rest is
// the packet, fed whole and then once more split at a byte the input names.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/gs/gs_frontend.h"
#include "runtime/gs/motion_tracker.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t config = data[0];
    const std::uint8_t split = data[1];
    data += 2;
    size -= 2;
    if (size > 1u << 20) return 0;

    auto owned = std::make_unique<gstest::RecordingBackend>();
    owned->wantsRuns = (config & 0x04) != 0;
    owned->wantsSideband = (config & 0x08) != 0;
    owned->wantsDepthSnapshot = (config & 0x10) != 0;
    GS gs(std::move(owned));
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
