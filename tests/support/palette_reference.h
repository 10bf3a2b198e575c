#pragma once

#include <cstdint>
#include <vector>

// The palette mapping by a full search of all 256 entries for every pixel,
// written straight from its definition: the reference that map_to_palette's
// cached search is checked and measured against. Gives the index image and
// rewrites the palette in place as map_to_palette does.
std::vector<uint8_t> map_to_palette_exhaustive(const uint32_t* image, int32_t width, int32_t height,
                                               uint32_t* palette);
