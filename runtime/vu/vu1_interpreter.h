#pragma once

// Cycle-level interpreter of VU instruction pairs.
//
// Every result is delayed: VF, VI and ACC writes, flags, Q, P and stores wait
// in fixed queues inside the object until the clock reaches their due cycle.
// Between pairs the register file holds committed values only. One pair costs
// one cycle; stalls are resolved by the caller (calculatePairReadyCycle) before
// the pair runs. XGKICK transfers move one quadword per two cycles into a
// staging buffer and hand the finished GIF packet to a receiver.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/vu/vu1_native_pipeline.h"
#include "runtime/vu/vu1_state.h"

class GS;
class PS2Memory;

class VU1Interpreter {
public:
    enum class Unit : uint8_t { VU0 = 0, VU1 = 1 };

    // ---- decoded pairs -----------------------------------------------------

    struct VfOperand {
        uint8_t reg = 0;   // VF register 0-31
        uint8_t mask = 0;  // lanes: x = 8, y = 4, z = 2, w = 1
        bool operator==(const VfOperand&) const = default;
    };

    struct InstructionUsage {
        VfOperand vfReads[2] = {};
        VfOperand vfWrite = {};       // reg 0: no VF register written
        uint8_t vfReadCount = 0;
        uint16_t viReadMask = 0;      // bit n: VI n read (bit 0 never set)
        uint16_t viWriteMask = 0;     // bit n: VI n written (bit 0 never set)
        uint8_t accReadMask = 0;
        uint8_t accWriteMask = 0;
        uint8_t latency = 0;
        uint8_t vfLatency = 0;        // non-zero: VF result latency in place of latency
        uint8_t viLatency = 0;        // non-zero: VI result latency in place of latency
        Vu1Native::Pipeline pipeline = Vu1Native::Pipeline::None;
        bool waitQ = false;
        bool waitP = false;
        bool readsClip = false;
        bool writesClip = false;
        bool integerOp = false;
        bool reserved = false;
        bool operator==(const InstructionUsage&) const = default;
    };

    struct DecodedInstructionPair {
        uint32_t lower = 0;           // first word in code memory
        uint32_t upper = 0;           // second word
        InstructionUsage lowerUsage = {};
        InstructionUsage upperUsage = {};
        bool iBit = false;            // upper bit 31: lower word is the I immediate
        bool eBit = false;            // bit 30: program ends after the next pair
        bool mBit = false;            // bit 29: carried, not acted on
        bool dBit = false;            // bit 28: debug halt point
        bool tBit = false;            // bit 27: trace halt point
        uint8_t hazardReg = 0;        // upper VF destination that the lower half also touches
        uint8_t dualWriteReg = 0;     // VF register both halves write
    };

    // ---- queue records -----------------------------------------------------

    struct FlagEntry {
        uint64_t readyCycle = 0;
        uint64_t issueCycle = 0;
        uint32_t mac = 0;
        uint32_t status = 0;          // Z S U O in bits 0-3 (FSSET: sticky bits 6-11)
        uint32_t extraSticky = 0;     // Z S U O order; reaches only the sticky half
        uint32_t clip = 0;            // 24-bit clip value to install
        bool busy = false;
        bool hasMac = false;
        bool hasStatus = false;
        bool isFsset = false;
        bool hasClip = false;
    };

    struct PendingResult {
        uint64_t readyCycle = 0;
        uint32_t value = 0;           // float bits, already clamped
        uint32_t statusBits = 0;      // FDIV only: I 0x10, D 0x20
        bool busy = false;
    };

    struct StoreSlot {
        uint64_t readyCycle = 0;
        uint32_t address = 0;         // byte address in data memory
        float data[4] = {};
        uint8_t mask = 0;
        bool busy = false;
    };

    struct VfWriteSlot {
        uint64_t readyCycle = 0;
        uint64_t writerId = 0;
        float data[4] = {};
        uint8_t reg = 0;
        uint8_t mask = 0;
        bool busy = false;
    };

    struct ViWriteSlot {
        uint64_t readyCycle = 0;
        uint64_t writerId = 0;
        int32_t value = 0;            // the low 16 bits land, sign-extended
        uint8_t reg = 0;
        bool busy = false;
    };

    struct AccWriteSlot {
        uint64_t readyCycle = 0;
        uint64_t writerId = 0;
        float data[4] = {};
        uint8_t mask = 0;
        bool busy = false;
    };

    // Staging buffer of an XGKICK transfer (at most 65,536 bytes). It holds
    // the bytes copied by the current (or last) transfer. A copy of the
    // buffer carries them only while that transfer is open (started and not
    // yet delivered, failed or reset), so copying an interpreter between
    // pairs copies no more than the packet in flight.
    class XgkickBuffer {
    public:
        static constexpr uint32_t kSize = 65536;

        XgkickBuffer() = default;
        XgkickBuffer(const XgkickBuffer& other) : open_(other.open_)
        {
            if (other.open_)
                bytes_ = other.bytes_;
        }
        XgkickBuffer& operator=(const XgkickBuffer& other)
        {
            if (this != &other) {
                open_ = other.open_;
                if (other.open_)
                    bytes_ = other.bytes_;
                else
                    bytes_.clear();
            }
            return *this;
        }
        XgkickBuffer(XgkickBuffer&&) noexcept = default;
        XgkickBuffer& operator=(XgkickBuffer&&) noexcept = default;
        ~XgkickBuffer() = default;

        // A new transfer: forgets the held bytes (keeps this object's storage).
        void open()
        {
            bytes_.clear();
            open_ = true;
        }
        // The transfer ended; the bytes stay readable here.
        void close() { open_ = false; }
        bool isOpen() const { return open_; }

        // Grows the held bytes to at least `end` (zero-filled, at most kSize)
        // and returns the start of the buffer.
        uint8_t* grow(uint32_t end);
        uint32_t extent() const { return static_cast<uint32_t>(bytes_.size()); }
        const uint8_t* data() const { return bytes_.data(); }
        // Byte `index` of the buffer; 0 beyond the held bytes.
        uint8_t operator[](size_t index) const { return index < bytes_.size() ? bytes_[index] : 0; }
        static constexpr size_t size() { return kSize; }

    private:
        std::vector<uint8_t> bytes_;
        bool open_ = false;
    };

    using PacketSink = std::function<void(const uint8_t*, uint32_t)>;

    // ---- construction ------------------------------------------------------

    explicit VU1Interpreter(Unit unit);

    // Abandons all timing state (queues, scoreboard, transfer, backups) without
    // touching registers, memory, the clock or the outputs.
    void resetScheduler();

    // ---- decoding and timing -----------------------------------------------

    // Decodes the pair at byte offset `offset` of `code` (lower word first,
    // both little-endian). Reads only `unit`.
    DecodedInstructionPair decodeInstructionPair(const uint8_t* code, uint32_t offset) const;

    // Records one VF source: ORs into an entry naming the same register, else
    // takes the next of the two entries; a zero mask or a third register is dropped.
    static void addVfRead(InstructionUsage& usage, uint8_t reg, uint8_t mask);

    // Earliest cycle (never before `cycle`) at which the pair may issue.
    uint64_t calculatePairReadyCycle(const DecodedInstructionPair& pair) const;

    // ---- execution ---------------------------------------------------------

    // Executes one pair at state.pc and advances the clock by one cycle.
    // Returns true when the microprogram ended with this pair. `vuData` and
    // `dataSize` serve loads; stores and transfers use the members.
    bool executePair(const DecodedInstructionPair& pair, uint8_t* vuData, uint32_t dataSize,
                     GS& gs, PS2Memory* memory, uint32_t codeSize);

    // Lands every queued result whose ready cycle has come.
    void commitReadyPipelines();

    // Credits `cycles` to an active XGKICK transfer and moves quadwords.
    void progressXgkick(uint32_t cycles);

    // ---- queue operations (called while a pair executes) -------------------

    void queueVfWrite(uint8_t reg, uint8_t mask, const float* values, uint32_t latency);
    FlagEntry* allocFlagEntry();
    void queueClip(uint32_t judgement);
    void queueFcset(uint32_t value);
    void queueFsset(uint16_t value);
    void queueQ(float value, uint32_t latency, uint32_t statusBits);
    void queueP(float value, uint32_t latency);
    void startXgkick(uint32_t viValue);

    // Reports a reserved instruction word or a negative overflow code on
    // standard error and in the runtime log; sets reservedReported.
    void reportReservedInstruction(bool upper, uint32_t word);

    // ---- small shared helpers ----------------------------------------------

    // Byte mask of code addresses for branch targets: 0x3fff (VU1) or 0xfff (VU0).
    uint32_t codeAddressMask() const { return unit == Unit::VU1 ? 0x3fffu : 0xfffu; }

    // Overflow and transfer failure codes reported in place of an instruction word.
    enum ReportCode : int32_t {
        kFlagRingFullUpper = -1,
        kFlagRingFullFsset = -2,
        kFlagRingFullClip = -3,
        kStoreQueueFull = -4,
        kXgkickPacketTooLarge = -5,
        kFlagRingFullFcset = -6,
        kEfuQueueFull = -7,
        kXgkickBadTag = -8,
        kVfQueueFull = -9,
        kViQueueFull = -10,
        kAccQueueFull = -11,
    };

    // ---- state (declaration order is part of the contract) -----------------
    Unit unit;
    VU1State state{};
    FlagEntry flagRing[8]{};
    uint32_t flagHead = 0;
    // Timing mode: 0 (the default; cleared by the constructor and by
    // resetScheduler) or 1 (stores written at once, flag entries retired
    // lazily and left out of nextCommitCycle). Nothing here sets it; a holder
    // that switches it back to 0 while flag entries are pending also sets
    // nextCommitCycle to 0, so the next clock step commits them.
    uint8_t relaxedTiming = 0;
    PendingResult fdivPending{};
    PendingResult efuPending[2]{};
    StoreSlot storeQueue[8]{};
    VfWriteSlot vfWriteQueue[16]{};
    ViWriteSlot viWriteQueue[8]{};
    AccWriteSlot accWriteQueue[8]{};
    XgkickBuffer xgkickBuffer{};
    uint32_t xgkickStart = 0;
    uint32_t xgkickPacketSize = 0;
    uint32_t xgkickOffset = 0;        // bytes copied into xgkickBuffer so far
    uint32_t xgkickTagEnd = 0;        // 0: the next quadword is a GIF tag
    uint32_t xgkickCredit = 0;
    uint64_t xgkickStartCycle = 0;
    uint8_t xgkickActive = 0;
    uint8_t xgkickEop = 0;
    std::vector<uint8_t> auxBytes{};
    uint64_t vfReadyCycle[32][4]{};
    uint64_t viReadyCycle[16]{};
    uint64_t accReadyCycle[4]{};
    uint64_t vfLastWriter[32][4]{};
    uint64_t viLastWriter[16]{};
    uint64_t accLastWriter[4]{};
    uint64_t cycle = 0;
    uint64_t nextCommitCycle = 0;
    uint32_t flagCount = 0;
    uint32_t efuPendingCount = 0;
    uint32_t storeCount = 0;
    uint32_t vfWriteCount = 0;
    uint32_t viWriteCount = 0;
    uint32_t accWriteCount = 0;
    uint64_t writerSerial = 0;
    uint64_t efuBusyUntil = 0;        // first cycle at which the EFU takes another operation
    uint32_t clipShadow = 0;          // clip flag including queued clip results
    uint32_t lastUpperWord = 0;
    int32_t viBackupValue = 0;
    uint8_t viBackupIndex = 0;
    uint8_t viBackupValid = 0;
    uint8_t* dataMemory = nullptr;    // not owned
    uint32_t dataSize = 0;
    GS* gs = nullptr;                 // not owned; last-choice packet receiver
    PS2Memory* memory = nullptr;      // not owned; second-choice packet receiver
    uint8_t reservedReported = 0;
    PacketSink packetSink{};          // first-choice packet receiver
    uint8_t pendingDHalt = 0;
    uint8_t pendingTHalt = 0;

private:
    // Clears the transfer members (start, sizes, offset, credit, flags).
    void clearXgkickTransfer();
    // Applies one flag-ring entry to MAC, status and clip.
    void landFlagEntry(const FlagEntry& entry);
    // Retires due ring entries from the head (relaxed timing only).
    void retireDueFlagEntries();
    // Takes the ring tail for a clip, FSSET or FCSET entry; reports `code`
    // (upper or lower side) and returns null when the ring stays full.
    FlagEntry* appendFlagEntry(bool upperSide, int32_t code);
};
