#pragma once

// Row converters from the Pixel32 frame into the eight RGB layouts a display
// mode can have, and the choice of one for a reported layout.

#include <cstdint>

#include "common/types.h"

// Reads count pixels from source and writes count packed pixels of 4, 3 or
// 2 bytes at destination, leftmost first. Source and destination never overlap.
using ConvertRowFn = void (*)(const Pixel32* source, uint8_t* destination, uint32_t count);

void convert_row_rgb32(const Pixel32* source, uint8_t* destination, uint32_t count);
void convert_row_bgr32(const Pixel32* source, uint8_t* destination, uint32_t count);
void convert_row_rgb24(const Pixel32* source, uint8_t* destination, uint32_t count);
void convert_row_bgr24(const Pixel32* source, uint8_t* destination, uint32_t count);
void convert_row_rgb565(const Pixel32* source, uint8_t* destination, uint32_t count);
void convert_row_bgr565(const Pixel32* source, uint8_t* destination, uint32_t count);
void convert_row_rgb555(const Pixel32* source, uint8_t* destination, uint32_t count);
void convert_row_bgr555(const Pixel32* source, uint8_t* destination, uint32_t count);

// The converter for a layout given as bits per pixel and three channel
// masks (exact match on all four), or nullptr when none fits.
ConvertRowFn select_converter(uint32_t bits, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask);
