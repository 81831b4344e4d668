// The GS front end's side of its diagnostics: debug events into the ring, and
// draws and transfers into the state survey and the batch log.
#include <algorithm>
#include <atomic>

#include "runtime/gs/gs_frontend.h"

namespace {

// Register addresses whose writes the debug ring records.
bool isRecordedRegister(std::uint32_t a) {
    // Only the listed addresses and the contiguous range 0x4C-0x53 are recorded; writes to any
    // other register return before the ring is touched.
    switch (a) {
    case 0x00: case 0x06: case 0x07: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x20:
    case 0x3B: case 0x40: case 0x41: case 0x42: case 0x43: case 0x47: case 0x48:
        return true;
    default:
        return a >= 0x4C && a <= 0x53;
    }
}

}  // namespace

// The frame value is read atomically with acquire ordering from the privileged block, or 0 without
// one. Each record also captures the active PRIM, the selected context, the transfer command and,
// when a backend exists, its transfer snapshot at that moment.
void GS::recordDebugEvent(GSDebugEventKind kind, std::uint32_t address, std::uint64_t value) {
    if (debug.off) return;
    if (kind == GSDebugEventKind::Register && !isRecordedRegister(address)) return;
    const std::uint64_t frameValue =
        privRegs ? std::atomic_ref<std::uint64_t>(privRegs[kPrivFrame]).load(std::memory_order_acquire) : 0;
    GSDebugEvent& e = debug.push(frameValue);
    e.kind = kind;
    e.address = address;
    e.value = value;
    e.prim = regs.activePrim;
    e.context = selectedContext();
    e.transfer = regs.transfer;
    if (backend) e.transferState = backend->GetTransferSnapshot();
}

void GS::recordTagEvent(std::uint32_t size, const dravo::gs::GifTag& tag) {
    // The off check also guards the slot write below, so nothing is written into a ring that is
    // not recording.
    if (debug.off) return;
    recordDebugEvent(GSDebugEventKind::GifTag, 0, 0);
    // Reads back the slot just before `writeIndex`, where the record pushed above is expected.
    // Adding kSize before subtracting keeps the index in range when `writeIndex` is 0: (0 + 512 -
    // 1) % 512 = 511.
    GSDebugEvent& e = debug.events[(debug.writeIndex + GSDebugRing::kSize - 1) % GSDebugRing::kSize];
    e.packetSize = size;
    e.nloop = tag.nloop;
    e.flg = tag.flg;
    e.nreg = static_cast<std::uint8_t>(tag.nreg);
}

void GS::recordDrawEvent(const GSPrimitiveBatch& b) {
    if (debug.off) return;
    recordDebugEvent(GSDebugEventKind::Draw, 0, 0);
    GSDebugEvent& e = debug.events[(debug.writeIndex + GSDebugRing::kSize - 1) % GSDebugRing::kSize];
    e.vertexCount = b.count;
    // The first vertex seeds every minimum and maximum, and later vertices only widen them: z
    // values 3, 1, 2 give zMin 1 and zMax 3.
    for (std::uint32_t i = 0; i < b.count; ++i) {
        const GSVertex& v = b.v[i];
        const std::uint8_t rgb[3] = {v.r, v.g, v.b};
        if (i == 0) {
            e.zMin = e.zMax = v.z;
            e.alphaMin = e.alphaMax = v.a;
            for (int c = 0; c < 3; ++c) e.rgbMin[c] = e.rgbMax[c] = rgb[c];
            continue;
        }
        e.zMin = std::min(e.zMin, v.z);
        e.zMax = std::max(e.zMax, v.z);
        e.alphaMin = std::min(e.alphaMin, v.a);
        e.alphaMax = std::max(e.alphaMax, v.a);
        for (int c = 0; c < 3; ++c) {
            e.rgbMin[c] = std::min(e.rgbMin[c], rgb[c]);
            e.rgbMax[c] = std::max(e.rgbMax[c], rgb[c]);
        }
    }
}

void GS::feedDrawDiagnostics(const GSVertex& v) {
    GSBatchLog* log = gsBatchLog();
    // The batch log and the survey are enabled independently, and draws reach the survey only when
    // enabled at start; with both off the function returns before any work.
    GSStateSurvey* survey = gsSurveyDrawsAtStart() ? gsStateSurvey() : nullptr;
    if (!log && !survey) return;
    const GSContext& c = selectedContext();
    const std::uint64_t vblank = gsCurrentVblank();
    if (log) {
        GSBatchLogKick k;
        k.vblank = vblank;
        k.path = regs.currentPathIndex;
        k.FBP = c.FBP;
        k.TBP0 = c.tex0.TBP0;
        k.TPSM = c.tex0.PSM;
        k.prim = regs.activePrim.prim;
        k.FST = regs.activePrim.FST;
        k.TME = regs.activePrim.TME;
        k.CTXT = regs.activePrim.CTXT;
        // The context offset, in sixteenths, is removed: OFX 32768 is 2048 pixels, so v.x 2100
        // becomes 52.
        k.x = v.x - c.OFX / 16.0f;
        k.y = v.y - c.OFY / 16.0f;
        k.z = v.z;
        log->kick(k);
    }
    if (survey) {
        GSSurveyDraw d;
        d.path = regs.currentPathIndex;
        d.prim = regs.activePrim;
        d.context = &c;
        d.PABE = regs.PABE;
        d.DTHE = regs.DTHE;
        d.COLCLAMP = regs.COLCLAMP;
        d.TA0 = regs.TA0;
        d.AEM = regs.AEM;
        d.TA1 = regs.TA1;
        survey->recordDraw(formatSurveyDrawKey(d), vblank);
    }
}

// Unlike draws, transfers reach the survey whenever it exists, whether or not draw surveying was
// on at start.
void GS::surveyTransfer() {
    if (GSStateSurvey* survey = gsStateSurvey())
        survey->recordTransfer(formatSurveyTransferKey(regs.transfer), gsCurrentVblank());
}
