#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/screen.h"

// A picture read back from a screen, and what the tests ask of the way a
// frame shows in it.

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, row by row

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Where the demo's picture shows on a screen of the given size: the 4:3
// rectangle of the whole screen, or of a window in the screen's middle.
ScreenRect picture_place(int screen_width, int screen_height, bool windowed);

// Writes it as a PNG file, for a person to look at.
void save_png(const Screenshot& shot, const std::string& path);

// Frames of white and black stripes one pixel wide, white on the odd
// columns or on the odd rows.
std::vector<Pixel32> column_stripes();
std::vector<Pixel32> row_stripes();

// Stripes shown sharply in `shown`: every stripe covers the same width (or
// height) of the screen, to within a small part of a screen pixel, and an
// edge between two stripes blends over at most one screen pixel. Adds a
// test failure otherwise.
void expect_even_stripes(const Screenshot& shot, const ScreenRect& shown, bool columns);

// The frame shown in `shown` by pure nearest neighbour: every screen pixel
// is exactly the frame pixel under it.
void expect_nearest_neighbour(const Screenshot& shot, const ScreenRect& shown, const std::vector<Pixel32>& frame);

// Black everywhere outside `shown`.
void expect_black_around(const Screenshot& shot, const ScreenRect& shown);
