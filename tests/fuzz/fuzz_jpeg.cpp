// The JPEG decoder on arbitrary streams, given exactly their length:
// libFuzzer hands each input over in a buffer of its own size, so any read
// past the end is a finding.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/jpeg_decoder.h"

// Sides up to 8192 are accepted, and a scan cut short decodes on zeros to
// the frame's end, so a four-byte size field costs a full decode of up to
// 64 Mpixels. Frames above a quarter of a megapixel only slow the search;
// they are left to the unit tests. A frame header is read wherever a
// marker stands, so every FF C0 is looked at.
static bool announces_large_frame(const uint8_t* data, size_t size)
{
    constexpr uint32_t MAX_PIXELS = 1 << 18;
    for (size_t i = 0; i + 9 <= size; i++) {
        if (data[i] != 0xFF || data[i + 1] != 0xC0)
            continue;
        const uint8_t* p = data + i + 5;
        uint32_t height = p[0] << 8 | p[1];
        uint32_t width = p[2] << 8 | p[3];
        if (width * height > MAX_PIXELS)
            return true;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT32_MAX || announces_large_frame(data, size))
        return -1;
    RgbaPixel* pixels = jpeg_decode(data, static_cast<int32_t>(size));
    if (pixels) {
        if (Jpeg.width <= 0 || Jpeg.height <= 0 || Jpeg.samples != nullptr)
            std::abort();
        std::free(pixels);
    }
    return 0;
}
