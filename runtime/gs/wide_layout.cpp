/*
 * Squeezes a 2D overlay for widescreen by rewriting GIF packets in place. parsePacket walks a
 * packet with the Walk visitor, which tracks the PrimState. Walk closes the open unit at each tag,
 * at each PRIM, TEX0, XYOFFSET or SCISSOR_1 write, after each point and after each sprite's second
 * vertex. flushUnit measures the closed unit's screen box and classify sets the frame mode once.
 * Units to squeeze are recorded with the byte positions of their X fields. resolvePacket then
 * picks an anchor per unit (per merged group when clusterAnchors is set), rewrites the X fields
 * and queued scissors, and clears the per-packet lists.
 */
#include "runtime/gs/wide_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/gs/gs_gif_walker.h"

namespace dravo::gs {

namespace {

// At or above this scale nothing is recorded or queued, so the packet is left untouched.
constexpr double kNoRewriteScale = 0.999;
constexpr std::uint32_t kFrameAreaEnd = 6719;  // texture pages above this lie outside the frame buffers
// A unit counts as full-screen when it spans at least 600 by 200 screen pixels.
constexpr float kFullWidth = 600.0f;
constexpr float kFullHeight = 200.0f;
// The lowest holdCounter value set when a 2D-backed full-screen draw is seen.
constexpr std::uint32_t kHoldFrames = 10;

// RT_WIDE_DEBUG: '2' adds the first-draw line, anything above '0' prints verdicts.
char wideDebugLevel() {
    // The environment is read once, on the first call; only its first character counts.
    static const char level = [] {
        const char* v = std::getenv("RT_WIDE_DEBUG");
        return v ? v[0] : '\0';
    }();
    return level;
}

template <typename T>
T clampTo(double v, T hi) {
    // The negated test also sends NaN to 0, so NaN and negative values clamp to zero.
    if (!(v > 0.0)) return 0;
    if (v > static_cast<double>(hi)) return hi;
    return static_cast<T>(v);
}

// Splits the 640-pixel screen into thirds by box centre; for example, a box 500..600 has centre
// 550 and anchors right.
std::uint8_t anchorOfBox(float xMin, float xMax) {
    const double centre = (static_cast<double>(xMin) + xMax) / 2.0;
    if (centre < 213.33333) return kAnchorLeft;
    if (centre > 426.66666) return kAnchorRight;
    return kAnchorCentre;
}

}  // namespace

// Scales the distance from the anchor point by s: left keeps 0 fixed, right keeps 640, centre
// keeps 320; for example, s=0.75, right anchor, x=440 gives 640-0.75*200=490.
double wideSqueeze(std::uint8_t anchor, double s, double x) {
    switch (anchor) {
    case kAnchorRight: return 640.0 - s * (640.0 - x);
    case kAnchorLeft: return s * x;
    default: return (x - 320.0) * s + 320.0;
    }
}

std::uint16_t wideSqueezeVertexX(std::uint8_t anchor, double s, std::uint16_t x, std::uint32_t ofx) {
    // Converts the 12.4 field to screen pixels relative to ofx; for example, ofx=27648 and x=32768
    // give 320, which a centre squeeze keeps, so x comes back as 32768.
    const double screen = (static_cast<double>(x) - ofx) / 16.0;
    return clampTo<std::uint16_t>(std::round(wideSqueeze(anchor, s, screen) * 16.0 + ofx), 65535);
}

std::uint64_t wideSqueezeScissor(std::uint8_t anchor, double s, std::uint64_t value) {
    // SCAX0 is bits 0..10 and SCAX1 bits 16..26.
    const double x0 = static_cast<double>(value & 0x7FF);
    const double x1 = static_cast<double>((value >> 16) & 0x7FF);
    // The left limit is floored, and the right limit is squeezed as its pixel's far edge, then
    // ceiled minus one; for example, left anchor, s=0.5, x0=11, x1=20 gives floor(5.5)=5 and
    // ceil(10.5)-1=10.
    const std::uint64_t scax0 = clampTo<std::uint64_t>(std::floor(wideSqueeze(anchor, s, x0)), 2047);
    const std::uint64_t scax1 =
        clampTo<std::uint64_t>(std::ceil(wideSqueeze(anchor, s, x1 + 1.0)) - 1.0, 2047);
    // Only the two X fields are replaced; the Y limits and the other bits are kept.
    return (value & ~std::uint64_t{0x07FF07FF}) | scax0 | (scax1 << 16);
}

// Frame-level fields (mode, overlayStarted, shown43, holdCounter, anchor, scale) are left as they
// are.
void WideLayout::clearPacketState() {
    defaultClass = kClassNone;
    open_.clear();
    openOverflow_ = 0;
    vertexClasses.clear();
    units_.clear();
    vertexRefs_.clear();
    scissorRefs_.clear();
    groups_.clear();
    scissorsDone_ = 0;
}

void WideLayout::addVertex(std::uint32_t xPos, std::uint16_t y, const PrimState& prim) {
    // Past the cap, vertices are only counted, so flushUnit can still emit one class for every
    // vertex.
    if (open_.size() >= kMaxUnitVertices) {
        ++openOverflow_;
        return;
    }
    const std::uint8_t ctxt = prim.CTXT & 1;
    // Y is stored as screen pixels now, but X is kept only as a byte position and read back from
    // the packet at flush time.
    const float sy = static_cast<float>((static_cast<double>(y) - prim.OFY[ctxt]) / 16.0);
    open_.push_back({xPos, ctxt, sy});
}

// Visitor given to walkGifPacket; it updates the caller's PrimState as writes arrive and counts
// the open unit's vertices.
struct WideLayout::Walk {
    WideLayout& layout;
    std::uint32_t pathIndex;
    PrimState& prim;
    std::uint32_t unitVertices = 0;

    void boundary() {
        layout.flushUnit(pathIndex, prim);
        unitVertices = 0;
    }
    void setPrim(std::uint64_t v) {
        // PRIM bits: the type in bits 0..2, TME in bit 4, ABE in bit 6 and CTXT in bit 9.
        prim.prim = static_cast<std::uint32_t>(v & 7);
        prim.TME = static_cast<std::uint8_t>((v >> 4) & 1);
        prim.ABE = static_cast<std::uint8_t>((v >> 6) & 1);
        prim.CTXT = static_cast<std::uint8_t>((v >> 9) & 1);
    }
    void vertex(const GifVertexRef& v) {
        layout.addVertex(static_cast<std::uint32_t>(v.xPos), v.y, prim);
        ++unitVertices;
        // A point is a unit of its own, and so is every sprite.
        if (prim.prim == 0 || (prim.prim == 6 && unitVertices >= 2)) boundary();
    }
    void registerWrite(std::uint8_t addr, std::uint64_t value, std::uint64_t pos) {
        // Each state change closes the open unit first, so all vertices of a unit share one
        // PrimState.
        switch (addr) {
        case kRegPrim:
            boundary();
            setPrim(value);
            break;
        case kRegTex0_1:
        case kRegTex0_2:
            boundary();
            // Indexing by addr minus the TEX0_1 number requires the two register numbers to be
            // adjacent.
            prim.TBP0[addr - kRegTex0_1] = static_cast<std::uint32_t>(value & 0x3FFF);
            break;
        case kRegXyoffset1:
        case kRegXyoffset2:
            boundary();
            prim.OFX[addr - kRegXyoffset1] = static_cast<std::uint32_t>(value & 0xFFFF);
            // OFX comes from bits 0..15 and OFY from bits 32..47, both in 12.4 form.
            prim.OFY[addr - kRegXyoffset1] = static_cast<std::uint32_t>((value >> 32) & 0xFFFF);
            break;
        case kRegScissor1: {
            boundary();
            const std::uint64_t scax0 = value & 0x7FF;
            const std::uint64_t scax1 = (value >> 16) & 0x7FF;
            // A scissor is queued only while path-1 overlay squeezing is active, and only if it is
            // not already full width (SCAX0 0 with SCAX1 at least 639). nextUnit is the number of
            // units recorded so far.
            if (layout.overlayStarted && layout.mode == kModePath1 &&
                layout.scale < kNoRewriteScale && (scax0 != 0 || scax1 <= 638))
                layout.scissorRefs_.push_back(
                    {static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(layout.units_.size())});
            break;
        }
        default:
            if (isVertexRegister(addr)) vertex(registerVertex(addr, value, pos));
            break;
        }
    }

    GifTagAction onTag(const GifTag& tag, std::uint64_t, std::uint64_t) {
        // A tag with PRE set also loads its PRIM field.
        boundary();
        if (tag.pre) setPrim(tag.prim);
        return GifTagAction::Walk;
    }
    void onPacked(std::uint8_t desc, std::uint64_t lo, std::uint64_t hi, std::uint64_t pos) {
        // A+D data carries the register number in the low byte of the high qword and the value in
        // the low qword.
        if (desc == kRegAd) {
            registerWrite(static_cast<std::uint8_t>(hi & 0xFF), lo, pos);
        } else if (isVertexRegister(desc)) {
            vertex(packedVertex(desc, lo, hi, pos));
        } else if (desc == kRegPrim || desc == kRegTex0_1 || desc == kRegTex0_2) {
            registerWrite(desc, lo, pos);
        }
    }
    void onReglist(std::uint8_t reg, std::uint64_t value, std::uint64_t pos) {
        // Only PRIM, TEX0 and vertex registers are forwarded from REGLIST data.
        if (reg == kRegPrim || reg == kRegTex0_1 || reg == kRegTex0_2 || isVertexRegister(reg))
            registerWrite(reg, value, pos);
    }
    // Image data carries no vertices.
    void onImage(const std::uint8_t*, std::uint32_t) {}
};

void WideLayout::parsePacket(std::uint32_t pathIndex, std::uint8_t* packet, std::uint32_t size,
                             PrimState& prim) {
    packet_ = packet;
    // A null packet zeroes the stored size, so the bounds checks skip every read and write.
    packetSize_ = packet ? size : 0;
    if (!packet) return;
    Walk walk{*this, pathIndex, prim};
    // The last open unit stays open after the walk; a later boundary or flushUnit call closes it.
    walkGifPacket(packet, size, walk);
}

std::uint8_t WideLayout::classify(std::uint32_t pathIndex, const PrimState& prim, float xRange,
                                  float yRange, float xMin, float xMax, float yMin, float yMax,
                                  bool& record, bool& wide) {
    const char debug = wideDebugLevel();
    // The mode is decided by the first unit classified while it is undecided; a draw on path index
    // 0 selects path-1 mode outright.
    if (mode == kModeUndecided) {
        mode = pathIndex == 0 ? kModePath1 : kModeOther;
        if (debug == '2')
            std::fprintf(stderr,
                         "[wide] first draw: path %u prim %u tme %d abe %d ctxt %d tbp %#x box "
                         "%.0f..%.0f x %.0f..%.0f\n",
                         pathIndex, prim.prim, prim.TME, prim.ABE, prim.CTXT,
                         prim.TBP0[prim.CTXT & 1], xMin, xMax, yMin, yMax);
        if (mode == kModePath1) {
            holdCounter = 0;
            if (shown43 && debug > '0') std::fprintf(stderr, "[wide] %s\n", "driving: shown wide");
            shown43 = 0;
        } else {
            // On other paths, a unit smaller than 600x200 is an overlay and leaves the mode
            // undecided, so the next unit tries again.
            if (!(xRange >= kFullWidth && yRange >= kFullHeight)) return kClassOverlay;
            // A textured draw whose TBP0 lies above kFrameAreaEnd reads a texture outside the
            // frame buffers.
            const bool bigTexture = prim.TME && prim.TBP0[prim.CTXT & 1] > kFrameAreaEnd;
            // A blended draw is 2D-backed only with such a texture; an unblended one is also
            // 2D-backed when untextured while holdCounter is nonzero.
            const bool backed2d =
                prim.ABE ? bigTexture : (bigTexture || (!prim.TME && holdCounter != 0));
            // An untextured blended full-screen draw switches to path-1 mode, unless a 4:3 verdict
            // is already shown.
            if (prim.ABE && !prim.TME) mode = shown43 ? kModeOther : kModePath1;
            if (backed2d) {
                holdCounter = std::max(holdCounter, kHoldFrames);
                if (!shown43 && debug > '0')
                    std::fprintf(stderr, "[wide] %s\n", "2D-backed: shown 4:3");
                shown43 = 1;
            }
        }
    }
    // Outside path-1 mode every unit is an overlay, and none is recorded.
    if (mode != kModePath1) return kClassOverlay;
    if (!overlayStarted) {
        // Units before the first textured, CTXT 0 draw off path index 0 get class none.
        if (pathIndex == 0 || !prim.TME || prim.CTXT != 0) return kClassNone;
        overlayStarted = 1;
        frameBoundary = 1;
    }
    // A full-width sprite is classed separately and never recorded for squeezing.
    if (xRange >= kFullWidth && prim.prim == 6) return kClassFullScreenSprite;
    if (scale < kNoRewriteScale) {
        record = true;
        // A wide unit is a path-1 unit over 320 pixels wide; resolvePacket keeps the previous
        // anchor for it, and buildGroups skips it.
        wide = pathIndex == 0 && xRange > 320.0f;
    }
    return kClassOverlay;
}

void WideLayout::flushUnit(std::uint32_t pathIndex, const PrimState& prim) {
    // A unit whose vertices were all dropped by the cap still gets classified.
    if (open_.empty() && openOverflow_ == 0) return;
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    for (std::size_t i = 0; i < open_.size(); ++i) {
        const VertexRecord& r = open_[i];
        // X is read from the packet through a bounds check; an out-of-range position reads as 0.
        const std::uint16_t xField = packet_ && r.xPos + 2 <= packetSize_ ? loadU16(packet_ + r.xPos) : 0;
        const float x = static_cast<float>((static_cast<double>(xField) - prim.OFX[r.ctxt]) / 16.0);
        if (i == 0) {
            xMin = xMax = x;
            yMin = yMax = r.y;
        } else {
            xMin = std::min(xMin, x);
            xMax = std::max(xMax, x);
            yMin = std::min(yMin, r.y);
            yMax = std::max(yMax, r.y);
        }
    }
    bool record = false;
    bool wide = false;
    const std::uint8_t cls =
        classify(pathIndex, prim, xMax - xMin, yMax - yMin, xMin, xMax, yMin, yMax, record, wide);
    if (record) {
        // firstVertex indexes vertexRefs_, which is then filled with each stored vertex's position
        // and the OFX in force; vertices over the cap are not recorded.
        units_.push_back({static_cast<std::uint32_t>(vertexRefs_.size()),
                          static_cast<std::uint32_t>(open_.size()), xMin, xMax, yMin, yMax,
                          static_cast<std::uint8_t>(wide), 0});
        for (const VertexRecord& r : open_) vertexRefs_.push_back({r.xPos, prim.OFX[r.ctxt]});
    }
    // With sideband set, one class byte is appended for each vertex of the unit, including capped
    // ones, in packet order.
    if (sideband) vertexClasses.insert(vertexClasses.end(), open_.size() + openOverflow_, cls);
    open_.clear();
    openOverflow_ = 0;
}

std::uint32_t WideLayout::liveGroup(std::uint32_t g) const {
    while (groups_[g].mergedInto != g) g = groups_[g].mergedInto;
    return g;
}

// Each non-wide unit's box absorbs every live group it overlaps or comes within one pixel of,
// repeating until no merge happens. For example, x ranges 0..10 and 11..20 on shared rows merge
// into 0..20, while 0..10 and 12..20 stay apart.
void WideLayout::buildGroups() {
    groups_.clear();
    for (Unit& unit : units_) {
        if (unit.wide) continue;
        // The new group's mergedInto is its own index, so it starts live.
        Group box{unit.xMin, unit.xMax, unit.yMin, unit.yMax, static_cast<std::uint32_t>(groups_.size())};
        bool merged = true;
        while (merged) {
            merged = false;
            for (std::uint32_t g = 0; g < groups_.size(); ++g) {
                Group& other = groups_[g];
                if (other.mergedInto != g) continue;
                const bool apart = box.xMin > other.xMax + 1 || other.xMin > box.xMax + 1 ||
                                   box.yMin > other.yMax + 1 || other.yMin > box.yMax + 1;
                if (apart) continue;
                box.xMin = std::min(box.xMin, other.xMin);
                box.xMax = std::max(box.xMax, other.xMax);
                box.yMin = std::min(box.yMin, other.yMin);
                box.yMax = std::max(box.yMax, other.yMax);
                // The absorbed group stays in the vector as a link to the new group.
                other.mergedInto = box.mergedInto;
                merged = true;
            }
        }
        // Later merges can forward this group; liveGroup resolves the chain.
        unit.group = box.mergedInto;
        groups_.push_back(box);
    }
}

void WideLayout::rewriteScissors(std::size_t upToUnit, double s) {
    // scissorsDone_ persists across calls, so each queued scissor is rewritten once, in queue
    // order.
    for (; scissorsDone_ < scissorRefs_.size(); ++scissorsDone_) {
        const ScissorRef& ref = scissorRefs_[scissorsDone_];
        // A scissor with nextUnit n is rewritten at step n, before unit n picks its anchor, so it
        // uses the anchor left by the previous unit.
        if (ref.nextUnit > upToUnit) break;
        if (!packet_ || ref.pos + 8 > packetSize_) continue;
        storeU64(packet_ + ref.pos, wideSqueezeScissor(anchor, s, loadU64(packet_ + ref.pos)));
    }
}

void WideLayout::resolvePacket() {
    const double s = scale;
    if (clusterAnchors) buildGroups();
    for (std::size_t i = 0; i < units_.size(); ++i) {
        rewriteScissors(i, s);
        const Unit& unit = units_[i];
        // A wide unit reuses the anchor left by the previous unit, or by an earlier packet, since
        // anchor is a member.
        if (!unit.wide) {
            if (clusterAnchors) {
                const Group& g = groups_[liveGroup(unit.group)];
                anchor = anchorOfBox(g.xMin, g.xMax);
            } else {
                anchor = kAnchorCentre;
            }
        }
        for (std::uint32_t v = 0; v < unit.vertexCount; ++v) {
            const VertexRef& ref = vertexRefs_[unit.firstVertex + v];
            if (!packet_ || ref.xPos + 2 > packetSize_) continue;
            storeU16(packet_ + ref.xPos,
                     wideSqueezeVertexX(anchor, s, loadU16(packet_ + ref.xPos), ref.ofx));
        }
    }
    // Rewrites the scissors queued after the last recorded unit.
    rewriteScissors(SIZE_MAX, s);
    units_.clear();
    vertexRefs_.clear();
    scissorRefs_.clear();
    groups_.clear();
    scissorsDone_ = 0;
}

}  // namespace dravo::gs
