#pragma once

// Median-cut palette: up to 255 colours chosen by a recursive cut over the
// set of distinct 6-bit colours of an image (presence, not frequency; every
// box of the cut gives an entry, in pre-order), and the mapping of every
// pixel to its nearest entry.
//
// Pixels are 32-bit with three 8-bit components: the low byte (bits 0-7),
// the middle byte (8-15) and the high byte (16-23); bits 24-31 are ignored.

#include <array>
#include <cstdint>

constexpr int32_t PALETTE_ENTRIES = 256;
constexpr int32_t PRESENCE_CELLS = 64 * 64 * 64;

// Cell h * 4096 + m * 64 + l is non-zero when some pixel has the 6-bit
// colour (h, m, l). Process-wide work area of both passes.
extern std::array<uint8_t, PRESENCE_CELLS> PresenceHistogram;

// Entries written by the last build_palette.
extern int32_t palette_entry_count;

// A new palette of PALETTE_ENTRIES entries h << 18 | m << 10 | l << 2 in the
// input's byte order, unwritten entries 0; the caller frees it with
// std::free. Null when memory runs out.
uint32_t* build_palette(const uint32_t* image, int32_t width, int32_t height);

// A new index image, one byte per pixel (the nearest entry by the sum of
// absolute 6-bit differences, the lowest index of equally near ones), and
// the palette rewritten in place as Pixel32 (low and high byte exchanged).
// The caller frees the image with std::free. Null when memory runs out; the
// palette is then left as it was. Looks every distinct colour up once.
uint8_t* map_to_palette(const uint32_t* image, int32_t width, int32_t height, uint32_t* palette);
