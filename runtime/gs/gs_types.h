// Records exchanged between the GS front end and a raster backend.
// Plain values: the code that fills them says how each value is computed.
#pragma once

#include <cstdint>
#include <vector>

// Decoded PRIM / PRMODE value (register bits 0-10).
struct GSPrimFields {
    std::uint8_t prim = 0;  // primitive type 0..7
    std::uint8_t IIP = 0;
    std::uint8_t TME = 0;
    std::uint8_t FGE = 0;
    std::uint8_t ABE = 0;
    std::uint8_t AA1 = 0;
    std::uint8_t FST = 0;
    std::uint8_t CTXT = 0;
    std::uint8_t FIX = 0;
};

// TEX0 (CBP, CPSM, CSM, CSA and CLD also arrive through TEX2).
struct GSTex0Reg {
    std::uint32_t TBP0 = 0;  // bits 0-13
    std::uint8_t TBW = 0;    // bits 14-19
    std::uint8_t PSM = 0;    // bits 20-25
    std::uint8_t TW = 0;     // bits 26-29
    std::uint8_t TH = 0;     // bits 30-33
    std::uint8_t TCC = 0;    // bit 34
    std::uint8_t TFX = 0;    // bits 35-36
    std::uint32_t CBP = 0;   // bits 37-50
    std::uint8_t CPSM = 0;   // bits 51-54
    std::uint8_t CSM = 0;    // bit 55
    std::uint8_t CSA = 0;    // bits 56-60
    std::uint8_t CLD = 0;    // bits 61-63
};

// TEXCLUT.
struct GSTexClutReg {
    std::uint8_t CBW = 0;   // bits 0-5
    std::uint8_t COU = 0;   // bits 6-11
    std::uint16_t COV = 0;  // bits 12-21
};

// One drawing context (two in the GS); also the prefix of GSDrawState.
struct GSContext {
    std::uint32_t FBP = 0;    // FRAME bits 0-8
    std::uint32_t FBW = 0;    // FRAME bits 16-21
    std::uint8_t PSM = 0;     // FRAME bits 24-29
    std::uint32_t FBMSK = 0;  // FRAME bits 32-63
    std::uint16_t SCAX0 = 0;  // SCISSOR bits 0-10
    std::uint16_t SCAX1 = 0;  // SCISSOR bits 16-26
    std::uint16_t SCAY0 = 0;  // SCISSOR bits 32-42
    std::uint16_t SCAY1 = 0;  // SCISSOR bits 48-58
    GSTex0Reg tex0;
    std::uint16_t OFX = 0;    // XYOFFSET bits 0-15
    std::uint16_t OFY = 0;    // XYOFFSET bits 32-47
    std::uint32_t ZBP = 0;    // ZBUF bits 0-8
    std::uint8_t ZPSM = 0;    // ZBUF bits 24-27 OR 0x30
    std::uint8_t ZMSK = 0;    // ZBUF bit 32
    // Whole 64-bit register values, kept raw.
    std::uint64_t TEX1 = 0;
    std::uint64_t MIPTBP1 = 0;
    std::uint64_t MIPTBP2 = 0;
    std::uint64_t CLAMP = 0;
    std::uint64_t ALPHA = 0;
    std::uint64_t TEST = 0;
    std::uint64_t FBA = 0;
};

// Argument of BeginTransfer: BITBLTBUF, TRXPOS, TRXREG and TRXDIR.
struct GSTransferCommand {
    std::uint32_t SBP = 0;
    std::uint8_t SBW = 0;
    std::uint8_t SPSM = 0;
    std::uint32_t DBP = 0;
    std::uint8_t DBW = 0;
    std::uint8_t DPSM = 0;
    std::uint16_t SSAX = 0;
    std::uint16_t SSAY = 0;
    std::uint16_t DSAX = 0;
    std::uint16_t DSAY = 0;
    std::uint8_t DIR = 0;
    std::uint16_t RRW = 0;
    std::uint16_t RRH = 0;
    std::uint32_t XDIR = 0;
};

struct GSVertex {
    float x = 0.0f;  // screen units: 12.4 register value / 16
    float y = 0.0f;
    double z = 0.0;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    float q = 0.0f;
    float s = 0.0f;
    float t = 0.0f;
    std::uint16_t u = 0;  // 12.4 fixed point texel coordinates
    std::uint16_t v = 0;
    std::uint8_t fog = 0;
    std::uint32_t motion = 0;  // two binary16 values (screen motion) or 0
};

// The selected context, then the active primitive's flags (type, IIP, TME,
// FGE, ABE, AA1, FST, CTXT, FIX), then everything else a primitive is drawn
// with.
struct GSDrawState : GSContext, GSPrimFields {
    std::uint8_t TA0 = 0;
    std::uint8_t AEM = 0;
    std::uint8_t TA1 = 0;
    GSTexClutReg texClut;
    std::uint8_t PABE = 0;
    std::uint64_t SCANMSK = 0;
    std::uint64_t DIMX = 0;
    std::uint64_t DTHE = 0;
    std::uint64_t COLCLAMP = 0;
    std::uint8_t FCR = 0;
    std::uint8_t FCG = 0;
    std::uint8_t FCB = 0;
    std::uint16_t texWidth = 0;
    std::uint16_t texHeight = 0;
    std::uint8_t bilinear = 0;
};

struct GSPrimitiveBatch {
    GSVertex v[3];
    std::uint8_t count = 0;  // 1..3
    GSDrawState state;
};

struct GSTransferSnapshot {
    std::uint32_t x = 0;  // curX
    std::uint32_t y = 0;  // curY
    std::int32_t total = 0;
    std::uint32_t done = 0;
    std::int32_t state = 0;
    std::uint64_t hostBytesUnread = 0;  // local-to-host bytes not yet consumed
};

struct GSFrameReg {
    std::uint32_t FBP = 0;
    std::uint32_t FBW = 0;
    std::uint8_t PSM = 0;
    std::int32_t reserved = 0;
};

// What Present needs of the display registers and the preferred display source.
struct GSPresentationRequest {
    std::uint64_t PMODE = 0;     // EN1 bit 0, EN2 bit 1, MMOD bit 5, AMOD bit 6, SLBG bit 7, ALP bits 8-15
    std::uint64_t SMODE2 = 0;    // INT bit 0, FFMD bit 1
    std::uint64_t DISPFB1 = 0;
    std::uint64_t DISPLAY1 = 0;
    std::uint64_t DISPFB2 = 0;
    std::uint64_t DISPLAY2 = 0;
    std::uint64_t BGCOLOR = 0;   // R bits 0-7, G 8-15, B 16-23
    std::uint64_t field = 0;     // current field in bit 0
    GSFrameReg fallback[2];
    GSFrameReg preferred;        // FBP holds a block address (TBP0), FBW holds TBW
    std::uint32_t preferredDrawFbp = 0;  // the FBP the preferred source was drawn into
    std::uint8_t preferredValid = 0;
};

inline constexpr std::uint32_t kPresentationBytes = 0x140000;  // 512 rows of 640 RGBA pixels
inline constexpr std::uint32_t kPresentationStride = 2560;

struct GSPresentationResult {
    std::vector<std::uint8_t> pixels;  // kPresentationBytes when not empty
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t reserved = 0;        // always 0
    std::uint32_t displayFbp = 0;      // FBP of the circuit shown (circuit 1 when merged)
    std::uint32_t sourceFbp = 0;       // FBP or block address of the frame actually read
    std::uint8_t fromPreferredSource = 0;
};

// Reasons passed to GSRasterBackend::Sync.
enum class GSSyncReason : std::uint32_t {
    Finish = 0,  // FINISH register write
    Reset = 4,   // GS::reset
};
