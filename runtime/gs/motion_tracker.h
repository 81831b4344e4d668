// Per-vertex screen motion: where a vertex of the current frame was on screen
// in the previous frame, from matrices that the game runtime publishes per
// draw context, packed as two binary16 values; and frame interpolation of a
// whole GIF packet towards the previous frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace dravo::gs {

// 4 x 4 matrix of doubles, column-major: element (column c, row r) at 4c + r.
struct Mat4 {
    std::array<double, 16> m{};
    double& operator[](std::size_t i) { return m[i]; }
    double operator[](std::size_t i) const { return m[i]; }
    static Mat4 identity() {
        Mat4 r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0;
        return r;
    }
};

// One published draw context (392 bytes, copied whole). M1 maps a current
// screen position (x, y, z, 1) into the frame's own space, M2 maps that to the
// previous frame's screen position.
struct MotionContext {
    Mat4 m0;  // not read here
    Mat4 m1;
    Mat4 m2;
    std::uint64_t frameId = 0;
};
static_assert(sizeof(MotionContext) == 392);

// Column-major product A * B; each element a fused multiply-add chain.
Mat4 mul(const Mat4& a, const Mat4& b);

// binary16 of a float: no subnormals, magnitudes that reach the exponent
// field 31 saturate to the largest finite value with their sign.
std::uint16_t floatToMotionHalf(float f);
float motionHalfToFloat(std::uint16_t h);

class MotionTracker {
public:
    static constexpr std::uint32_t kRingSize = 16384;
    static constexpr std::uint32_t kRingMask = kRingSize - 1;
    // A record is read only while sequence - id is below kReadWindow, and kept
    // only while it is still below kKeepWindow after the copy.
    static constexpr std::uint32_t kReadWindow = 0x4000;
    static constexpr std::uint32_t kKeepWindow = 15360;

    static MotionTracker& instance();

    bool enabled() const { return (enabledFlag.load(std::memory_order_acquire) & 1) != 0; }

    // Producer side (the game runtime's): the enable flag and publishing a
    // context, which returns its id.
    void setEnabled(bool on) { enabledFlag.store(on ? 1 : 0, std::memory_order_release); }
    std::uint32_t publish(const MotionContext& ctx);

    // Reader side: copies the record of `id` when it is still valid.
    bool readContext(std::uint32_t id, MotionContext& out) const;

    std::uint32_t sequence() const { return seq.load(std::memory_order_acquire); }

    // The motion word of one vertex (x, y in screen units with the 2048 offset,
    // z the raw depth) with m = M2 * M1.
    static std::uint32_t vertexMotion(const MotionContext& ctx, const Mat4& m, double x, double y,
                                      double z);

    // Appends one motion word per XYZ vertex of the packet (after clearing `words`).
    static void packetMotion(const std::uint8_t* packet, std::uint32_t size,
                             const MotionContext& ctx, std::vector<std::uint32_t>& words);

    // Copies the packet into `out` with every unflagged vertex moved towards the
    // previous frame by `fraction` (0 to 1).
    static void packetReproject(const std::uint8_t* packet, std::uint32_t size,
                                const MotionContext& ctx, double fraction,
                                std::vector<std::uint8_t>& out,
                                const std::vector<std::uint8_t>& vertexFlags);

private:
    MotionTracker();

    static constexpr std::size_t kRecordWords = sizeof(MotionContext) / 8;

    std::atomic<std::uint8_t> enabledFlag{0};
    std::mutex producerMutex;
    // The records as 64-bit words, each written and read atomically (relaxed),
    // so a reader racing the producer copies a torn record, never undefined data.
    mutable std::vector<std::uint64_t> ring;
    std::atomic<std::uint32_t> seq{1};
};

}  // namespace dravo::gs
