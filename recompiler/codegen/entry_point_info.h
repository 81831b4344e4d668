#pragma once

// The ELF entry point record, computed by the driver at initialization and
// read by code generation (the function table registers the entry function).

#include <cstdint>

namespace cindral {

struct EntryPointInfo {
    bool valid = false;          // the ELF has an entry point inside loaded code
    uint32_t entryAddress = 0;   // guest address of the entry point
    uint32_t bssStart = 0;       // first address of the zero-initialised data
    uint32_t bssEnd = 0;         // end (exclusive) of the zero-initialised data
    uint32_t gp = 0;             // value of the _gp symbol
};

}  // namespace cindral
