#pragma once

// The 16 KiB VU1 code image, from a raw file or from an ELF's VU1 overlays.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

inline constexpr uint32_t kCodeImageSize = 16384;

// Reads the file's bytes into `bytes`, at most `limit` of them; false (bytes
// untouched) when it cannot be opened. A read error after the open (a
// directory, for one) ends the reading and keeps the bytes read so far.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes,
              size_t limit = std::numeric_limits<size_t>::max());

// Reads a whole ELF file. Only a regular file is read, since a device or a
// pipe may never end; a directory opens and reads as no bytes. False (bytes
// untouched) for any other kind of file or when it cannot be opened.
bool readElfFile(const std::string& path, std::vector<uint8_t>& bytes);

// Builds the image from the overlays listed in `.DVP.ovlytab`, printing one
// "overlay <i>: <L> bytes -> VU 0x<addr>" line per copied overlay on `log`.
// On a fault stores its message in `error` and returns false.
bool imageFromElf(const std::vector<uint8_t>& elf, std::vector<uint8_t>& image, std::string& error,
                  std::ostream& log);
