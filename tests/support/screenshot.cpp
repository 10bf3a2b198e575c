/*
 * Computes where the picture should lie on a screen, makes striped test frames, and checks a
 * screenshot against them pixel by pixel. picture_place gives the rectangle that the checks take
 * as shown; expect_black_around covers what lies outside it, the other two what lies inside. The
 * checks use ASSERT macros, which record a failure and leave only the check itself, so the calling
 * test goes on. save_png stands apart and writes a screenshot to disk.
 */
#include "support/screenshot.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>

void save_png(const Screenshot& shot, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A file that cannot be opened is passed over without failing the test.
    if (!file)
        return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero and
    // leads straight to the cleanup.
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(shot.width), static_cast<png_uint_32>(shot.height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<unsigned char> row(static_cast<size_t>(shot.width) * 3);
        for (int y = 0; y < shot.height; y++) {
            for (int x = 0; x < shot.width; x++) {
                uint32_t p = shot.at(x, y);
                // Takes 0x00RRGGBB apart into the byte order red, green, blue; the casts drop the
                // higher bits.
                row[3 * x] = static_cast<unsigned char>(p >> 16);
                row[3 * x + 1] = static_cast<unsigned char>(p >> 8);
                row[3 * x + 2] = static_cast<unsigned char>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
    }
    // Either pointer may be null here, which libpng accepts.
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

ScreenRect picture_place(int screen_width, int screen_height, bool windowed)
{
    ScreenRect window = {0, 0, screen_width, screen_height};
    if (windowed) {
        window = screen_window_size(screen_width, screen_height);
        // An 800-pixel window on a 1920-pixel screen starts at 560.
        window.x = (screen_width - window.width) / 2;
        window.y = (screen_height - window.height) / 2;
    }
    ScreenRect shown = screen_letterbox(window.width, window.height);
    // The letterbox is worked out from the window's size alone, so its place is relative to the
    // window and has to be moved to the window's corner.
    shown.x += window.x;
    shown.y += window.y;
    return shown;
}

static std::vector<Pixel32> stripes(bool columns)
{
    std::vector<Pixel32> frame(static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT);
    for (int32_t y = 0; y < FRAME_HEIGHT; y++)
        for (int32_t x = 0; x < FRAME_WIDTH; x++)
            frame[static_cast<size_t>(y) * FRAME_WIDTH + x] = ((columns ? x : y) & 1) ? 0xFFFFFF : 0;
    return frame;
}

std::vector<Pixel32> column_stripes() { return stripes(true); }
std::vector<Pixel32> row_stripes() { return stripes(false); }

// Walks one line through the middle of the picture, adds up the light that falls on each white
// stripe, and compares the sums with the width a stripe should have.
void expect_even_stripes(const Screenshot& shot, const ScreenRect& shown, bool columns)
{
    int32_t frame_size = columns ? FRAME_WIDTH : FRAME_HEIGHT;
    int32_t screen_size = columns ? shown.width : shown.height;
    int32_t across = columns ? shown.height : shown.width;
    // The stripes run across the picture: every line along it is the same.
    auto whiteness = [&](int32_t along, int32_t line) {
        // The blue byte alone serves as brightness, as the stripes are black and white.
        uint32_t p = columns ? shot.at(shown.x + along, shown.y + line) : shot.at(shown.x + line, shown.y + along);
        return static_cast<double>(p & 0xFF) / 255.0;
    };
    std::vector<double> coverage(static_cast<size_t>(frame_size), 0.0);
    int32_t blends_in_a_row = 0;
    for (int32_t s = 0; s < screen_size; s++) {
        // The middle line is measured; the first and last lines must match it to within one and a
        // half of 255 levels.
        double w = whiteness(s, across / 2);
        for (int32_t line : {0, across - 1})
            ASSERT_NEAR(whiteness(s, line), w, 1.5 / 255) << "line " << line << " differs at " << s;
        // The frame stripes this screen pixel overlaps: one, or two side by side.
        int32_t first = static_cast<int32_t>(int64_t{s} * frame_size / screen_size);
        // Minus one keeps a stripe that only touches the pixel's far edge out. With 320 stripes on
        // 800 pixels, pixel 4 ends exactly where stripe 2 begins: 1599 / 800 gives 1, where 1600
        // would give 2.
        int32_t last = static_cast<int32_t>((int64_t{s + 1} * frame_size - 1) / screen_size);
        // Of two neighbouring stripes one is odd, so the pixel's light belongs to a single white
        // stripe; -1 means that the pixel lies wholly on black.
        int32_t white = (first & 1) ? first : (last & 1) ? last : -1;
        if (white < 0)
            ASSERT_LT(w, 1.5 / 255) << "light where no white stripe is, at " << s;
        else
            coverage[static_cast<size_t>(white)] += w;
        // Neither black nor white within the tolerance, so the pixel holds an edge.
        bool blended = w > 1.5 / 255 && w < 1 - 1.5 / 255;
        blends_in_a_row = blended ? blends_in_a_row + 1 : 0;
        ASSERT_LE(blends_in_a_row, 1) << "an edge blends over more than one screen pixel at " << s;
    }
    // The outermost stripes meet the picture's edge; the others are whole.
    double expected = static_cast<double>(screen_size) / frame_size;
    // At 320 stripes on 800 pixels, 2.5 is expected: stripe 1 gets half of pixel 2 and the whole
    // of pixels 3 and 4.
    for (int32_t stripe = 1; stripe < frame_size - 1; stripe += 2)
        ASSERT_NEAR(coverage[static_cast<size_t>(stripe)], expected, 0.15)
            << (columns ? "column " : "row ") << stripe << " of " << screen_size << " screen pixels";
}

void expect_nearest_neighbour(const Screenshot& shot, const ScreenRect& shown, const std::vector<Pixel32>& frame)
{
    for (int32_t y = 0; y < shown.height; y++) {
        // The division rounds down: with 240 rows shown on 600, screen row 4 shows frame row 960 /
        // 600 = 1.
        int64_t frame_y = int64_t{y} * FRAME_HEIGHT / shown.height;
        for (int32_t x = 0; x < shown.width; x++) {
            int64_t frame_x = int64_t{x} * FRAME_WIDTH / shown.width;
            ASSERT_EQ(shot.at(shown.x + x, shown.y + y), frame[static_cast<size_t>(frame_y * FRAME_WIDTH + frame_x)])
                << "screen pixel " << shown.x + x << "," << shown.y + y;
        }
    }
}

void expect_black_around(const Screenshot& shot, const ScreenRect& shown)
{
    for (int y = 0; y < shot.height; y++) {
        for (int x = 0; x < shot.width; x++) {
            // The right and bottom bounds are exclusive: a pixel at shown.x + shown.width already
            // has to be black.
            bool inside = x >= shown.x && x < shown.x + shown.width && y >= shown.y && y < shown.y + shown.height;
            if (!inside) {
                ASSERT_EQ(shot.at(x, y), 0u) << "bar pixel " << x << "," << y;
            }
        }
    }
}
