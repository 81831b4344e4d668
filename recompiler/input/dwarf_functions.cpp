/*
 * Walks every compilation unit of an ELF file's DWARF information and turns each subprogram entry
 * into a Function when it has a usable address range that starts in a code section.
 * collectDwarfFunctions opens the file with libdwarf and steps through the unit headers. For each
 * unit it hands the root entry and the unit's low address, which is the base for range lists, to
 * an iterative tree walk. collectFromEntry filters entries by tag and range, subprogramRange
 * chooses between high_pc and a ranges list, and subprogramName takes the first name it finds.
 * Each helper holds an ErrorSlot so that error records are released.
 */
#include "recompiler/input/dwarf_functions.h"

#include <fcntl.h>
#include <libdwarf/dwarf.h>
#include <libdwarf/libdwarf.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "recompiler/input/elf_parser.h"
#include "recompiler/input/section_lookup.h"

namespace cindral {
namespace {

// Functions carry 32-bit addresses, so every kept range must end at or below this; ends are
// compared in 128 bits so that a sum past 64 bits cannot wrap under it.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

struct Range {
    uint64_t start;
    uint64_t end;
};

// Every libdwarf call gets an error slot; a reported error is released here.
class ErrorSlot {
public:
    explicit ErrorSlot(Dwarf_Debug dbg) : dbg_(dbg) {}
    ~ErrorSlot() { clear(); }
    // Releases the error left by the previous call before handing the slot out again, so one slot
    // can serve a sequence of calls without leaking.
    Dwarf_Error* out() {
        clear();
        return &error_;
    }
    void clear() {
        if (error_) dwarf_dealloc(dbg_, error_, DW_DLA_ERROR);
        error_ = nullptr;
    }

private:
    Dwarf_Debug dbg_;
    Dwarf_Error error_ = nullptr;
};

// The string of attribute `attr` of `die`, when it has one.
std::optional<std::string> attributeString(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Half attrNumber) {
    ErrorSlot err(dbg);
    Dwarf_Attribute attr = nullptr;
    // Both a missing attribute and an error yield nothing; the attribute handle exists only after
    // DW_DLV_OK, so nothing needs releasing on this path.
    if (dwarf_attr(die, attrNumber, &attr, err.out()) != DW_DLV_OK) return std::nullopt;
    char* text = nullptr;
    std::optional<std::string> result;
    // An attribute whose form is not a string leaves the result empty; the attribute is released
    // either way.
    if (dwarf_formstring(attr, &text, err.out()) == DW_DLV_OK && text) result = text;
    dwarf_dealloc(dbg, attr, DW_DLA_ATTR);
    return result;
}

// Range of a subprogram from its `.debug_ranges` list. Entries are relative to
// the unit's base address until a base-address-selection entry replaces it.
std::optional<Range> rangeFromList(Dwarf_Debug dbg, Dwarf_Die die, Dwarf_Attribute attr, uint64_t unitBase) {
    ErrorSlot err(dbg);
    Dwarf_Off offset = 0;
    if (dwarf_global_formref(attr, &offset, err.out()) != DW_DLV_OK) return std::nullopt;
    Dwarf_Ranges* ranges = nullptr;
    Dwarf_Signed count = 0;
    Dwarf_Unsigned bytes = 0;
    Dwarf_Off realOffset = 0;
    if (dwarf_get_ranges_b(dbg, offset, die, &realOffset, &ranges, &count, &bytes, err.out()) != DW_DLV_OK)
        return std::nullopt;
    uint64_t base = unitBase;
    bool contributed = false;
    unsigned __int128 lowest = 0, highest = 0;
    for (Dwarf_Signed i = 0; i < count; ++i) {
        const Dwarf_Ranges& r = ranges[i];
        // DW_RANGES_END stops the list early; a base-address-selection entry's second address
        // becomes the base for every entry after it.
        if (r.dwr_type == DW_RANGES_END) break;
        if (r.dwr_type == DW_RANGES_ADDRESS_SELECTION) {
            base = r.dwr_addr2;
            continue;
        }
        // With base 0x80000000, an entry (0x100, 0x180) gives [0x80000100, 0x80000180); the
        // 128-bit sums cannot wrap to a small address.
        const unsigned __int128 start = static_cast<unsigned __int128>(base) + r.dwr_addr1;
        const unsigned __int128 end = static_cast<unsigned __int128>(base) + r.dwr_addr2;
        // Empty or inverted entries add nothing.
        if (start >= end) continue;
        // The first contributing entry seeds both bounds, and the result spans the gaps between
        // entries: [0x100,0x180) and [0x400,0x420) give [0x100,0x420).
        if (!contributed) lowest = start, highest = end;
        contributed = true;
        lowest = std::min(lowest, start);
        highest = std::max(highest, end);
    }
    dwarf_ranges_dealloc(dbg, ranges, count);
    // A range is returned only when at least one non-empty entry contributed and the highest end
    // fits in 32 bits.
    if (contributed && highest <= kMax32 && lowest < highest) return Range{uint64_t(lowest), uint64_t(highest)};
    return std::nullopt;
}

// Prefers DW_AT_high_pc: a constant-class value is a length added to `low`, while an address-class
// value is the end itself, so low 0x1000 with constant 0x40 gives [0x1000, 0x1040). Without
// high_pc it uses a ranges attribute, and with neither it takes one 4-byte instruction at `low`.
std::optional<Range> subprogramRange(Dwarf_Debug dbg, Dwarf_Die die, uint64_t low, uint64_t unitBase) {
    ErrorSlot err(dbg);
    Dwarf_Addr high = 0;
    Dwarf_Half form = 0;
    Dwarf_Form_Class formClass = DW_FORM_CLASS_UNKNOWN;
    if (dwarf_highpc_b(die, &high, &form, &formClass, err.out()) == DW_DLV_OK) {
        const unsigned __int128 end =
            formClass == DW_FORM_CLASS_CONSTANT ? static_cast<unsigned __int128>(low) + high : high;
        if (low <= kMax32 && end <= kMax32 && low < end) return Range{low, uint64_t(end)};
        return std::nullopt;
    }
    Dwarf_Attribute attr = nullptr;
    const int rc = dwarf_attr(die, DW_AT_ranges, &attr, err.out());
    if (rc == DW_DLV_NO_ENTRY) {
        if (low <= kMax32) return Range{low, low + 4};
        return std::nullopt;
    }
    // Any other failure to read the ranges attribute drops the entry.
    if (rc != DW_DLV_OK) return std::nullopt;
    std::optional<Range> range = rangeFromList(dbg, die, attr, unitBase);
    dwarf_dealloc(dbg, attr, DW_DLA_ATTR);
    return range;
}

// The linkage names come first, then DW_AT_name, and the generated name from the start address is
// used only when the entry has no name at all.
std::string subprogramName(Dwarf_Debug dbg, Dwarf_Die die, uint32_t start) {
    if (auto name = attributeString(dbg, die, DW_AT_linkage_name)) return *name;
    if (auto name = attributeString(dbg, die, DW_AT_MIPS_linkage_name)) return *name;
    ErrorSlot err(dbg);
    char* text = nullptr;
    if (dwarf_diename(die, &text, err.out()) == DW_DLV_OK && text) return text;
    return AutoFunctionName(start);
}

// Only the start is tested against the code sections; the end may run past the section that holds
// the start.
void collectFromEntry(Dwarf_Debug dbg, Dwarf_Die die, uint64_t unitBase, const std::vector<Section>& sections,
                      std::vector<Function>& out) {
    ErrorSlot err(dbg);
    Dwarf_Half tag = 0;
    if (dwarf_tag(die, &tag, err.out()) != DW_DLV_OK || tag != DW_TAG_subprogram) return;
    Dwarf_Addr low = 0;
    if (dwarf_lowpc(die, &low, err.out()) != DW_DLV_OK) return;
    const std::optional<Range> range = subprogramRange(dbg, die, low, unitBase);
    if (!range || !findCodeSection(sections, range->start)) return;
    const uint32_t start = uint32_t(range->start);
    out.push_back(Function{subprogramName(dbg, die, start), start, uint32_t(range->end)});
}

// Visits `die`, its descendants and its following siblings in that order,
// releasing every entry visited. Iterative, so deep trees cannot exhaust the
// stack.
void VisitDieTreeAndCollectFunctions(Dwarf_Debug dbg, Dwarf_Die die, uint64_t unitBase,
                                     const std::vector<Section>& sections, std::vector<Function>& out) {
    // `chain` holds the path of entries not yet released. The top entry is either fresh, so it is
    // visited and then descended into, or it has no more children, so its next sibling replaces
    // it. For a root R with children A and B: R is visited and A pushed; A, having no child, is
    // replaced by B; B is popped; R, no longer fresh, is advanced and released.
    ErrorSlot err(dbg);
    std::vector<Dwarf_Die> chain{die};
    bool fresh = true;  // the entry on top has not been visited yet
    while (!chain.empty()) {
        Dwarf_Die current = chain.back();
        if (fresh) {
            collectFromEntry(dbg, current, unitBase, sections, out);
            Dwarf_Die child = nullptr;
            if (dwarf_child(current, &child, err.out()) == DW_DLV_OK) {
                chain.push_back(child);
                continue;
            }
        }
        Dwarf_Die sibling = nullptr;
        // The sibling is fetched before `current` is released, because the lookup starts from
        // `current`.
        const int rc = dwarf_siblingof_b(dbg, current, true, &sibling, err.out());
        dwarf_dealloc(dbg, current, DW_DLA_DIE);
        chain.pop_back();
        // When there is no sibling, the parent now on top is not visited again; it is only
        // advanced to its own sibling.
        fresh = rc == DW_DLV_OK;
        if (fresh) chain.push_back(sibling);
    }
}

}  // namespace

void collectDwarfFunctions(const std::string& path, const std::vector<Section>& sections, bool relocatable,
                           std::vector<Function>& out) {
    const int fd = open(path.c_str(), O_RDONLY);
    // A file that cannot be opened yields no functions and no message.
    if (fd < 0) return;
    // A library-wide switch, read when the debug information is opened.
    dwarf_set_reloc_application(relocatable ? 1 : 0);
    Dwarf_Debug dbg = nullptr;
    Dwarf_Error initError = nullptr;
    if (dwarf_init_b(fd, DW_DLC_READ, DW_GROUPNUMBER_BASE, nullptr, nullptr, &dbg, &initError) != DW_DLV_OK) {
        if (initError) dwarf_dealloc(dbg, initError, DW_DLA_ERROR);
        close(fd);
        return;
    }
    {
        ErrorSlot err(dbg);
        for (;;) {
            Dwarf_Unsigned headerLength = 0, typeOffset = 0, nextHeader = 0;
            Dwarf_Half version = 0, addressSize = 0, lengthSize = 0, extensionSize = 0, unitType = 0;
            Dwarf_Off abbrevOffset = 0;
            Dwarf_Sig8 signature;
            // Each successful call moves libdwarf on to the next unit; after the last unit, or on
            // an error, the loop ends.
            if (dwarf_next_cu_header_d(dbg, true, &headerLength, &version, &abbrevOffset, &addressSize, &lengthSize,
                                       &extensionSize, &signature, &typeOffset, &nextHeader, &unitType,
                                       err.out()) != DW_DLV_OK)
                break;
            Dwarf_Die root = nullptr;
            // A null entry asks for the root entry of the current unit; when that fails, the loop
            // moves on to the next header.
            if (dwarf_siblingof_b(dbg, nullptr, true, &root, err.out()) != DW_DLV_OK) continue;
            Dwarf_Addr unitBase = 0;
            // A unit without a low address uses base 0 for its range lists.
            if (dwarf_lowpc(root, &unitBase, err.out()) != DW_DLV_OK) unitBase = 0;
            VisitDieTreeAndCollectFunctions(dbg, root, unitBase, sections, out);
        }
    }
    Dwarf_Error finishError = nullptr;
    // Errors from finishing are ignored; the descriptor is closed only after libdwarf has been
    // released from it.
    dwarf_finish(dbg, &finishError);
    close(fd);
}

}  // namespace cindral
