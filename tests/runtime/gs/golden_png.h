#pragma once
// Golden pictures as small 8-bit RGBA PNG files, read and written through
// libpng's simplified interface. 8-bit RGBA is neither premultiplied nor
// gamma-converted on either side, so the bytes round-trip exactly.

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gstest {

struct RgbaPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width x height pixels, R, G, B, A bytes each, rows top down

    // The pixel as a CT32 word: R in bits 0-7, G 8-15, B 16-23, A 24-31.
    std::uint32_t word(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    void setWord(std::uint32_t x, std::uint32_t y, std::uint32_t w) {
        std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(w >> (8 * i));
    }
};

inline RgbaPicture makePicture(std::uint32_t width, std::uint32_t height) {
    RgbaPicture pic;
    pic.width = width;
    pic.height = height;
    pic.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return pic;
}

// Decodes a PNG file into 8-bit RGBA; false with libpng's message on failure.
inline bool readPng(const std::string& path, RgbaPicture& out, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

// Encodes 8-bit RGBA as a PNG file.
inline bool writePng(const std::string& path, const RgbaPicture& pic, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = pic.width;
    image.height = pic.height;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pic.rgba.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    return true;
}

}  // namespace gstest
