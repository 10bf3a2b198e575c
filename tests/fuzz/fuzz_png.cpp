// The PNG loader on arbitrary files, from memory through the same path as
// a load from disk.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/png_loader.h"

// Sides up to 16384 are accepted, but an image of a gigabyte per input
// would only slow the search; such headers are left to the unit tests.
// A header is read wherever the four letters "IHDR" stand, so every one of
// them is looked at.
static bool announces_large_image(const uint8_t* data, size_t size)
{
    constexpr uint64_t MAX_PIXELS = 1 << 20;
    for (size_t i = 0; i + 12 <= size; i++) {
        if (std::memcmp(data + i, "IHDR", 4) != 0)
            continue;
        const uint8_t* p = data + i + 4;
        uint64_t width = uint64_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
        uint64_t height = uint64_t{p[4]} << 24 | p[5] << 16 | p[6] << 8 | p[7];
        if (width * height > MAX_PIXELS)
            return true;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (announces_large_image(data, size))
        return -1;
    Image32* image = png_load_memory(data, size);
    if (image) {
        if (image->width < 0 || image->height < 0 || (png_error_count() != 0))
            std::abort();
        std::free(image);
    }
    return 0;
}
