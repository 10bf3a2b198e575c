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

// data/logo.png is stored upside down with red and blue exchanged, so that
// the frame composition shows it upright. The check: the demo's own loader
// and composition over a black picture give exactly the upright preview
// that the logo tool draws from the same source.

namespace {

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
    std::unique_ptr<Image32, decltype(&std::free)> logo(png_load(source_path("data/logo.png").c_str()), &std::free);
    ASSERT_NE(logo, nullptr);
    ASSERT_EQ(logo->width, FRAME_WIDTH);
    ASSERT_EQ(logo->height, FRAME_HEIGHT);

    std::string tool = binary_path("tools/make_logo");
    ASSERT_TRUE(std::filesystem::exists(tool)) << "build the make_logo tool first";
    std::string remade = binary_path("test_logo_remade.png");
    std::string preview = binary_path("test_logo_preview.png");
    ASSERT_EQ(std::system((tool + " " + remade + " " + preview).c_str()), 0);
    int32_t width = 0, height = 0;
    std::vector<Pixel32> upright = read_rgb_png(preview, width, height);
    ASSERT_EQ(width, FRAME_WIDTH);
    ASSERT_EQ(height, FRAME_HEIGHT);

    // A black picture: order 16 and row 0 add no tint.
    static const std::array<Pixel32, 256> black{};
    Palette = black.data();
    IndexFrame.fill(0);
    compose_frame(16, 0, logo.get());
    std::vector<Pixel32> shown(FrameBuffer.begin(), FrameBuffer.end());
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

}  // namespace
