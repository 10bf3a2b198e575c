#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/sharp_scale.h"

namespace {

struct LetterboxCase {
    int32_t output_width;
    int32_t output_height;
    ScreenRect expected;
};

TEST(Screen, LetterboxFitsTheLargestFourByThreeRectangleInTheMiddle)
{
    const std::vector<LetterboxCase> cases = {
        {1024, 768, {0, 0, 1024, 768}},     // 4:3 fills the screen
        {1920, 1080, {240, 0, 1440, 1080}},  // bars left and right
        {1366, 768, {171, 0, 1024, 768}},    // odd margin: one more pixel on the right
        {1280, 1024, {0, 32, 1280, 960}},    // bars above and below
        {801, 600, {0, 0, 800, 600}},        // a pixel too wide
        {640, 481, {0, 0, 640, 480}},        // a pixel too tall
        {3, 2, {0, 0, 2, 2}},                // never larger than the output
        {0, 0, {0, 0, 0, 0}},                // a window with no area
    };
    for (const LetterboxCase& c : cases) {
        ScreenRect r = screen_letterbox(c.output_width, c.output_height);
        EXPECT_EQ(r.x, c.expected.x) << c.output_width << "x" << c.output_height;
        EXPECT_EQ(r.y, c.expected.y) << c.output_width << "x" << c.output_height;
        EXPECT_EQ(r.width, c.expected.width) << c.output_width << "x" << c.output_height;
        EXPECT_EQ(r.height, c.expected.height) << c.output_width << "x" << c.output_height;
    }
}

TEST(Screen, PrescaleIsTheSmallestWholeMultipleThatReachesTheRectangle)
{
    struct Case {
        int32_t width, height;
        ScreenScale expected;
    };
    for (const Case& c : std::vector<Case>{
             {1440, 1080, {5, 6}},  // 4.5 x 5.4
             {1280, 960, {4, 5}},   // exact across, 4.8 down
             {800, 600, {3, 3}},    // 2.5 x 3
             {1600, 1200, {5, 6}},  // exact both ways
             {320, 200, {1, 1}},
             {100, 50, {1, 1}},     // smaller than the frame: never below 1
             {0, 0, {1, 1}},
         }) {
        ScreenScale s = screen_prescale(320, 200, c.width, c.height);
        EXPECT_EQ(s.x, c.expected.x) << c.width << "x" << c.height;
        EXPECT_EQ(s.y, c.expected.y) << c.width << "x" << c.height;
    }
}

TEST(Screen, WindowIsTheLargestMultipleOf320By240InFourFifthsOfTheScreen)
{
    struct Case {
        int32_t screen_width, screen_height, width, height;
    };
    for (const Case& c : std::vector<Case>{
             {1920, 1080, 960, 720},   // 1536 x 864 available
             {2560, 1440, 1280, 960},  // 2048 x 1152
             {1280, 960, 960, 720},    // 1024 x 768
             {800, 600, 640, 480},     // exactly two
             {1600, 1200, 1280, 960},  // exactly four
             {3840, 2160, 2240, 1680}, // 3072 x 1728: seven
             {640, 480, 320, 240},     // never smaller than one
             {0, 0, 320, 240},
         }) {
        ScreenRect r = screen_window_size(c.screen_width, c.screen_height);
        EXPECT_EQ(r.width, c.width) << c.screen_width << "x" << c.screen_height;
        EXPECT_EQ(r.height, c.height) << c.screen_width << "x" << c.screen_height;
    }
}

// The 32-bit layouts: the same colours as the packed one, in the screen's
// order with a zero fourth byte or in a canvas's with an opaque one, and
// rows placed by the pitch, with what lies between them untouched.
TEST(SharpScale, ThirtyTwoBitPixelsHoldThePackedOnesColoursAtTheirPitch)
{
    std::mt19937 random(7);
    std::vector<Pixel32> picture(32 * 20);
    for (Pixel32& p : picture)
        p = random() & 0xFFFFFF;
    struct Layout {
        SharpLayout layout;
        std::array<int32_t, 3> offset;  // of red, green, blue
        uint8_t fourth;
    };
    for (Layout layout : {Layout{SharpLayout::Xrgb32, {2, 1, 0}, 0}, Layout{SharpLayout::Rgba32, {0, 1, 2}, 0xFF}})
        for (auto [width, height] : {std::pair{32, 20}, std::pair{144, 108}, std::pair{100, 61}}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(layout.layout)) + ": " + std::to_string(width) + "x"
                         + std::to_string(height));
            std::vector<uint8_t> packed(static_cast<size_t>(width) * height * 3);
            sharp_scale({picture.data(), 32 * 4, 32, 20}, {packed.data(), width * 3, width, height, SharpLayout::Rgb24});
            ptrdiff_t pitch = width * 4 + 12;
            std::vector<uint8_t> screen(static_cast<size_t>(pitch) * height, 0xAB);
            sharp_scale({picture.data(), 32 * 4, 32, 20}, {screen.data(), pitch, width, height, layout.layout});
            for (int32_t y = 0; y < height; y++) {
                for (int32_t x = 0; x < width; x++) {
                    const uint8_t* rgb = &packed[(static_cast<size_t>(y) * width + x) * 3];
                    const uint8_t* four = &screen[y * pitch + x * 4];
                    ASSERT_EQ((std::vector<uint8_t>{four[layout.offset[0]], four[layout.offset[1]], four[layout.offset[2]],
                                                    four[3]}),
                              (std::vector<uint8_t>{rgb[0], rgb[1], rgb[2], layout.fourth}))
                        << "at " << x << "," << y;
                }
                for (ptrdiff_t i = width * 4; i < pitch; i++)
                    ASSERT_EQ(screen[y * pitch + i], 0xAB) << "row " << y << " wrote past its pixels";
            }
        }
}

// Each output pixel is the rounded mean of the one or two picture pixels
// it covers across, weighted by how much of each, and then of the one or
// two such blends it covers down: across at widths whose blends have wholes
// from 2 (1440: 4.5 pixels each) to 320 (321), down at rows within one
// picture row and across an edge, in every channel of every pixel.
TEST(SharpScale, PixelsAreTheRoundedMeanOfWhatTheyCoverAcrossThenDown)
{
    struct Case {
        int32_t width, height;
        std::vector<std::pair<int32_t, int32_t>> outputs;
    };
    for (const Case& c : std::vector<Case>{
             {320, 4, {{321, 4}, {333, 4}, {1000, 4}, {1366, 4}, {1440, 4}, {1441, 4}, {2560, 4}, {4099, 4}}},
             {40, 25, {{40, 25}, {41, 26}, {100, 61}, {123, 200}, {333, 77}}},
         }) {
        const int32_t width = c.width, height = c.height;
        std::mt19937 random(11);
        std::vector<Pixel32> picture(static_cast<size_t>(width) * height);
        for (Pixel32& p : picture)
            p = random() & 0xFFFFFF;
        picture[0] = picture[1] = picture[width] = picture[width + 1] = 0xFFFFFF;  // the largest sums
        // Output pixel p spans [p * picture, (p + 1) * picture) in units of which a picture pixel is `output`.
        auto cover = [](int32_t p, int32_t picture_size, int32_t output) {
            int32_t first = p * picture_size / output;
            return std::pair{first, std::min((p + 1) * picture_size, (first + 1) * output) - p * picture_size};
        };
        for (auto [output_width, output_height] : c.outputs) {
            SCOPED_TRACE(std::to_string(output_width) + "x" + std::to_string(output_height));
            std::vector<uint8_t> rgb(static_cast<size_t>(output_width) * output_height * 3);
            sharp_scale({picture.data(), width * 4, width, height},
                        {rgb.data(), output_width * 3, output_width, output_height, SharpLayout::Rgb24});
            for (int32_t y = 0; y < output_height; y++)
                for (int32_t x = 0; x < output_width; x++) {
                    const auto [row, rows_covered] = cover(y, height, output_height);
                    const std::pair<int32_t, int32_t> columns = cover(x, width, output_width);
                    const int32_t column = columns.first, columns_covered = columns.second;
                    for (int32_t k = 0; k < 3; k++) {
                        auto across = [&](int32_t r) {
                            auto at = [&](int32_t i) { return picture[r * width + i] >> (16 - 8 * k) & 0xFF; };
                            uint32_t b = columns_covered < width ? at(column + 1) : 0;
                            return (columns_covered * at(column) + (width - columns_covered) * b + width / 2) / width;
                        };
                        uint32_t b = rows_covered < height ? across(row + 1) : 0;
                        uint32_t mean = (rows_covered * across(row) + (height - rows_covered) * b + height / 2) / height;
                        ASSERT_EQ(rgb[(static_cast<size_t>(y) * output_width + x) * 3 + k], mean)
                            << x << "," << y << " channel " << k;
                    }
                }
        }
    }
}

TEST(SharpScale, FitsOnlyOutputsFromThePicturesSizeToTheLargest)
{
    EXPECT_TRUE(sharp_scale_fits(320, 200, 320, 200));
    EXPECT_TRUE(sharp_scale_fits(320, 200, 2880, 2160));
    EXPECT_FALSE(sharp_scale_fits(320, 200, 319, 240));  // a window made smaller than the picture
    EXPECT_FALSE(sharp_scale_fits(320, 200, 640, 199));
    EXPECT_FALSE(sharp_scale_fits(320, 200, SHARP_MAX_WIDTH + 1, 1200));
    EXPECT_FALSE(sharp_scale_fits(320, SHARP_MAX_PICTURE_HEIGHT + 1, 640, 640));
}

// The flips that came early wait the rest of a refresh, to the nearest
// millisecond; those that waited a refresh themselves wait nothing. Unknown
// and implausible rates count as 60 Hz.
TEST(ScreenPace, WaitsTheRestOfARefresh)
{
    struct Case {
        uint64_t since_last;  // microseconds
        int32_t rate;
        uint32_t wait;  // milliseconds
    };
    for (const Case& c : std::initializer_list<Case>{
             {0, 60, 17}, {5000, 60, 12}, {16000, 60, 1}, {16200, 60, 0}, {16666, 60, 0}, {40000, 60, 0},
             {0, 144, 7}, {3000, 75, 10}, {0, 0, 17}, {0, 23, 17}, {0, 501, 17}, {1000, 500, 1}}) {
        SCOPED_TRACE(std::to_string(c.since_last) + " us at " + std::to_string(c.rate) + " Hz");
        EXPECT_EQ(screen_pace_wait(c.since_last, c.rate), c.wait);
    }
}

}  // namespace
