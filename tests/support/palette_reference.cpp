#include "support/palette_reference.h"

#include <cstdlib>

#include "quantize/palette.h"

// The 6-bit components of a pixel or an entry in the input's byte order:
// bits 2-7 of each byte, high byte first.
static int32_t high_of(uint32_t value) { return static_cast<int32_t>(value >> 18 & 63); }
static int32_t middle_of(uint32_t value) { return static_cast<int32_t>(value >> 10 & 63); }
static int32_t low_of(uint32_t value) { return static_cast<int32_t>(value >> 2 & 63); }

std::vector<uint8_t> map_to_palette_exhaustive(const uint32_t* image, int32_t width, int32_t height,
                                               uint32_t* palette)
{
    std::vector<uint8_t> indices(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < indices.size(); i++) {
        int32_t best_distance = 192;  // above the largest possible, 3 * 63
        for (int32_t j = 0; j < PALETTE_ENTRIES; j++) {
            int32_t d = std::abs(low_of(image[i]) - low_of(palette[j]))
                      + std::abs(middle_of(image[i]) - middle_of(palette[j]))
                      + std::abs(high_of(image[i]) - high_of(palette[j]));
            if (d < best_distance) {  // strictly nearer: the lowest of equally near entries stays
                best_distance = d;
                indices[i] = static_cast<uint8_t>(j);
            }
        }
    }
    // To Pixel32: the low and the high byte exchanged, each component a multiple of 4.
    for (int32_t j = 0; j < PALETTE_ENTRIES; j++)
        palette[j] = static_cast<uint32_t>(low_of(palette[j]) << 18 | middle_of(palette[j]) << 10
                                           | high_of(palette[j]) << 2);
    return indices;
}
