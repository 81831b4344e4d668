// The vertex kick: completing primitives from the vertex queue and handing
// them to the raster backend as draw batches; path-1 triangle runs; the
// whole-image upload; the motion histogram.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime/gs/gs_frontend.h"

using dravo::gs::MotionTracker;

namespace {

// Vertices a primitive needs, by type; type 7 never draws.
constexpr int kVerticesNeeded[8] = {1, 2, 2, 3, 3, 3, 2, 0};
// Type codes compared against the low three bits of the active PRIM value, the same bits that
// index kVerticesNeeded.
constexpr std::uint8_t kPrimTriangle = 3;
constexpr std::uint8_t kPrimTriangleStrip = 4;
constexpr std::uint8_t kPrimTriangleFan = 5;
constexpr std::uint8_t kPrimLineStrip = 2;
constexpr std::uint8_t kPrimSprite = 6;
constexpr std::uint8_t kPrimNever = 7;

// The queue count after one more vertex. Every type but 7 empties the queue
// before it holds 6; type 7 never does, and there the count only picks the
// next slot (mod 6) and tells a filled queue from an empty one, so it wraps
// from 6 to 1.
std::int32_t queuedAfterKick(std::int32_t queued) { return queued % 6 + 1; }

// The vertex count since the last PRIM write, which nothing reads; it stops
// at the largest int32.
std::int32_t addVertices(std::int32_t count, std::uint32_t added) {
    // Widening to 64 bits before adding keeps the sum from overflowing, so a count one below the
    // int32 maximum plus 5 gives the maximum.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{count} + added, std::numeric_limits<std::int32_t>::max()));
}

// RT_MOTION_DEBUG is read once on first call and the function-local static keeps the answer, so
// changing the variable later has no effect; only a value whose first character is '1' turns it
// on.
bool motionDebugOn() {
    static const bool on = [] {
        const char* v = std::getenv("RT_MOTION_DEBUG");
        return v && v[0] == '1';
    }();
    return on;
}

}  // namespace

// Class of the ordinal-th vertex of the packet from the wide-layout table; ordinals past the
// table's end, or any ordinal when the table is empty, get wide.defaultClass.
std::uint8_t GS::vertexClass(std::uint32_t ordinal) const {
    return ordinal < wide.vertexClasses.size() ? wide.vertexClasses[ordinal] : wide.defaultClass;
}

// Builds a full batch: up to three queued vertices plus a snapshot of the selected context, the
// active primitive fields and the global draw registers.
GSPrimitiveBatch GS::buildDrawBatch(int count) const {
    GSPrimitiveBatch b{};
    // Slots past count keep q = 1, not a zeroed q.
    for (GSVertex& v : b.v) v.q = 1.0f;
    // Clamping keeps the copy inside the three batch slots; a point asks for 1, a line or sprite
    // for 2.
    const int n = std::clamp(count, 0, 3);
    b.count = static_cast<std::uint8_t>(n);
    for (int i = 0; i < n; ++i) b.v[i] = regs.queue[static_cast<std::size_t>(i)];
    GSDrawState& s = b.state;
    static_cast<GSContext&>(s) = selectedContext();
    static_cast<GSPrimFields&>(s) = regs.activePrim;
    s.TA0 = regs.TA0;
    s.AEM = regs.AEM;
    s.TA1 = regs.TA1;
    s.texClut = regs.texClut;
    s.PABE = regs.PABE;
    s.SCANMSK = regs.SCANMSK;
    s.DIMX = regs.DIMX;
    s.DTHE = regs.DTHE;
    s.COLCLAMP = regs.COLCLAMP;
    s.FCR = regs.FCR;
    s.FCG = regs.FCG;
    s.FCB = regs.FCB;
    // TW and TH hold log2 sizes, capped at 10 so the shift stays at most 1024: TW 8 gives 256, TW
    // 12 also gives 1024.
    s.texWidth = static_cast<std::uint16_t>(1u << std::min<unsigned>(s.tex0.TW, 10));
    s.texHeight = static_cast<std::uint16_t>(1u << std::min<unsigned>(s.tex0.TH, 10));
    const std::uint64_t tex1 = s.TEX1;
    // Bilinear is 1 when TEX1 bit 5 is set, when bits 6-8 hold exactly 1, or when bit 8 is set.
    s.bilinear = ((tex1 >> 5) & 1) || ((tex1 >> 6) & 7) == 1 || ((tex1 >> 8) & 1) ? 1 : 0;
    return b;
}

// A draw into the remembered source's frame buffer first clears it; then a sprite with TME, ABE,
// FST and CTXT set, reading a texture from a different buffer and covering at least the whole
// 640x448 area from the origin, becomes the new preferred display source.
void GS::updatePreferredDisplaySourceForDraw(const GSPrimitiveBatch& b) {
    const GSDrawState& s = b.state;
    if (preferred.valid && s.FBP == preferred.FBP) preferred.valid = 0;
    if (s.prim != kPrimSprite || b.count <= 1 || !s.TME || !s.ABE || !s.FST || !s.CTXT) return;
    if (s.tex0.TBP0 == s.FBP) return;
    // The ALPHA low byte must be 0x64 and its bits 32-39 must hold 128 or 96.
    const std::uint64_t fix = (s.ALPHA >> 32) & 0xFF;
    if ((s.ALPHA & 0xFF) != 0x64 || (fix != 128 && fix != 96)) return;
    // Vertex coordinates are truncated to int and the window offset is shifted right by four bits
    // before it is subtracted.
    const int x0 = static_cast<int>(b.v[0].x) - (s.OFX >> 4);
    const int y0 = static_cast<int>(b.v[0].y) - (s.OFY >> 4);
    const int x1 = static_cast<int>(b.v[1].x) - (s.OFX >> 4);
    const int y1 = static_cast<int>(b.v[1].y) - (s.OFY >> 4);
    const int minX = std::min(x0, x1);
    const int minY = std::min(y0, y1);
    // Extents are at least 1, so a zero-width sprite still counts one pixel.
    const int extentX = std::max(std::abs(x1 - x0), 1);
    const int extentY = std::max(std::abs(y1 - y0), 1);
    // Corners (0,0) and (640,448) give sums 640 > 639 and 448 > 447 and qualify; a sprite whose
    // minimum corner is (1,0) fails at once.
    if (minX > 0 || minY > 0 || minX + extentX <= 639 || minY + extentY <= 447) return;
    preferred.TBP0 = s.tex0.TBP0;
    preferred.TBW = s.tex0.TBW;
    preferred.PSM = s.tex0.PSM;
    preferred.reserved = 0.0f;
    preferred.FBP = s.FBP;
    preferred.valid = 1;
}

// Counts the staged vertex, gives it motion, and once the active type has enough queued vertices
// submits them as one batch, then shifts the queue for strips and fans. With draw false the queue
// still advances but diagnostics, marks and submission are skipped.
void GS::vertexKick(bool draw) {
    regs.queuedVertices = queuedAfterKick(regs.queuedVertices);
    regs.verticesSincePrim = addVertices(regs.verticesSincePrim, 1);
    // The class is read before the ordinal advances, so the first vertex of a packet uses entry 0.
    const std::uint8_t cls = vertexClass(regs.packetVertexOrdinal);
    regs.packetVertexOrdinal += 1;
    // The new vertex is in slot queued-1: after the first kick queued is 1 and slot 0 is used;
    // under type 7 the count wraps from 6 to 1, so the slot wraps to 0.
    GSVertex& vtx = regs.queue[static_cast<std::size_t>((regs.queuedVertices - 1) % 6)];
    vtx.motion = motion.motionEnabled
                     ? MotionTracker::vertexMotion(motion.context, motion.matrix, vtx.x, vtx.y, vtx.z)
                     : 0;
    const GSContext& ctx = selectedContext();
    if (draw) {
        feedDrawDiagnostics(vtx);
        if (regs.currentPathIndex == 0)
            frame.lastPath1Draw = {ctx.ZBP, ctx.ZPSM, ctx.ZMSK, ctx.FBP, 1};
    }
    const std::uint8_t type = regs.activePrim.prim & 7;
    // Type 7 never completes a primitive, so nothing is submitted and the queue is never shifted.
    if (type == kPrimNever) return;
    const int needed = kVerticesNeeded[type];
    if (regs.queuedVertices < needed) return;

    if (draw) {
        // FBP masked to 9 bits indexes the marks; the mark is 2 when wide.shown43 is set,
        // otherwise 1.
        frame.fbpDrawMarks[ctx.FBP & 0x1FF] = wide.shown43 ? 2 : 1;
        if (backend && wantsPrimitives) {
            // The suppression state is recorded only when the target frame buffer changes from the
            // previous draw.
            if (ctx.FBP != frame.lastDrawFbp) {
                frame.lastDrawFbp = ctx.FBP;
                frame.suppressionByFbp[ctx.FBP] = suppress;
            }
            // Suppress bit 0 blocks submission only; the queue shift below still runs.
            if (!(suppress & 1)) {
                // The state is rebuilt only when the draw-state generation moved since the last
                // build, or before any build (serial 0); each rebuild takes a new serial.
                if (regs.drawStateGeneration != batch.builtGeneration || batch.batchSerial == 0) {
                    batch.batch = buildDrawBatch(needed);
                    batch.builtGeneration = regs.drawStateGeneration;
                    batch.batchSerialCounter += 1;
                    batch.batchSerial = batch.batchSerialCounter;
                }
                // Count and vertices are always rewritten because a reused batch still holds the
                // previous primitive's vertices.
                batch.batch.count = static_cast<std::uint8_t>(needed);
                batch.batchVertexClass = cls;
                for (int i = 0; i < needed; ++i) batch.batch.v[i] = regs.queue[static_cast<std::size_t>(i)];
                updatePreferredDisplaySourceForDraw(batch.batch);
                backend->Submit(batch.batch);
                recordDrawEvent(batch.batch);
            }
        }
    }

    // A fan keeps its first vertex in slot 0 and moves the newest to slot 1; a strip keeps its
    // last two; a line strip keeps its last; points, lines, triangles and sprites start over.
    switch (type) {
    case kPrimTriangleFan:
        regs.queue[1] = regs.queue[2];
        regs.queuedVertices = 2;
        break;
    case kPrimTriangleStrip:
        regs.queue[0] = regs.queue[1];
        regs.queue[1] = regs.queue[2];
        regs.queuedVertices = 2;
        break;
    case kPrimLineStrip:
        regs.queue[0] = regs.queue[1];
        regs.queuedVertices = 1;
        break;
    default:
        regs.queuedVertices = 0;
        break;
    }
}

// Submits a whole PACKED triangle or strip run in one backend call. It returns false with no state
// changed unless: type 3 or 4, at least 3 loops, empty queue, suppress bit 0 clear, debug off, no
// class table, no batch log or survey, exactly one XYZ2 or XYZF2 descriptor with only RGBAQ, ST,
// UV, FOG or NOP besides, and no vertex with ADC set.
bool GS::fastPath1Run(const std::uint8_t* descriptors, std::uint32_t nreg, std::uint32_t nloop,
                      const std::uint8_t* payload) {
    using dravo::gs::loadU64;
    const std::uint8_t type = regs.activePrim.prim;
    if (type != kPrimTriangle && type != kPrimTriangleStrip) return false;
    if (nloop < 3 || regs.queuedVertices != 0 || (suppress & 1) || !debug.off) return false;
    if (nreg == 0 || nreg > 16 || !wide.vertexClasses.empty()) return false;
    if (gsBatchLog() || gsStateSurvey()) return false;
    // xyzIndex equal to nreg means none found yet; a second XYZ descriptor rejects the run, since
    // each loop must yield exactly one vertex.
    std::uint32_t xyzIndex = nreg;
    for (std::uint32_t r = 0; r < nreg; ++r) {
        const std::uint8_t d = descriptors[r];
        if (d == dravo::gs::kRegXyzf2 || d == dravo::gs::kRegXyz2) {
            if (xyzIndex != nreg) return false;
            xyzIndex = r;
        } else if (d != dravo::gs::kRegRgbaq && d != dravo::gs::kRegSt && d != dravo::gs::kRegUv &&
                   d != dravo::gs::kRegFog && d != dravo::gs::kRegNop) {
            return false;
        }
    }
    if (xyzIndex == nreg) return false;
    // Every vertex is checked before any register is written, so a rejected run leaves the
    // registers untouched.
    for (std::uint32_t j = 0; j < nloop; ++j) {
        const std::uint64_t hi = loadU64(payload + (std::size_t{j} * nreg + xyzIndex) * 16 + 8);
        if ((hi >> 47) & 1) return false;  // ADC
    }

    batch.runVertices.resize(nloop);
    for (std::uint32_t j = 0; j < nloop; ++j) {
        for (std::uint32_t r = 0; r < nreg; ++r) {
            const std::uint8_t* q = payload + (std::size_t{j} * nreg + r) * 16;
            const std::uint64_t lo = loadU64(q);
            const std::uint64_t hi = loadU64(q + 8);
            const std::uint8_t d = descriptors[r];
            if (r != xyzIndex) {
                // Other descriptors are written in loop order, so each vertex takes the attributes
                // written before it, including those after the XYZ in the previous loop.
                if (d != dravo::gs::kRegNop) writeRegisterPacked(d, lo, hi);
                continue;
            }
            // XYZF2 takes a 24-bit Z from high bits 4-27 and fog from bits 36-43; XYZ2 takes the
            // high word's low 32 bits as Z and keeps the current fog.
            const bool fogForm = d == dravo::gs::kRegXyzf2;
            const std::uint32_t rawZ = fogForm ? static_cast<std::uint32_t>((hi >> 4) & 0xFFFFFF)
                                               : static_cast<std::uint32_t>(hi);
            GSVertex& v = batch.runVertices[j];
            // X and Y are 12.4 fixed point divided by 16: 0x2A48 gives 676.5. Z passes through
            // float, so values above 2^24 lose low bits.
            v = makeVertex(regs.attr, static_cast<float>(lo & 0xFFFF) / 16.0f,
                           static_cast<float>((lo >> 32) & 0xFFFF) / 16.0f,
                           static_cast<double>(static_cast<float>(rawZ)),
                           fogForm ? static_cast<std::uint8_t>((hi >> 36) & 0xFF) : regs.attr.fog);
            v.motion = motion.motionEnabled
                           ? MotionTracker::vertexMotion(motion.context, motion.matrix, v.x, v.y, v.z)
                           : 0;
        }
    }

    const GSContext& ctx = selectedContext();
    // The same bookkeeping vertexKick does for a drawing vertex that completes a primitive.
    frame.lastPath1Draw = {ctx.ZBP, ctx.ZPSM, ctx.ZMSK, ctx.FBP, 1};
    frame.fbpDrawMarks[ctx.FBP & 0x1FF] = wide.shown43 ? 2 : 1;
    if (ctx.FBP != frame.lastDrawFbp) {
        frame.lastDrawFbp = ctx.FBP;
        frame.suppressionByFbp[ctx.FBP] = suppress;
    }
    regs.verticesSincePrim = addVertices(regs.verticesSincePrim, nloop);
    regs.packetVertexOrdinal += nloop;

    // Same cached-state rule as vertexKick; the first three run vertices fill the batch, so the
    // display-source check sees a real triangle.
    if (regs.drawStateGeneration != batch.builtGeneration || batch.batchSerial == 0) {
        batch.batch = buildDrawBatch(3);
        batch.builtGeneration = regs.drawStateGeneration;
        batch.batchSerialCounter += 1;
        batch.batchSerial = batch.batchSerialCounter;
    }
    batch.batchVertexClass = wide.defaultClass;
    batch.batch.count = 3;
    for (int i = 0; i < 3; ++i) batch.batch.v[i] = batch.runVertices[static_cast<std::size_t>(i)];
    updatePreferredDisplaySourceForDraw(batch.batch);
    const bool strip = type == kPrimTriangleStrip;
    backend->SubmitRun(batch.batch, batch.runVertices.data(), nloop, strip);

    // Leaves the queue as single kicks would: a strip keeps its last two vertices; a list keeps
    // the nloop mod 3 vertices of an unfinished triangle, so nloop 7 leaves one vertex in slot 0.
    if (strip) {
        regs.queue[0] = batch.runVertices[nloop - 2];
        regs.queue[1] = batch.runVertices[nloop - 1];
        regs.queuedVertices = 2;
    } else {
        const std::uint32_t keep = nloop % 3;
        for (std::uint32_t i = 0; i < keep; ++i) regs.queue[i] = batch.runVertices[nloop - keep + i];
        regs.queuedVertices = static_cast<std::int32_t>(keep);
    }
    return true;
}

void GS::uploadImageNativeUnlocked(std::uint64_t bitbltbuf, std::uint64_t trxpos,
                                   std::uint64_t trxreg, std::uint64_t trxdir,
                                   const std::uint8_t* data, std::uint32_t size) {
    // Null data, zero size or no backend returns before any register is written.
    if (!data || size == 0 || !backend) return;
    writeImageRegisters(bitbltbuf, trxpos, trxreg, trxdir);
    uploadImageData(data, size);
}

void GS::writeImageRegisters(std::uint64_t bitbltbuf, std::uint64_t trxpos, std::uint64_t trxreg,
                             std::uint64_t trxdir) {
    // The four transfer registers are written in this order, TRXDIR last.
    writeRegisterUnlocked(dravo::gs::kRegBitbltbuf, bitbltbuf);
    writeRegisterUnlocked(dravo::gs::kRegTrxpos, trxpos);
    writeRegisterUnlocked(dravo::gs::kRegTrxreg, trxreg);
    writeRegisterUnlocked(dravo::gs::kRegTrxdir, trxdir);
}

void GS::uploadImageData(const std::uint8_t* data, std::uint32_t size) {
    const std::uint64_t bits = std::uint64_t{size} * 8;
    // The bit budget saturates at zero instead of wrapping: 1024 bits left minus a 256-byte
    // (2048-bit) upload gives 0.
    regs.transferBitsLeft = regs.transferBitsLeft > bits ? regs.transferBitsLeft - bits : 0;
    backend->UploadImage(data, size);
    fastUploads += 1;
}

// Each motion word holds two 16-bit halves, x low and y high; the vector length picks the first
// bound it is below (0.25, 1, 4, 16, 64 for buckets 0-4), and anything else, including NaN, lands
// in bucket 5.
void GS::accumulateMotionStats() {
    if (!motionDebugOn()) return;
    GSMotionHistogram& h = motion.histogram;
    static constexpr float kBounds[5] = {0.25f, 1.0f, 4.0f, 16.0f, 64.0f};
    for (std::uint32_t w : motion.words) {
        const float x = dravo::gs::motionHalfToFloat(static_cast<std::uint16_t>(w));
        const float y = dravo::gs::motionHalfToFloat(static_cast<std::uint16_t>(w >> 16));
        const float len = std::sqrt(x * x + y * y);
        std::size_t bucket = 5;
        for (std::size_t i = 0; i < 5; ++i) {
            if (len < kBounds[i]) {
                bucket = i;
                break;
            }
        }
        h.buckets[bucket] += 1;
        h.total += 1;
    }
}
