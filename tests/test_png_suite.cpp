#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/png_loader.h"
#include "support/paths.h"

// The PNG conformance suite against libpng: what libpng reads without
// complaint and this loader supports must come out identical; what it
// does not support must be refused; what libpng rejects must not crash us.

namespace {

struct Reference {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    std::vector<uint8_t> rgba;  // top row first
};

void quiet_warning(png_structp, png_const_charp) {}
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

Reference libpng_decode(const std::string& path)
{
    Reference ref;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return ref;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        ref.ok = false;
        return ref;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    ref.width = png_get_image_width(png, info);
    ref.height = png_get_image_height(png, info);
    ref.bit_depth = png_get_bit_depth(png, info);
    ref.colour_type = png_get_color_type(png, info);
    ref.interlace = png_get_interlace_type(png, info);
    // Everything to 8-bit RGBA: palettes and tRNS through png_set_expand,
    // which also scales grey of 1, 2 and 4 bits to 0-255.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    ref.rgba.resize(static_cast<size_t>(ref.width) * ref.height * 4);
    for (uint32_t y = 0; y < ref.height; y++)
        rows.push_back(ref.rgba.data() + static_cast<size_t>(y) * ref.width * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    ref.ok = true;
    return ref;
}

// libpng's pixels in this loader's record layout: rows bottom to top, red
// in the low byte; grey and truecolour carry no alpha (tRNS goes to the
// palette, which they do not use).
std::vector<uint32_t> as_record(const Reference& ref)
{
    bool alpha = ref.colour_type == PNG_COLOR_TYPE_PALETTE || (ref.colour_type & PNG_COLOR_MASK_ALPHA);
    std::vector<uint32_t> pixels;
    for (uint32_t y = ref.height; y-- > 0;) {
        const uint8_t* p = ref.rgba.data() + static_cast<size_t>(y) * ref.width * 4;
        for (uint32_t x = 0; x < ref.width; x++, p += 4)
            pixels.push_back(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(alpha ? p[3] : 0) << 24);
    }
    return pixels;
}

TEST(PngSuite, MatchesLibpng)
{
    namespace fs = std::filesystem;
    std::string folder = source_path("tests/data/pngsuite");
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png")
            paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());

    int compared = 0, refused = 0, rejected_by_libpng = 0;
    for (const std::string& path : paths) {
        std::string name = fs::path(path).filename().string();
        Reference ref = libpng_decode(path);
        std::unique_ptr<Image32, decltype(&std::free)> image(png_load(path.c_str()), &std::free);
        // The corrupt files of the suite are named x*; libpng must reject
        // every one of them, and only them, or the sorting below is off.
        EXPECT_EQ(!ref.ok, name[0] == 'x') << name;
        if (!ref.ok) {
            rejected_by_libpng++;  // ours may load it or not; it only must not crash
            continue;
        }
        if (ref.bit_depth == 16 || ref.interlace != PNG_INTERLACE_NONE) {
            EXPECT_EQ(image, nullptr) << name;
            // The depth is named first, as IHDR gives it first.
            PngFault cause = ref.bit_depth == 16 ? PngFault::BitDepth : PngFault::Interlaced;
            EXPECT_EQ(png_failure().fault, cause) << name;
            refused++;
            continue;
        }
        ASSERT_NE(image, nullptr) << name;
        EXPECT_EQ(image->width, static_cast<int32_t>(ref.width)) << name;
        EXPECT_EQ(image->height, static_cast<int32_t>(ref.height)) << name;
        std::vector<uint32_t> ours(image->pixels(), image->pixels() + image->width * image->height);
        EXPECT_TRUE(ours == as_record(ref)) << name;
        compared++;
    }
    // The suite as it stands: 99 images to compare (8-bit, and grey and
    // palette of 1, 2 and 4 bits), 63 to refuse, 14 corrupt.
    EXPECT_EQ(compared, 99);
    EXPECT_EQ(refused, 63);
    EXPECT_EQ(rejected_by_libpng, 14);
}

}  // namespace
