// The software backend's save-state body and its transfer snapshot.
#include <algorithm>
#include <mutex>

#include "runtime/gs/gs_cpu_backend.h"
#include "runtime/support/state_archive.h"

// Taken under the backend mutex so that position, counts and state come from one consistent
// moment.
GSTransferSnapshot GSCpuBackend::GetTransferSnapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    GSTransferSnapshot snap;
    snap.x = curX;
    snap.y = curY;
    snap.total = total;
    snap.done = done;
    snap.state = state;
    // Zero when the read position has reached the end of the queue.
    snap.hostBytesUnread = hostReadPos < hostQueue.size() ? hostQueue.size() - hostReadPos : 0;
    return snap;
}

bool GSCpuBackend::SerializeState(dravo::StateArchive& ar) {
    std::lock_guard<std::mutex> lock(mutex);
    // One routine both saves and loads: a non-null ar.in means loading, and the field order must
    // stay the same for both directions.
    const bool loading = ar.in != nullptr;
    std::uint32_t n = vram ? vramSize : 0;
    ar.bytes(&n, 4);
    // Example: a state saved with no VRAM stores 0, so loading it into a backend that has VRAM
    // fails.
    if (loading && n != (vram ? vramSize : 0)) {
        ar.fail("GS local memory size differs");
        return false;
    }
    if (vram) ar.bytes(vram, vramSize);
    // Every CLUT entry is stored as 2 bytes; the other fields below use the byte widths given.
    for (std::uint16_t& entry : clut) ar.bytes(&entry, 2);
    ar.bytes(&cbp0, 4);
    ar.bytes(&cbp1, 4);
    ar.bytes(&xfer.SBP, 4);
    ar.bytes(&xfer.SBW, 1);
    ar.bytes(&xfer.SPSM, 1);
    ar.bytes(&xfer.DBP, 4);
    ar.bytes(&xfer.DBW, 1);
    ar.bytes(&xfer.DPSM, 1);
    ar.bytes(&xfer.SSAX, 2);
    ar.bytes(&xfer.SSAY, 2);
    ar.bytes(&xfer.DSAX, 2);
    ar.bytes(&xfer.DSAY, 2);
    ar.bytes(&xfer.DIR, 1);
    ar.bytes(&xfer.RRW, 2);
    ar.bytes(&xfer.RRH, 2);
    ar.bytes(&xfer.XDIR, 4);
    ar.bytes(&curX, 4);
    ar.bytes(&curY, 4);
    ar.bytes(&total, 4);
    ar.bytes(&done, 4);
    ar.bytes(&state, 4);
    ar.bytes(&hostBytesLeft, 8);
    ar.podVector(hostQueue);
    std::uint64_t readPos = hostReadPos;
    ar.size(readPos);
    if (loading) {
        // An out-of-range position marks the archive as failed but is clamped, so hostReadPos
        // never points past the queue.
        if (readPos > hostQueue.size()) {
            ar.fail("GS transfer read position out of range");
            readPos = hostQueue.size();
        }
        hostReadPos = static_cast<std::size_t>(readPos);
        // Loaded VRAM can differ from what the texture cache holds, so the cache is emptied.
        texCache.tag = GSMem::kEmptyCacheTag;
        // Bytes of an incomplete upload pixel are not part of the body.
        pendingCount = 0;
    }
    return true;
}
