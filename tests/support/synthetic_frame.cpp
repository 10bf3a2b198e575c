/*
 * Fills the demo's shared tables, texture and palette, plus a logo, from fixed integer formulas.
 * Later calls refill the same storage.
 */
#include "support/synthetic_frame.h"

#include <array>

#include "demo/memory.h"
#include "demo/tables.h"

const Image32* prepare_synthetic_frame_inputs()
{
    static std::array<Pixel32, 256> palette;
    static Image32* logo = image32_alloc(FRAME_WIDTH, FRAME_HEIGHT);

    build_radial_table();
    build_angle_table();
    build_grid_offsets();
    for (uint32_t i = 0; i < TEXTURE_SIZE; i++) {
        auto texel = static_cast<uint8_t>((i * i * 7 + (i >> 8) * 13) & 0xFF);
        IndexedTexture[i] = texel;
        // The second copy repeats the first, so an index running past TEXTURE_SIZE reads the
        // wrapped texel.
        IndexedTexture[i + TEXTURE_SIZE] = texel;
    }
    for (uint32_t j = 0; j < 256; j++)
        palette[j] = ((j * 4) & 0xFC) << 16 | ((j * 2) & 0xFC) << 8 | (((255 - j) & 0xFC) >> 2);
    Palette = palette.data();
    for (uint32_t i = 0; i < FRAME_PIXELS; i++)
        logo->pixels()[i] = ((i * 2654435761u) >> 8) & 0x3F3F3F;
    return logo;
}
