#pragma once

// The 16 KiB VU1 code image, from a raw file or from an ELF's VU1 overlays.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

inline constexpr uint32_t kCodeImageSize = 16384;

// Reads every byte of the file into `bytes`; false (bytes untouched) when it
// cannot be opened.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes);

// Builds the image from the overlays listed in `.DVP.ovlytab`, printing one
// "overlay <i>: <L> bytes -> VU 0x<addr>" line per copied overlay on `log`.
// On a fault stores its message in `error` and returns false.
bool imageFromElf(const std::vector<uint8_t>& elf, std::vector<uint8_t>& image, std::string& error,
                  std::ostream& log);
