// The PNG loader on arbitrary files, from memory through the same path as
// a load from disk.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/png_loader.h"

// Images up to 2^24 pixels are accepted, but 64 MiB of pixels per input
// would only slow the search; such headers are left to the unit tests.
// A header is read wherever the four letters "IHDR" stand, so every one of
// them is looked at, and a header cut off by the end of the input counts
// too: the loader reads zeros past the end, so 23 bytes can announce a
// 16128 x 15616 image.
static bool announces_large_image(const uint8_t* data, size_t size)
{
    constexpr uint64_t MAX_PIXELS = 1 << 20;
    auto byte = [&](size_t i) -> uint64_t { return i < size ? data[i] : 0; };
    auto u32 = [&](size_t i) { return byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3); };
    for (size_t i = 0; i + 4 <= size; i++) {
        if (std::memcmp(data + i, "IHDR", 4) == 0 && u32(i + 4) * u32(i + 8) > MAX_PIXELS)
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
