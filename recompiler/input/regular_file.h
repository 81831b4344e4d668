#pragma once

// Reading a whole input file, refusing anything that is not a regular file.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace cindral {

struct RegularFileContents {
    std::vector<uint8_t> bytes;
    std::string failure;      // why the file was not read; empty when it was
    bool openFailed = false;  // the failure is that the path could not be examined or opened
};

// The bytes of `path` when it names a regular file (or a link to one) of at
// most `maxSize` bytes. A directory, device, FIFO or socket is refused before
// it is opened for reading, and the open itself never waits for a FIFO's
// writer, so nothing here blocks or reads without end.
RegularFileContents readRegularFile(const std::string& path,
                                    uint64_t maxSize = std::numeric_limits<uint64_t>::max());

}  // namespace cindral
