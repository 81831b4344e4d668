// Drawing of primitive batches into local memory: points, lines, triangles
// and sprites, texture sampling and the per-pixel pipeline.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "runtime/gs/gs_cpu_backend.h"
#include "runtime/gs/gs_float_convert.h"

namespace {

// Returned by expandTexel for texture or CLUT modes it cannot expand. It then flows through
// combineTexture like any other texel.
constexpr std::uint32_t kUnsupportedTexel = 0xFFFF00FFu;

// Register fields read by their published bit positions.
struct TestFields {
    std::uint32_t ate, atst, aref, afail, date, datm, ztst;
};
// TEST fields: ATE bit 0, ATST 1..3, AREF 4..11, AFAIL 12..13, DATE 14, DATM 15, ZTST 17..18.
TestFields decodeTest(std::uint64_t test) {
    return {static_cast<std::uint32_t>(test & 1),         static_cast<std::uint32_t>((test >> 1) & 7),
            static_cast<std::uint32_t>((test >> 4) & 0xFF), static_cast<std::uint32_t>((test >> 12) & 3),
            static_cast<std::uint32_t>((test >> 14) & 1),   static_cast<std::uint32_t>((test >> 15) & 1),
            static_cast<std::uint32_t>((test >> 17) & 3)};
}

struct ClampFields {
    std::uint32_t wms, wmt, minu, maxu, minv, maxv;
};
// CLAMP fields: WMS 0..1, WMT 2..3, MINU 4..13, MAXU 14..23, MINV 24..33, MAXV 34..43.
ClampFields decodeClamp(std::uint64_t clamp) {
    return {static_cast<std::uint32_t>(clamp & 3),           static_cast<std::uint32_t>((clamp >> 2) & 3),
            static_cast<std::uint32_t>((clamp >> 4) & 0x3FF),  static_cast<std::uint32_t>((clamp >> 14) & 0x3FF),
            static_cast<std::uint32_t>((clamp >> 24) & 0x3FF), static_cast<std::uint32_t>((clamp >> 34) & 0x3FF)};
}

// Signed ints let intermediate results go past 0..255 before clamping. packColour does no masking,
// though, so a channel over 255 would spill into the next byte.
struct Colour {
    int r, g, b, a;
};

std::uint32_t packColour(const Colour& c) {
    return static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.b) << 16 | static_cast<std::uint32_t>(c.a) << 24;
}
Colour unpackColour(std::uint32_t c) {
    return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF),
            static_cast<int>(c >> 24)};
}

// CT16, CT16S, Z16 and Z16S.
bool isSixteenBit(std::uint32_t psm) { return psm == 0x02 || psm == 0x0A || psm == 0x32 || psm == 0x3A; }

// Each 5-bit channel is only shifted left by 3, so 31 becomes 248, not 255 as in
// CopyFrameToHostRgba. The alpha bit is dropped.
std::uint32_t expand16Rgb(std::uint32_t c) {
    return ((c & 0x1F) << 3) | (((c >> 5) & 0x1F) << 3) << 8 | (((c >> 10) & 0x1F) << 3) << 16;
}

// Texel colour of a 16-bit value with TEXA's alpha rules.
std::uint32_t expandTexa16(const GSDrawState& s, std::uint32_t c) {
    const std::uint32_t rgb = expand16Rgb(c);
    std::uint32_t alpha;
    if (c & 0x8000) alpha = s.TA1;
    else if (s.AEM == 1 && rgb == 0) alpha = 0;
    else alpha = s.TA0;
    return rgb | alpha << 24;
}

// A 24-bit texel has no alpha bit, so only TA0 and the AEM zero-colour rule apply.
std::uint32_t expandTexa24(const GSDrawState& s, std::uint32_t rgb) {
    rgb &= 0xFFFFFF;
    const std::uint32_t alpha = (s.AEM == 1 && rgb == 0) ? 0 : s.TA0;
    return rgb | alpha << 24;
}

// Colour of a raw texel by the texture's pixel storage mode.
std::uint32_t expandTexel(const GSDrawState& s, const std::uint16_t (&clut)[512], std::uint32_t raw) {
    const std::uint32_t psm = s.tex0.PSM;
    switch (psm) {
    case 0x00:
    case 0x30: return raw;
    case 0x31: return raw & 0xFFFFFF;
    case 0x01: return expandTexa24(s, raw);
    case 0x02:
    case 0x0A: return expandTexa16(s, raw);
    case 0x32:
    case 0x3A: return expand16Rgb(raw) | ((raw & 0x8000) ? 0x80000000u : 0u);
    case 0x13:
    case 0x1B:
    case 0x14:
    case 0x24:
    case 0x2C: break;
    default: return kUnsupportedTexel;
    }
    const bool fourBit = psm == 0x14 || psm == 0x24 || psm == 0x2C;
    const std::uint32_t i = fourBit ? (raw & 0xF) : raw;
    const std::uint32_t cpsm = s.tex0.CPSM;
    if (cpsm == 0x02 || cpsm == 0x0A) {
        // A 16-bit CLUT holds 512 entries in blocks of 16: CSA 3 with index 5 gives entry 53.
        const std::uint32_t entry = ((s.tex0.CSA % 32) * 16 + i) & 511;
        return expandTexa16(s, clut[entry]);
    }
    if (cpsm != 0x00 && cpsm != 0x01) return kUnsupportedTexel;
    // A 32-bit CLUT stores low halves in entries 0..255 and high halves 256 entries further on.
    // Masking with 255 keeps entry + 256 inside the 512-entry array.
    const std::uint32_t base = (s.tex0.CSA % 16) * 16;
    std::uint32_t entry = (base + i) & 255;
    // For 8-bit indices with CSM 0, the high nibble is added to the CSA base in steps of 16,
    // capped at 240. With base 32 and index 0x25 the entry is 64 | 5 = 69; with base 240 and index
    // 0x30 it is 240 | 0 = 240. With CSA 0 the entry is the index itself.
    if (!fourBit && s.tex0.CSM == 0) entry = (i & 0xF) | std::min(base + (i & 0xF0), 240u);
    const std::uint32_t colour = clut[entry] | static_cast<std::uint32_t>(clut[entry + 256]) << 16;
    return cpsm == 0x00 ? colour : expandTexa24(s, colour);
}

// Texel coordinate on one axis after the wrap mode.
int wrapCoordinate(std::uint32_t mode, int x, int size, int min, int max) {
    switch (mode) {
    case 0: return x & (size - 1);
    case 1: return std::min(std::max(x, 0), size - 1);
    case 2: return std::min(std::max(x, min), max);
    default: return (x & min) | max;
    }
}

// The texture function: texel T combined with fragment colour F.
Colour combineTexture(std::uint32_t tfx, std::uint32_t tcc, const Colour& t, const Colour& f) {
    auto mod = [](int a, int b) { return std::min((a * b) >> 7, 255); };
    Colour out;
    switch (tfx) {
    case 0:
        out = {mod(t.r, f.r), mod(t.g, f.g), mod(t.b, f.b), tcc ? mod(t.a, f.a) : f.a};
        break;
    case 1: out = {t.r, t.g, t.b, tcc ? t.a : f.a}; break;
    case 2:
        out = {std::min(mod(t.r, f.r) + f.a, 255), std::min(mod(t.g, f.g) + f.a, 255),
               std::min(mod(t.b, f.b) + f.a, 255), tcc ? std::min(t.a + f.a, 255) : f.a};
        break;
    default:
        out = {std::min(mod(t.r, f.r) + f.a, 255), std::min(mod(t.g, f.g) + f.a, 255),
               std::min(mod(t.b, f.b) + f.a, 255), tcc ? t.a : f.a};
        break;
    }
    return out;
}

// ATST 0 fails every pixel and 1 passes every pixel; 2..7 compare against AREF.
bool alphaTestPasses(std::uint32_t atst, std::uint32_t a, std::uint32_t aref) {
    switch (atst) {
    case 0: return false;
    case 1: return true;
    case 2: return a < aref;
    case 3: return a <= aref;
    case 4: return a == aref;
    case 5: return a >= aref;
    case 6: return a > aref;
    default: return a != aref;
    }
}

// One blended channel: Dsel + ((Asel - Bsel) x Csel >> 7), clamped.
int blendChannel(std::uint64_t alphaReg, int cs, int cd, int as, int ad) {
    auto pick = [&](std::uint32_t sel) { return sel == 0 ? cs : sel == 1 ? cd : 0; };
    const int fix = static_cast<int>((alphaReg >> 32) & 0xFF);
    const std::uint32_t c = (alphaReg >> 4) & 3;
    const int csel = c == 0 ? as : c == 1 ? ad : fix;
    const int v = pick((alphaReg >> 6) & 3) + ((pick(alphaReg & 3) - pick((alphaReg >> 2) & 3)) * csel >> 7);
    return std::clamp(v, 0, 255);
}

// f is the amount of the pixel's own colour kept; both terms divide by 256. With fog colour 0, f
// 255 and c 200: (255 * 200) >> 8 = 199.
int fogChannel(int fogColour, int c, int f) { return ((fogColour * (255 - f)) >> 8) + ((f * c) >> 8); }

Colour vertexColour(const GSVertex& v) { return {v.r, v.g, v.b, v.a}; }

}  // namespace

// Draws from batch.v by primitive type: 0 point, 1..2 line, 3..5 triangle, 6 sprite. Type 7 draws
// nothing. The mutex covers the whole primitive, so the pixel helpers below run locked and with
// local memory present.
void GSCpuBackend::Submit(const GSPrimitiveBatch& batch) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!vram || batch.count == 0) return;
    switch (batch.state.prim) {
    case 0: drawPoint(batch); break;
    case 1:
    case 2: drawLine(batch); break;
    case 3:
    case 4:
    case 5: drawTriangle(batch); break;
    case 6: drawSprite(batch); break;
    default: break;
    }
}

void GSCpuBackend::drawPoint(const GSPrimitiveBatch& batch) {
    const GSDrawState& s = batch.state;
    const GSVertex& p = batch.v[0];
    // The offsets are dropped to whole units by >> 4 before being subtracted from the truncated
    // coordinate. Points are never textured.
    const int x = gsToCoord(p.x, GSRounding::Trunc) - (s.OFX >> 4);
    const int y = gsToCoord(p.y, GSRounding::Trunc) - (s.OFY >> 4);
    WritePixel(s, x, y, gsToU32(p.z), p.r, p.g, p.b, p.a, p.fog);
}

void GSCpuBackend::drawLine(const GSPrimitiveBatch& batch) {
    const GSDrawState& s = batch.state;
    const GSVertex& p0 = batch.v[0];
    const GSVertex& p1 = batch.v[1];
    const int tx0 = gsToCoord(p0.x, GSRounding::Trunc), ty0 = gsToCoord(p0.y, GSRounding::Trunc);
    const int tx1 = gsToCoord(p1.x, GSRounding::Trunc), ty1 = gsToCoord(p1.y, GSRounding::Trunc);
    const long long x1 = tx1 - (s.OFX >> 4), y1 = ty1 - (s.OFY >> 4);
    long long x = tx0 - (s.OFX >> 4), y = ty0 - (s.OFY >> 4);
    // Steps are walked Bresenham-style. The direction comes from the untranslated coordinates;
    // subtracting the same offset from both ends does not change it.
    const long long dx = std::llabs(x1 - x), dy = std::llabs(y1 - y);
    const int sx = tx0 < tx1 ? 1 : -1;
    const int sy = ty0 < ty1 ? 1 : -1;
    long long err = dx - dy;
    // Making the step count at least 1 keeps t finite. A zero-length line writes its one pixel and
    // then stops at the endpoint check.
    const long long steps = std::max<long long>(std::max(dx, dy), 1);
    const Colour c0 = vertexColour(p0), c1 = vertexColour(p1);
    for (long long i = 0; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        Colour c = c1;
        // Without Gouraud shading the line takes the second vertex's colour throughout. Depth and
        // fog are interpolated either way.
        if (s.IIP == 1) {
            auto lerp = [t](int a, int b) { return gsToByte(a + (b - a) * t); };
            c = {lerp(c0.r, c1.r), lerp(c0.g, c1.g), lerp(c0.b, c1.b), lerp(c0.a, c1.a)};
        }
        const std::uint32_t z = gsToU32(p0.z + (p1.z - p0.z) * static_cast<double>(t));
        const std::uint8_t fog = gsToByte(p0.fog + (p1.fog - p0.fog) * t);
        WritePixel(s, static_cast<int>(x), static_cast<int>(y), z, static_cast<std::uint8_t>(c.r),
                   static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.a),
                   fog);
        // Stops at the endpoint. The step bound also ends the loop if the endpoint is never
        // reached exactly.
        if (x == x1 && y == y1) break;
        const long long e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void GSCpuBackend::drawTriangle(const GSPrimitiveBatch& batch) {
    const GSDrawState& s = batch.state;
    const GSVertex& p0 = batch.v[0];
    const GSVertex& p1 = batch.v[1];
    const GSVertex& p2 = batch.v[2];
    const float ox = static_cast<float>(s.OFX >> 4), oy = static_cast<float>(s.OFY >> 4);
    const float X0 = p0.x - ox, Y0 = p0.y - oy;
    const float X1 = p1.x - ox, Y1 = p1.y - oy;
    const float X2 = p2.x - ox, Y2 = p2.y - oy;

    // The bounding box is rounded outward and cut to the scissor; an empty result draws nothing.
    const int bx0 = std::max(gsToCoord(std::min({X0, X1, X2}), GSRounding::Floor), static_cast<int>(s.SCAX0));
    const int bx1 = std::min(gsToCoord(std::max({X0, X1, X2}), GSRounding::Ceil), static_cast<int>(s.SCAX1));
    const int by0 = std::max(gsToCoord(std::min({Y0, Y1, Y2}), GSRounding::Floor), static_cast<int>(s.SCAY0));
    const int by1 = std::min(gsToCoord(std::max({Y0, Y1, Y2}), GSRounding::Ceil), static_cast<int>(s.SCAY1));
    if (bx0 > bx1 || by0 > by1) return;

    // Twice the signed area. Near-degenerate triangles, and NaN (which fails the comparison), are
    // skipped.
    const float area = (Y1 - Y2) * (X0 - X2) + (X2 - X1) * (Y0 - Y2);
    if (!(std::fabs(area) >= 0.001f)) return;
    // Dividing by the absolute area times the sign gives positive weights inside for either
    // winding order.
    const float sign = area < 0 ? -1.0f : 1.0f;
    const float absArea = std::fabs(area);
    const Colour c0 = vertexColour(p0), c1 = vertexColour(p1), c2 = vertexColour(p2);

    for (int y = by0; y <= by1; ++y) {
        const float py = static_cast<float>(y) + 0.5f - Y2;
        for (int x = bx0; x <= bx1; ++x) {
            // Weights are computed for every pixel from its own centre.
            const float px = static_cast<float>(x) + 0.5f - X2;
            const float w0 = sign * ((Y1 - Y2) * px + (X2 - X1) * py) / absArea;
            const float w1 = sign * ((Y2 - Y0) * px + (X0 - X2) * py) / absArea;
            const float w2 = 1.0f - w0 - w1;
            // The small tolerance accepts pixels whose centre lies on an edge, so two triangles
            // sharing an edge can both draw it.
            if (!(w0 >= -0.0001f && w1 >= -0.0001f && w2 >= -0.0001f)) continue;
            auto mix = [&](float a, float b, float c) { return a * w0 + b * w1 + c * w2; };
            // Flat shading uses the third vertex's colour.
            Colour f = c2;
            if (s.IIP == 1) {
                auto ch = [&](int a, int b, int c) {
                    return static_cast<int>(gsToByte(mix(static_cast<float>(a), static_cast<float>(b),
                                                         static_cast<float>(c))));
                };
                f = {ch(c0.r, c1.r, c2.r), ch(c0.g, c1.g, c2.g), ch(c0.b, c1.b, c2.b), ch(c0.a, c1.a, c2.a)};
            }
            const std::uint8_t fog = gsToByte(mix(p0.fog, p1.fog, p2.fog));
            // Depth is interpolated in double and rounded by the added 0.5 before conversion.
            const double zf = p0.z * static_cast<double>(w0) + p1.z * static_cast<double>(w1) +
                              p2.z * static_cast<double>(w2) + 0.5;
            const std::uint32_t z = gsToU32(zf);
            if (s.TME == 1) {
                std::uint32_t texel;
                // With FST, U and V are interpolated linearly in the 1/16-texel units
                // SampleTexture expects. Otherwise S, T and Q are interpolated and SampleTexture
                // divides by Q for each pixel.
                if (s.FST == 1) {
                    texel = SampleTexture(s, 0.0f, 0.0f, 1.0f, gsToU16(mix(p0.u, p1.u, p2.u)),
                                          gsToU16(mix(p0.v, p1.v, p2.v)));
                } else {
                    texel = SampleTexture(s, mix(p0.s, p1.s, p2.s), mix(p0.t, p1.t, p2.t), mix(p0.q, p1.q, p2.q), 0, 0);
                }
                f = combineTexture(s.tex0.TFX, s.tex0.TCC, unpackColour(texel), f);
            }
            WritePixel(s, x, y, z, static_cast<std::uint8_t>(f.r), static_cast<std::uint8_t>(f.g),
                       static_cast<std::uint8_t>(f.b), static_cast<std::uint8_t>(f.a), fog);
        }
    }
}

void GSCpuBackend::drawSprite(const GSPrimitiveBatch& batch) {
    const GSDrawState& s = batch.state;
    const GSVertex& p0 = batch.v[0];
    const GSVertex& p1 = batch.v[1];
    // The far corner is excluded: X0 10 and X1 20 cover x 10..19. A zero-width or zero-height
    // sprite still covers one column or row.
    const long long X0 = gsToCoord(p0.x, GSRounding::Trunc) - (s.OFX >> 4);
    const long long Y0 = gsToCoord(p0.y, GSRounding::Trunc) - (s.OFY >> 4);
    const long long X1 = gsToCoord(p1.x, GSRounding::Trunc) - (s.OFX >> 4);
    const long long Y1 = gsToCoord(p1.y, GSRounding::Trunc) - (s.OFY >> 4);
    const long long xmin = std::min(X0, X1), ymin = std::min(Y0, Y1);
    const long long w = std::max<long long>(std::llabs(X1 - X0), 1);
    const long long h = std::max<long long>(std::llabs(Y1 - Y0), 1);
    const long long xmax = xmin + w - 1, ymax = ymin + h - 1;
    if (xmax < s.SCAX0 || xmin > s.SCAX1 || ymax < s.SCAY0 || ymin > s.SCAY1) return;
    const long long cx0 = std::max<long long>(xmin, s.SCAX0), cx1 = std::min<long long>(xmax, s.SCAX1);
    const long long cy0 = std::max<long long>(ymin, s.SCAY0), cy1 = std::min<long long>(ymax, s.SCAY1);

    // Colour, depth and fog all come from the second vertex.
    const Colour colour = vertexColour(p1);
    const std::uint32_t z = gsToU32(p1.z);
    if (s.TME != 1) {
        for (long long y = cy0; y <= cy1; ++y)
            for (long long x = cx0; x <= cx1; ++x)
                WritePixel(s, static_cast<int>(x), static_cast<int>(y), z, p1.r, p1.g, p1.b, p1.a, p1.fog);
        return;
    }
    float U0, V0, U1, V1;
    const float width = static_cast<float>(s.texWidth), height = static_cast<float>(s.texHeight);
    if (s.FST == 1) {
        // >> 4 drops the 1/16 fraction of U and V.
        U0 = static_cast<float>(p0.u >> 4);
        V0 = static_cast<float>(p0.v >> 4);
        U1 = static_cast<float>(p1.u >> 4);
        V1 = static_cast<float>(p1.v >> 4);
    } else {
        // A Q near zero is replaced by 1 so the division stays finite.
        const float q0 = std::fabs(p0.q) <= 1e-8f ? 1.0f : p0.q;
        const float q1 = std::fabs(p1.q) <= 1e-8f ? 1.0f : p1.q;
        U0 = p0.s / q0 * width;
        V0 = p0.t / q0 * height;
        U1 = p1.s / q1 * width;
        V1 = p1.t / q1 * height;
    }
    for (long long y = cy0; y <= cy1; ++y) {
        // Each pixel samples at its centre as a fraction of the sprite size, so texels spread
        // evenly across the drawn area.
        const float fv = (static_cast<float>(y - ymin) + 0.5f) / static_cast<float>(h);
        const float vv = V0 + (V1 - V0) * fv;
        for (long long x = cx0; x <= cx1; ++x) {
            const float fu = (static_cast<float>(x - xmin) + 0.5f) / static_cast<float>(w);
            const float uu = U0 + (U1 - U0) * fu;
            std::uint32_t texel;
            if (s.FST == 1) {
                // The coordinate goes back to 1/16 units with rounding. In STQ mode it is passed
                // normalised with Q 1, because the per-vertex division is already done.
                texel = SampleTexture(s, 0.0f, 0.0f, 1.0f, gsToU16(uu * 16.0f + 0.5f), gsToU16(vv * 16.0f + 0.5f));
            } else {
                texel = SampleTexture(s, uu / width, vv / height, 1.0f, 0, 0);
            }
            const Colour f = combineTexture(s.tex0.TFX, s.tex0.TCC, unpackColour(texel), colour);
            WritePixel(s, static_cast<int>(x), static_cast<int>(y), z, static_cast<std::uint8_t>(f.r),
                       static_cast<std::uint8_t>(f.g), static_cast<std::uint8_t>(f.b), static_cast<std::uint8_t>(f.a),
                       p1.fog);
        }
    }
}

std::uint32_t GSCpuBackend::fetchTexel(const GSDrawState& s, int x, int y) {
    // Without local memory, a raw value of 0 is expanded instead.
    if (!vram) return expandTexel(s, clut, 0);
    const ClampFields c = decodeClamp(s.CLAMP);
    const int wx = wrapCoordinate(c.wms, x, s.texWidth, static_cast<int>(c.minu), static_cast<int>(c.maxu));
    const int wy = wrapCoordinate(c.wmt, y, s.texHeight, static_cast<int>(c.minv), static_cast<int>(c.maxv));
    // Reads through texCache, which holds one page. Writes to local memory have to empty it, or
    // stale texels are returned.
    const std::uint32_t raw = GSMem::ReadTexture(texCache, vram, s.tex0.PSM, s.tex0.TBP0, s.tex0.TBW,
                                                 static_cast<std::uint32_t>(wx), static_cast<std::uint32_t>(wy));
    return expandTexel(s, clut, raw);
}

std::uint32_t GSCpuBackend::SampleTexture(const GSDrawState& s, float sCoord, float tCoord, float q, std::uint16_t u,
                                          std::uint16_t v) {
    float uu, vv;
    if (s.FST == 1) {
        uu = static_cast<float>(u) / 16.0f;
        vv = static_cast<float>(v) / 16.0f;
    } else {
        // Q is treated as 1 when its magnitude is 1e-8 or less.
        const float r = std::fabs(q) > 1e-8f ? 1.0f / q : 1.0f;
        uu = sCoord * r * static_cast<float>(s.texWidth);
        vv = tCoord * r * static_cast<float>(s.texHeight);
    }
    // Point sampling truncates toward zero.
    if (!s.bilinear) return fetchTexel(s, gsToCoord(uu, GSRounding::Trunc), gsToCoord(vv, GSRounding::Trunc));

    // Shifting by half a texel puts texel centres at whole numbers. uu 3.0 gives tx 2.5, so x0 is
    // 2 and fx 0.5: an even mix of texels 2 and 3. Each of the four fetches is wrapped on its own,
    // and all four bytes, alpha included, are filtered.
    const float tx = uu - 0.5f, ty = vv - 0.5f;
    const int x0 = gsToCoord(tx, GSRounding::Floor), y0 = gsToCoord(ty, GSRounding::Floor);
    const float fx = tx - static_cast<float>(x0), fy = ty - static_cast<float>(y0);
    const std::uint32_t a = fetchTexel(s, x0, y0), b = fetchTexel(s, x0 + 1, y0);
    const std::uint32_t c = fetchTexel(s, x0, y0 + 1), d = fetchTexel(s, x0 + 1, y0 + 1);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        auto ch = [shift](std::uint32_t p) { return static_cast<float>((p >> shift) & 0xFF); };
        const float top = ch(a) + (ch(b) - ch(a)) * fx;
        const float bottom = ch(c) + (ch(d) - ch(c)) * fx;
        out |= static_cast<std::uint32_t>(gsToByte(top + (bottom - top) * fy, GSRounding::Nearest)) << shift;
    }
    return out;
}

void GSCpuBackend::WritePixel(const GSDrawState& s, int x, int y, std::uint32_t z, std::uint8_t r, std::uint8_t g,
                              std::uint8_t b, std::uint8_t a, std::uint8_t fog) {
    // The scissor is inclusive on both ends.
    if (x < s.SCAX0 || x > s.SCAX1 || y < s.SCAY0 || y > s.SCAY1) return;
    Colour c{r, g, b, a};
    if (s.FGE == 1) {
        c.r = fogChannel(s.FCR, c.r, fog);
        c.g = fogChannel(s.FCG, c.g, fog);
        c.b = fogChannel(s.FCB, c.b, fog);
    }
    const TestFields test = decodeTest(s.TEST);
    const std::uint32_t psm = s.PSM & 63;
    bool writeFrame = true, writeZ = true, keepDestAlpha = false;
    // Fog leaves alpha alone, so the alpha test sees the incoming alpha. AFAIL 0 drops the pixel,
    // 1 keeps only the frame write and 2 only the depth write. 3 drops depth and keeps the stored
    // alpha, but only for CT32; other modes get a full frame write.
    if (test.ate == 1 && !alphaTestPasses(test.atst, static_cast<std::uint32_t>(c.a), test.aref)) {
        switch (test.afail) {
        case 0: return;
        case 1: writeZ = false; break;
        case 2: writeFrame = false; break;
        default:
            writeZ = false;
            keepDestAlpha = psm == GSMem::PSMCT32;
            break;
        }
    }

    // FBP and ZBP are page numbers. The frame width is also used for the depth buffer and is at
    // least 1.
    const std::uint32_t fbp = s.FBP * 32;
    const std::uint32_t fbw = std::max<std::uint32_t>(s.FBW, 1);
    const bool dateFormat = psm == GSMem::PSMCT32 || psm == GSMem::PSMCT16 || psm == GSMem::PSMCT16S;
    // The destination is read only when the destination alpha test, masking, blending or alpha
    // keeping needs it.
    const bool needDest =
        (test.date == 1 && dateFormat) || (writeFrame && (s.FBMSK != 0 || s.ABE == 1 || keepDestAlpha));
    std::uint32_t stored = 0, dest = 0;
    if (needDest) {
        stored = readFns[psm](vram, fbp, fbw, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        dest = stored;
        // Converts the stored pixel to the 32-bit layout: a 16-bit alpha bit moves to bit 31, and
        // CT24 gets alpha 0x80 so its bit 31 reads as set.
        if (isSixteenBit(psm)) dest = expand16Rgb(stored) | ((stored & 0x8000) << 16);
        else if (psm == GSMem::PSMCT24) dest = (stored & 0xFFFFFF) | 0x80000000u;
    }
    // The destination alpha test compares bit 31 for CT32 and the raw bit 15 for the 16-bit frame
    // modes. Other modes pass.
    if (test.date == 1) {
        if (psm == GSMem::PSMCT32 && ((dest >> 31) & 1) != test.datm) return;
        if ((psm == GSMem::PSMCT16 || psm == GSMem::PSMCT16S) && ((stored >> 15) & 1) != test.datm) return;
    }
    const std::uint32_t zbp = s.ZBP * 32;
    const std::uint32_t zpsm = s.ZPSM & 63;
    // ZTST 0 rejects every pixel and 1 passes every pixel. 2 passes when z is at least the stored
    // depth, and 3 only when z is greater. A rejected pixel writes neither frame nor depth.
    switch (test.ztst) {
    case 0: return;
    case 1: break;
    case 2:
        if (z < readFns[zpsm](vram, zbp, fbw, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) return;
        break;
    default:
        if (z <= readFns[zpsm](vram, zbp, fbw, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) return;
        break;
    }

    if (writeFrame) {
        // Blending changes the colour channels only. With PABE set, pixels whose alpha is below
        // 0x80 are not blended.
        if (s.ABE == 1 && (c.a >= 0x80 || s.PABE == 0)) {
            const Colour d = unpackColour(dest);
            c.r = blendChannel(s.ALPHA, c.r, d.r, c.a, d.a);
            c.g = blendChannel(s.ALPHA, c.g, d.g, c.a, d.a);
            c.b = blendChannel(s.ALPHA, c.b, d.b, c.a, d.a);
        }
        if (!keepDestAlpha && psm != GSMem::PSMCT24 && (s.FBA & 1)) c.a |= 0x80;
        std::uint32_t out = packColour(c);
        // FBMSK works on the 32-bit layout before 16-bit packing. Masked bits come from the
        // converted destination, which the needDest condition guarantees was read.
        if (s.FBMSK != 0) out = (out & ~s.FBMSK) | (dest & s.FBMSK);
        if (keepDestAlpha) out = (out & 0x00FFFFFFu) | (dest & 0xFF000000u);
        if (isSixteenBit(psm)) {
            // Keeps the top 5 bits of each channel and moves alpha bit 31 to bit 15: red 0xF8
            // packs to 0x1F.
            out = ((out >> 3) & 0x1F) | ((out >> 6) & 0x3E0) | ((out >> 9) & 0x7C00) | ((out >> 16) & 0x8000);
        }
        writeFns[psm](vram, fbp, fbw, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), out);
    }
    // Depth is written only if alpha-test handling allows it and ZMSK bit 0 is clear.
    if (writeZ && !(s.ZMSK & 1)) {
        writeFns[zpsm](vram, zbp, fbw, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), z);
    }
}
