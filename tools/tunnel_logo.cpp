// tunnel-logo PICTURE.png [LOGO.png]
//
// Turns an ordinary picture into a logo.png for the demo. The demo adds
// its logo to the picture as the file holds it: the rows from the bottom
// up and the first sample of a pixel in the frame's blue, so a picture
// saved as it is shows upside down with red and blue exchanged. This
// writes the picture that way round, so that it shows upright in its own
// colours.
//
// Any PNG libpng reads (grey or colour, with or without alpha, palette,
// 8 or 16 bits, interlaced) is taken: fitted into 320 x 200 keeping its
// shape, each pixel the mean of the area of the picture it covers, centred
// on black, and written with 8 bits per sample, which the demo reads. Its
// transparency becomes black, which is where the tunnel shows through, as
// it does through every dark part of it: the logo is added to the picture.

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/types.h"
#include "image/png_writer.h"

static constexpr const char* USAGE =
    "usage: tunnel-logo PICTURE.png [LOGO.png]\n"
    "Writes PICTURE.png as a logo the demo shows upright in its own colours:\n"
    "fitted into 320x200 on black, stored upside down with red and blue\n"
    "exchanged, 8 bits per sample. LOGO.png is logo.png unless named.\n";

// The picture as RGB, 8 bits per sample, top row first; and the bits per
// sample of its file.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
    int bit_depth = 0;
};

// Larger pictures are refused before anything is allocated for them.
constexpr png_uint_32 MAX_SIDE = 32768;

// libpng reports a failure by a long jump back to its setjmp, with its
// message kept here.
static std::string LibpngError;

[[noreturn]] static void libpng_error(png_structp png, png_const_charp message)
{
    LibpngError = message;
    png_longjmp(png, 1);
}

static void libpng_warning(png_structp, png_const_charp) {}

// Every form as 8-bit RGBA: palettes and tRNS expanded, grey made RGB, 16
// bits scaled to 8 with rounding; then the alpha laid over black.
static bool read_rows(std::FILE* file, Picture& picture)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, libpng_error, libpng_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> rgba;
    std::vector<png_bytep> rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
    png_read_info(png, info);
    picture.bit_depth = png_get_bit_depth(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    rgba.resize(static_cast<size_t>(width) * height * 4);
    for (png_uint_32 y = 0; y < height; y++)
        rows.push_back(rgba.data() + static_cast<size_t>(y) * width * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    picture.width = static_cast<int32_t>(width);
    picture.height = static_cast<int32_t>(height);
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
        uint32_t alpha = rgba[i + 3];
        for (size_t c = 0; c < 3; c++)
            picture.rgb[o + c] = static_cast<uint8_t>((rgba[i + c] * alpha + 127) / 255);
    }
    return true;
}

// False with the reason in `problem` when the picture cannot be had.
static bool read_picture(const char* path, Picture& picture, std::string& problem)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    png_byte signature[8] = {};
    size_t got = std::fread(signature, 1, sizeof signature, file);
    std::rewind(file);
    bool read = got == sizeof signature && png_sig_cmp(signature, 0, sizeof signature) == 0;
    if (!read)
        problem = "not a PNG file";
    else if (!(read = read_rows(file, picture)))
        problem = "libpng cannot read it: " + LibpngError;
    std::fclose(file);
    return read;
}

// Where the picture goes in the frame: the largest size of its shape that
// fits, centred.
struct Placement {
    int32_t left, top, width, height;
};

static Placement fit(const Picture& picture)
{
    if (int64_t{picture.width} * FRAME_HEIGHT >= int64_t{picture.height} * FRAME_WIDTH) {
        auto height = static_cast<int32_t>(std::lround(double(picture.height) * FRAME_WIDTH / picture.width));
        height = std::clamp(height, 1, FRAME_HEIGHT);
        return {0, (FRAME_HEIGHT - height) / 2, FRAME_WIDTH, height};
    }
    auto width = static_cast<int32_t>(std::lround(double(picture.width) * FRAME_HEIGHT / picture.height));
    width = std::clamp(width, 1, FRAME_WIDTH);
    return {(FRAME_WIDTH - width) / 2, 0, width, FRAME_HEIGHT};
}

// For each of `to` cells along one direction, the cells of `from` it
// covers with their weights (the share of the cell each covers), in the
// order a mean over the area takes them.
struct Span {
    int32_t first;
    std::vector<double> weights;
};

static std::vector<Span> spans(int32_t from, int32_t to)
{
    std::vector<Span> result(static_cast<size_t>(to));
    double step = double(from) / to;
    for (int32_t i = 0; i < to; i++) {
        double start = i * step, end = (i + 1) * step;
        Span& span = result[static_cast<size_t>(i)];
        span.first = static_cast<int32_t>(start);
        for (int32_t k = span.first; k < from && k < end; k++)
            span.weights.push_back((std::min(end, k + 1.0) - std::max(start, double(k))) / step);
    }
    return result;
}

// The frame: the picture in its place, each pixel the mean of the area it
// covers, black around it.
static std::vector<uint8_t> frame_picture(const Picture& picture, const Placement& place)
{
    std::vector<Span> across = spans(picture.width, place.width);
    std::vector<Span> down = spans(picture.height, place.height);
    std::vector<uint8_t> frame(static_cast<size_t>(FRAME_PIXELS) * 3, 0);
    for (int32_t y = 0; y < place.height; y++) {
        const Span& rows = down[static_cast<size_t>(y)];
        for (int32_t x = 0; x < place.width; x++) {
            const Span& columns = across[static_cast<size_t>(x)];
            double sum[3] = {};
            for (size_t r = 0; r < rows.weights.size(); r++) {
                const uint8_t* row = &picture.rgb[static_cast<size_t>(rows.first + r) * picture.width * 3];
                for (size_t c = 0; c < columns.weights.size(); c++) {
                    double weight = rows.weights[r] * columns.weights[c];
                    const uint8_t* p = row + static_cast<size_t>(columns.first + c) * 3;
                    for (int32_t k = 0; k < 3; k++)
                        sum[k] += weight * p[k];
                }
            }
            uint8_t* out = &frame[(static_cast<size_t>(place.top + y) * FRAME_WIDTH + place.left + x) * 3];
            for (int32_t k = 0; k < 3; k++)
                out[k] = static_cast<uint8_t>(std::clamp(std::lround(sum[k]), 0L, 255L));
        }
    }
    return frame;
}

// What became of the picture, in the one line the tool says.
static std::string report(const char* picture_path, const char* logo_path, const Picture& picture,
                          const Placement& place)
{
    std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    std::string how;
    if (place.width != picture.width || place.height != picture.height)
        how = "fitted to " + std::to_string(place.width) + "x" + std::to_string(place.height);
    if (place.width != FRAME_WIDTH || place.height != FRAME_HEIGHT)
        how += std::string(how.empty() ? "" : ", ") + "centred on black";
    if (how.empty())
        how = "as it is";
    if (picture.bit_depth == 16)
        how += ", 16 bits per sample made 8";
    return std::string("tunnel-logo: wrote ") + logo_path + ": " + picture_path + " (" + size + ") " + how +
           ", stored upside down with red and blue exchanged, so that the demo shows it upright";
}

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const char* picture_path = argv[1];
    const char* logo_path = argc == 3 ? argv[2] : "logo.png";

    Picture picture;
    std::string problem;
    if (!read_picture(picture_path, picture, problem)) {
        std::fprintf(stderr, "tunnel-logo: %s: %s\n", picture_path, problem.c_str());
        return 1;
    }
    Placement place = fit(picture);
    std::vector<uint8_t> frame = frame_picture(picture, place);
    if (!png_write_logo(logo_path, frame.data(), FRAME_WIDTH, FRAME_HEIGHT)) {
        std::fprintf(stderr, "tunnel-logo: cannot write %s: %s\n", logo_path, std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "%s\n", report(picture_path, logo_path, picture, place).c_str());
    return 0;
}
