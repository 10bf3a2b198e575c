#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo/compose.h"
#include "demo/memory.h"
#include "image/png_loader.h"
#include "support/paths.h"
#include "support/process.h"

// data/logo.png is stored upside down with red and blue exchanged, so that
// the frame composition shows it upright. The check: the demo's own loader
// and composition over a black picture give exactly the upright preview
// that the logo tool draws from the same source. And tunnel-logo turns a
// person's own picture into such a file.

namespace {

// The frame that shows a logo file: the demo's loader and composition over
// a black picture, at an order that shows the logo and adds no tint.
std::vector<Pixel32> shown_over_black(const std::string& path)
{
    std::unique_ptr<Image32, decltype(&std::free)> logo(png_load(path.c_str()), &std::free);
    EXPECT_NE(logo, nullptr) << path;
    if (!logo)
        return {};
    EXPECT_EQ(logo->width, FRAME_WIDTH);
    EXPECT_EQ(logo->height, FRAME_HEIGHT);
    static const std::array<Pixel32, 256> black{};
    Palette = black.data();
    IndexFrame.fill(0);
    compose_frame(16, 0, logo.get());
    return std::vector<Pixel32>(FrameBuffer.begin(), FrameBuffer.end());
}

std::vector<Pixel32> read_rgb_png(const std::string& path, int32_t& width, int32_t& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<Pixel32> pixels;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return pixels;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return pixels;
    width = static_cast<int32_t>(image.width);
    height = static_cast<int32_t>(image.height);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        pixels.push_back(static_cast<Pixel32>(rgb[i]) << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return pixels;
}

TEST(Logo, ShowsUprightInItsColoursOverTheFrame)
{
    std::string tool = binary_path("tools/make_logo");
    ASSERT_TRUE(std::filesystem::exists(tool)) << "build the make_logo tool first";
    std::string remade = binary_path("test_logo_remade.png");
    std::string preview = binary_path("test_logo_preview.png");
    ASSERT_EQ(std::system((tool + " " + remade + " " + preview).c_str()), 0);
    int32_t width = 0, height = 0;
    std::vector<Pixel32> upright = read_rgb_png(preview, width, height);
    ASSERT_EQ(width, FRAME_WIDTH);
    ASSERT_EQ(height, FRAME_HEIGHT);

    std::vector<Pixel32> shown = shown_over_black(source_path("data/logo.png"));
    ASSERT_EQ(shown.size(), upright.size());
    EXPECT_TRUE(shown == upright) << "data/logo.png differs from what tools/make_logo draws, or shows turned";

    // And on its own terms: the title's chrome is white in the top bar of
    // its T and warm, red well above blue, low in the T's stem.
    auto red = [&](int32_t x, int32_t y) { return (shown[static_cast<size_t>(y * FRAME_WIDTH + x)] >> 16) & 0xFF; };
    auto green = [&](int32_t x, int32_t y) { return (shown[static_cast<size_t>(y * FRAME_WIDTH + x)] >> 8) & 0xFF; };
    auto blue = [&](int32_t x, int32_t y) { return shown[static_cast<size_t>(y * FRAME_WIDTH + x)] & 0xFF; };
    EXPECT_GT(std::min({red(48, 63), green(48, 63), blue(48, 63)}), 200u);
    EXPECT_GT(red(40, 102), blue(40, 102) + 100);
    std::remove(remade.c_str());
    std::remove(preview.c_str());
}

// An ordinary picture as a person would save it, top row first, in the
// colours 0x00RRGGBB, with 8 or 16 bits per sample (a 16-bit sample is the
// 8-bit one times 257) and, where `alpha` is given, an alpha sample each.
void write_picture(const std::string& path, int32_t width, int32_t height, const std::vector<Pixel32>& pixels,
                   int depth, const std::vector<uint8_t>& alpha = {})
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    int colour_type = alpha.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    int samples = alpha.empty() ? 3 : 4;
    std::vector<uint8_t> row(static_cast<size_t>(width) * samples * (depth / 8));
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            size_t i = static_cast<size_t>(y) * width + x;
            uint8_t values[4] = {static_cast<uint8_t>(pixels[i] >> 16), static_cast<uint8_t>(pixels[i] >> 8),
                                 static_cast<uint8_t>(pixels[i]), alpha.empty() ? uint8_t{0} : alpha[i]};
            for (int k = 0; k < samples; k++) {
                if (depth == 8) {
                    row[static_cast<size_t>(x) * samples + k] = values[k];
                } else {  // big-endian: the same byte twice is the value times 257
                    row[(static_cast<size_t>(x) * samples + k) * 2] = values[k];
                    row[(static_cast<size_t>(x) * samples + k) * 2 + 1] = values[k];
                }
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// A picture whose every part shows where it is and which way up: red grows
// to the right, green downwards, blue along the diagonal.
std::vector<Pixel32> ordinary_picture(int32_t width, int32_t height)
{
    std::vector<Pixel32> pixels;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            pixels.push_back(static_cast<Pixel32>(x * 255 / (width - 1)) << 16 |
                             static_cast<Pixel32>(y * 255 / (height - 1)) << 8 | static_cast<Pixel32>((x + y) & 0xFF));
    return pixels;
}

// Each pixel twice as wide and twice as tall.
std::vector<Pixel32> doubled(const std::vector<Pixel32>& pixels, int32_t width, int32_t height)
{
    std::vector<Pixel32> out;
    for (int32_t y = 0; y < height * 2; y++)
        for (int32_t x = 0; x < width * 2; x++)
            out.push_back(pixels[static_cast<size_t>(y / 2) * width + x / 2]);
    return out;
}

// tunnel-logo on a person's picture: through the demo's own loader and
// composition it shows upright in its own colours. A picture of the frame's
// shape shows whole; one twice as large shows at half its size, each pixel
// the mean of the four it covers; a narrower one in the middle, black on
// both sides; what is transparent shows black.
TEST(Logo, APictureOfOnesOwnShowsUprightInItsColours)
{
    std::string tool = binary_path("tools/tunnel-logo");
    ASSERT_TRUE(std::filesystem::exists(tool)) << "build the tunnel-logo tool first";
    std::string folder = make_temporary_folder();
    std::vector<Pixel32> frame_sized = ordinary_picture(FRAME_WIDTH, FRAME_HEIGHT);
    std::vector<Pixel32> narrow = ordinary_picture(160, 200);
    std::vector<Pixel32> narrow_shown(FRAME_PIXELS, 0);
    for (int32_t y = 0; y < FRAME_HEIGHT; y++)
        std::copy_n(&narrow[static_cast<size_t>(y) * 160], 160, &narrow_shown[static_cast<size_t>(y) * FRAME_WIDTH + 80]);
    // Transparent in its left half: there it shows black.
    std::vector<uint8_t> half_clear(static_cast<size_t>(FRAME_PIXELS) * 4);
    std::vector<Pixel32> right_half(FRAME_PIXELS, 0);
    for (int32_t y = 0; y < FRAME_HEIGHT * 2; y++)
        for (int32_t x = 0; x < FRAME_WIDTH * 2; x++)
            half_clear[static_cast<size_t>(y) * FRAME_WIDTH * 2 + x] = x < FRAME_WIDTH ? 0 : 255;
    for (int32_t i = 0; i < FRAME_PIXELS; i++)
        right_half[static_cast<size_t>(i)] = i % FRAME_WIDTH < FRAME_WIDTH / 2 ? 0 : frame_sized[static_cast<size_t>(i)];

    struct Case {
        const char* name;
        int32_t width, height;
        std::vector<Pixel32> pixels;
        int depth;
        std::vector<uint8_t> alpha;
        std::vector<Pixel32> shown;
        std::string said;  // what the tool says it did, after the file names
    };
    const Case cases[] = {
        {"8 bits", FRAME_WIDTH, FRAME_HEIGHT, frame_sized, 8, {}, frame_sized, "(320x200) as it is"},
        {"16 bits", FRAME_WIDTH, FRAME_HEIGHT, frame_sized, 16, {}, frame_sized,
         "(320x200) as it is, 16 bits per sample made 8"},
        {"twice the size, half transparent", FRAME_WIDTH * 2, FRAME_HEIGHT * 2,
         doubled(frame_sized, FRAME_WIDTH, FRAME_HEIGHT), 8, half_clear, right_half, "(640x400) fitted to 320x200"},
        {"narrower", 160, 200, narrow, 8, {}, narrow_shown, "(160x200) centred on black"},
    };
    for (const Case& c : cases) {
        std::string picture = folder + "/picture.png";
        write_picture(picture, c.width, c.height, c.pixels, c.depth, c.alpha);
        ProcessResult run = run_process({tool, "picture.png"}, folder, {}, 60);
        EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.output;
        EXPECT_EQ(run.output, "tunnel-logo: wrote logo.png: picture.png " + c.said +
                                  ", stored upside down with red and blue exchanged, so that the demo shows it upright\n")
            << c.name;
        EXPECT_TRUE(shown_over_black(folder + "/logo.png") == c.shown) << c.name;
    }
}

// What it cannot read, it says in one line, and writes nothing.
TEST(Logo, APictureThatCannotBeReadIsNamed)
{
    std::string tool = binary_path("tools/tunnel-logo");
    std::string folder = make_temporary_folder();
    write_file(folder + "/notes.png", "not a picture");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{tool, "notes.png"}, "tunnel-logo: notes.png: not a PNG file\n"},
        {{tool, "missing.png", "mine.png"}, "tunnel-logo: missing.png: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        ProcessResult run = run_process(c.args, folder, {}, 60);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output, c.line);
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/logo.png"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/mine.png"));
}

}  // namespace
