/*
 * Computes per-vertex screen motion from draw-context matrices and rewrites GIF packets towards an
 * interpolated frame. The producer publishes each MotionContext into a ring of 64-bit words and
 * gets an id; readers copy a record by id and check its sequence window before and after the copy,
 * so an overwritten record is refused. Both packet functions walk the packet's vertices in order
 * with VertexWalk: packetMotion appends one word per vertex, and packetReproject edits the
 * positions (and the preceding ST quadword) in a copy of the packet.
 */
#include "runtime/gs/motion_tracker.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/gs/gs_gif_walker.h"

namespace dravo::gs {

Mat4 mul(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            double acc = 0.0;
            // a[4k+row] is column k, row row of A and b[4c+k] is column c, row k of B, so r is A *
            // B in the same column-major layout.
            for (int k = 0; k < 4; ++k) acc = std::fma(a[4 * k + row], b[4 * c + k], acc);
            r[4 * c + row] = acc;
        }
    }
    return r;
}

std::uint16_t floatToMotionHalf(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::uint32_t mag = bits & 0x7FFFFFFF;
    // 0x38800000 is the float 2^-14, the smallest normal binary16; anything smaller becomes a zero
    // with its sign.
    if (mag < 0x38800000) return sign;  // below 2^-14: no subnormals
    constexpr std::uint16_t kMaxFinite = 0x7BFF;
    if (mag >= 0x47800000) return sign | kMaxFinite;  // 2^16 and up, infinities and NaN
    // Rebiases the exponent from 127 to 15 (127 - 112) and keeps the top 10 mantissa bits; 1.0f
    // (0x3F800000) gives (127 - 112) << 10 = 0x3C00.
    std::uint32_t half = (((mag >> 23) - 112) << 10) | ((mag & 0x7FFFFF) >> 13);
    if (mag & 0x1000) ++half;  // round by the highest dropped bit; a carry raises the exponent
    // A round-up carry on values just below 2^16 would reach the infinity encoding 0x7C00, so it
    // is clamped back to 0x7BFF.
    if (half >= 0x7C00) half = kMaxFinite;
    return static_cast<std::uint16_t>(sign | half);
}

float motionHalfToFloat(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    // Exponent 0 decodes as a signed zero; 0x3C00 takes the other branch: exponent 15, mantissa 0,
    // giving 1.0.
    if (exponent == 0) return sign * 0.0f;
    return sign * std::ldexp(1.0f + static_cast<float>(h & 0x3FF) / 1024.0f, exponent - 15);
}

// Every slot starts zeroed, kRecordWords (49) words per record.
MotionTracker::MotionTracker() : ring(std::size_t{kRingSize} * kRecordWords, 0) {}

MotionTracker& MotionTracker::instance() {
    static MotionTracker tracker;
    return tracker;
}

std::uint32_t MotionTracker::publish(const MotionContext& ctx) {
    std::lock_guard<std::mutex> lock(producerMutex);
    // The mutex makes this load and the store below one step, so concurrent publishers get
    // distinct ids; seq starts at 1, so the first id is 1.
    const std::uint32_t id = seq.load(std::memory_order_relaxed);
    std::uint64_t words[kRecordWords];
    std::memcpy(words, &ctx, sizeof words);
    std::uint64_t* slot = ring.data() + std::size_t{id & kRingMask} * kRecordWords;
    for (std::size_t i = 0; i < kRecordWords; ++i)
        std::atomic_ref<std::uint64_t>(slot[i]).store(words[i], std::memory_order_relaxed);
    // The release store comes after all the word stores, so a reader whose acquire load sees id +
    // 1 also sees the record.
    seq.store(id + 1, std::memory_order_release);
    return id;
}

bool MotionTracker::readContext(std::uint32_t id, MotionContext& out) const {
    // Unsigned subtraction also makes an id ahead of seq give a huge difference and fail; a
    // difference of kReadWindow or more means the slot may already hold a newer record.
    if (seq.load(std::memory_order_acquire) - id >= kReadWindow) return false;
    std::uint64_t words[kRecordWords];
    std::uint64_t* slot = ring.data() + std::size_t{id & kRingMask} * kRecordWords;
    for (std::size_t i = 0; i < kRecordWords; ++i)
        words[i] = std::atomic_ref<std::uint64_t>(slot[i]).load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(&out, words, sizeof words);
    // Re-checks after the copy: if the producer advanced to within 1024 records of lapping this
    // slot while it was being copied, the copy is refused as possibly torn.
    return seq.load(std::memory_order_acquire) - id < kKeepWindow;
}

std::uint32_t MotionTracker::vertexMotion(const MotionContext& /*ctx*/, const Mat4& m, double x,
                                          double y, double z) {
    // Only vertices within x 1024..3072 and y 1536..2560 (screen units with the 2048 offset) get
    // motion; others return 0, the same word as zero motion.
    if (std::fabs(x - 2048.0) > 1024.0 || std::fabs(y - 2048.0) > 512.0) return 0;
    const double w = m[15] + m[11] * z + m[3] * x + m[7] * y;
    // The negated comparison also rejects a NaN w.
    if (!(std::fabs(w) > 1e-20)) return 0;
    const double px = m[12] + m[0] * x + m[4] * y + m[8] * z;
    const double py = m[13] + m[1] * x + m[5] * y + m[9] * z;
    const float mx = static_cast<float>(x - px / w);
    // Motion is current minus previous position; with m the identity, px = x, py = y and w = 1, so
    // both components are 0.
    const float my = static_cast<float>(y - py / w);
    if (!std::isfinite(mx) || !std::isfinite(my)) return 0;
    return std::uint32_t{floatToMotionHalf(mx)} | (std::uint32_t{floatToMotionHalf(my)} << 16);
}

namespace {

// Calls `onVertex(ref, packed, pos)` for every XYZ vertex of a packet in order.
// `onPackedQuad(desc, pos)` sees every PACKED quadword after the vertex hook.
template <typename OnVertex, typename OnPackedQuad>
struct VertexWalk {
    OnVertex onVertex;
    OnPackedQuad onPackedQuad;

    GifTagAction onTag(const GifTag&, std::uint64_t, std::uint64_t) {
        // Resets the previous-quadword state at each tag, so an ST quadword from the previous tag
        // is never paired with the new tag's first vertex.
        onPackedQuad(std::uint8_t{0xFF}, std::uint64_t{0});
        return GifTagAction::Walk;
    }
    void onPacked(std::uint8_t desc, std::uint64_t lo, std::uint64_t hi, std::uint64_t pos) {
        if (isVertexRegister(desc)) {
            onVertex(packedVertex(desc, lo, hi, pos), true);
        } else if (desc == kRegAd) {
            const std::uint8_t addr = static_cast<std::uint8_t>(hi & 0xFF);
            if (isVertexRegister(addr)) onVertex(registerVertex(addr, lo, pos), false);
        }
        // Called after the vertex hook, so during onVertex the tracked quadword is still the one
        // before the vertex.
        onPackedQuad(desc, pos);
    }
    void onReglist(std::uint8_t reg, std::uint64_t value, std::uint64_t pos) {
        if (isVertexRegister(reg)) onVertex(registerVertex(reg, value, pos), false);
    }
    void onImage(const std::uint8_t*, std::uint32_t) {}
};

template <typename OnVertex, typename OnPackedQuad>
void walkVertices(const std::uint8_t* packet, std::uint32_t size, OnVertex onVertex,
                  OnPackedQuad onPackedQuad) {
    VertexWalk<OnVertex, OnPackedQuad> walk{onVertex, onPackedQuad};
    walkGifPacket(packet, size, walk);
}

double applyRow(const Mat4& m, int row, double x, double y, double z) {
    return m[12 + row] + m[row] * x + m[4 + row] * y + m[8 + row] * z;
}

std::uint16_t roundToField(double v) {
    const double r = std::round(v);
    // Negative, zero and NaN results clamp to 0.
    if (!(r > 0.0)) return 0;
    if (r > 65535.0) return 65535;
    return static_cast<std::uint16_t>(r);
}

}  // namespace

void MotionTracker::packetMotion(const std::uint8_t* packet, std::uint32_t size,
                                 const MotionContext& ctx, std::vector<std::uint32_t>& words) {
    words.clear();
    if (!packet) return;
    // M2 * M1 takes a current screen position straight to the previous frame's screen position.
    const Mat4 m = mul(ctx.m2, ctx.m1);
    walkVertices(
        packet, size,
        [&](const GifVertexRef& v, bool) {
            // One word per vertex, including rejected ones, so word i belongs to the packet's i-th
            // vertex; x and y are divided by 16 from 12.4 fixed point.
            words.push_back(vertexMotion(ctx, m, v.x / 16.0, v.y / 16.0, static_cast<double>(v.z)));
        },
        [](std::uint8_t, std::uint64_t) {});
}

void MotionTracker::packetReproject(const std::uint8_t* packet, std::uint32_t size,
                                    const MotionContext& ctx, double fraction,
                                    std::vector<std::uint8_t>& out,
                                    const std::vector<std::uint8_t>& vertexFlags) {
    if (!packet) {
        out.clear();
        return;
    }
    // The walk runs over the copy, so every position the callbacks receive indexes into `out`.
    out.assign(packet, packet + size);
    std::uint8_t* data = out.data();
    const Mat4& m1 = ctx.m1;
    const Mat4& m2 = ctx.m2;
    const double l = fraction;
    std::size_t ordinal = 0;
    bool prevWasSt = false;  // the PACKED quadword before the current one was ST
    std::uint64_t prevPos = 0;
    walkVertices(
        data, size,
        [&](const GifVertexRef& v, bool packed) {
            // The ordinal advances for flagged and skipped vertices too, keeping vertexFlags
            // aligned with packet order; vertices past its end count as unflagged.
            const std::size_t index = ordinal++;
            if (index < vertexFlags.size() && vertexFlags[index] != 0) return;
            const double x = v.x / 16.0;
            const double y = v.y / 16.0;
            const double z = static_cast<double>(v.z);
            const double h = m1[15] + m1[11] * z + m1[3] * x + m1[7] * y;
            if (std::fabs(h) < 1e-20) return;
            const double m = 1.0 / h;
            // p is the M1 image of the vertex after the homogeneous divide by h.
            const double p0 = m * applyRow(m1, 0, x, y, z);
            const double p1 = m * applyRow(m1, 1, x, y, z);
            const double p2 = m * applyRow(m1, 2, x, y, z);
            // The current point is taken in homogeneous form (m·x, m·y, m·z, m) and combined with
            // l times its difference from M2·p; with fraction 0, u = m and sx = m·x / m · 16, the
            // unchanged 12.4 value.
            const double u = m + l * (m - applyRow(m2, 3, p0, p1, p2));
            // A weight that changes sign from m would put the point across w = 0, so the vertex is
            // left as it is.
            if (std::fabs(u) <= 1e-20 || std::signbit(m) != std::signbit(u)) return;
            const double sx = (m * x + l * (m * x - applyRow(m2, 0, p0, p1, p2))) / u * 16.0;
            const double sy = (m * y + l * (m * y - applyRow(m2, 1, p0, p1, p2))) / u * 16.0;
            // The depth only gates the write through its finiteness check; Z is not rewritten.
            const double depth = (m * z + l * (m * z - applyRow(m2, 2, p0, p1, p2))) / u;
            if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(depth)) return;
            storeU16(data + v.xPos, roundToField(sx));
            storeU16(data + v.yPos, roundToField(sy));
            if (packed && prevWasSt) {
                // Scaling S, T and Q by the same k keeps S/Q and T/Q, so the texture mapping
                // follows the moved vertex; the three floats sit at bytes 0, 4 and 8 of the ST
                // quadword.
                const double k = m / u;
                for (int i = 0; i < 3; ++i) {
                    std::uint8_t* p = data + prevPos + 4 * i;
                    const float f = std::bit_cast<float>(loadU32(p));
                    storeU32(p, std::bit_cast<std::uint32_t>(static_cast<float>(f * k)));
                }
            }
        },
        [&](std::uint8_t desc, std::uint64_t pos) {
            prevWasSt = desc == kRegSt;
            prevPos = pos;
        });
}

}  // namespace dravo::gs
