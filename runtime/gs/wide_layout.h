// Widescreen layout correction: watches the GIF packets of a frame, decides
// whether it is a 3D frame with a 2D overlay or a 2D frame, classifies every
// vertex, and (when `scale` is below 0.999) squeezes each overlay group
// towards the left edge, the right edge or the centre of the 640-pixel screen
// by rewriting the X coordinates and SCISSOR_1 X limits in the packet.
#pragma once

#include <cstdint>
#include <vector>

namespace dravo::gs {

// The drawing state a packet starts from (built by the GS for each packet).
struct PrimState {
    std::uint32_t prim = 0;
    std::uint8_t TME = 0;
    std::uint8_t ABE = 0;
    std::uint8_t CTXT = 0;
    std::uint32_t OFX[2] = {0, 0};
    std::uint32_t OFY[2] = {0, 0};
    std::uint32_t TBP0[2] = {0, 0};
};

enum WideClass : std::uint8_t { kClassNone = 0, kClassOverlay = 1, kClassFullScreenSprite = 2 };
enum WideAnchor : std::uint8_t { kAnchorCentre = 0, kAnchorLeft = 1, kAnchorRight = 2 };
enum WideMode : std::uint8_t { kModeUndecided = 0, kModePath1 = 1, kModeOther = 2 };

// The squeeze of screen x towards an anchor with scale s.
double wideSqueeze(std::uint8_t anchor, double s, double x);
// A 16-bit 12.4 X field squeezed: round half away from zero, clamped to 0..65535.
std::uint16_t wideSqueezeVertexX(std::uint8_t anchor, double s, std::uint16_t x, std::uint32_t ofx);
// A SCISSOR value with SCAX0 and SCAX1 squeezed (other bits kept).
std::uint64_t wideSqueezeScissor(std::uint8_t anchor, double s, std::uint64_t value);

class WideLayout {
public:
    static constexpr std::uint32_t kMaxUnitVertices = 2048;

    float scale = 1.0f;
    std::uint8_t clusterAnchors = 0;
    std::uint8_t mode = kModeUndecided;
    std::uint8_t overlayStarted = 0;
    std::uint8_t anchor = kAnchorCentre;
    std::uint8_t shown43 = 0;
    std::uint32_t holdCounter = 0;
    std::uint8_t frameBoundary = 0;
    std::uint8_t sideband = 0;
    std::uint8_t defaultClass = kClassNone;
    std::vector<std::uint8_t> vertexClasses;

    // Walks the packet (which resolvePacket may rewrite), collecting units.
    void parsePacket(std::uint32_t pathIndex, std::uint8_t* packet, std::uint32_t size,
                     PrimState& prim);
    // Closes the open unit: frame decision, classification, recording.
    void flushUnit(std::uint32_t pathIndex, const PrimState& prim);
    // Anchors the recorded units and rewrites the packet; clears the lists.
    void resolvePacket();

    // Empties the open unit and the per-packet lists.
    void clearPacketState();

private:
    struct VertexRecord {
        std::uint32_t xPos;  // byte position of the 16-bit X field
        std::uint8_t ctxt;
        float y;
    };
    struct VertexRef {
        std::uint32_t xPos;
        std::uint32_t ofx;
    };
    struct Unit {
        std::uint32_t firstVertex;
        std::uint32_t vertexCount;
        float xMin, xMax, yMin, yMax;
        std::uint8_t wide;
        std::uint32_t group;
    };
    struct ScissorRef {
        std::uint32_t pos;
        std::uint32_t nextUnit;
    };
    struct Group {
        float xMin, xMax, yMin, yMax;
        std::uint32_t mergedInto;  // itself while active
    };

    struct Walk;  // the packet visitor of parsePacket

    void addVertex(std::uint32_t xPos, std::uint16_t y, const PrimState& prim);
    // Frame decision and class of a closed unit; sets `record` for a unit that
    // resolvePacket must anchor and `wide` for a wide path-1 unit.
    std::uint8_t classify(std::uint32_t pathIndex, const PrimState& prim, float xRange,
                          float yRange, float xMin, float xMax, float yMin, float yMax,
                          bool& record, bool& wide);
    void rewriteScissors(std::size_t upToUnit, double s);
    std::uint32_t liveGroup(std::uint32_t g) const;
    void buildGroups();

    std::uint8_t* packet_ = nullptr;
    std::uint32_t packetSize_ = 0;
    std::vector<VertexRecord> open_;
    std::uint32_t openOverflow_ = 0;
    std::vector<Unit> units_;
    std::vector<VertexRef> vertexRefs_;
    std::vector<ScissorRef> scissorRefs_;
    std::vector<Group> groups_;
    std::size_t scissorsDone_ = 0;
};

}  // namespace dravo::gs
