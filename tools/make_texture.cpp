// make_texture OUTPUT.jpg
//
// Paints the tunnel texture and writes it as the demo's embedded stream:
// baseline JFIF, 256 x 256, 4:2:0, libjpeg's standard Huffman tables, no
// restart interval, no comment, exactly TEXTURE_STREAM_SIZE bytes. The
// picture is armour plating: Voronoi plates on a torus with bevelled edges,
// lit from the upper left, mottled by noise, with seams that glow.
//
// Every step of the painting uses only +, -, *, / and sqrt, which IEEE
// arithmetic rounds exactly, and libjpeg's integer DCT, so the same libjpeg
// writes the same bytes on every machine. The file size is hit by searching
// the JPEG quality and the exposure.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t

#include "demo/texture_stream.h"
#include "image/jpeg_decoder.h"

static constexpr int32_t SIDE = 256;
static constexpr int32_t HEADERS_END = 623;

// Tunnel colours: 1.0 is where the demo's brightening (red and green times
// 4, blue times 8) saturates, so a texel channel is 64 x red or green, 32 x blue.
struct Colour {
    double r, g, b;
};

static Colour mix(Colour a, Colour b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

static Colour scale(Colour a, double s)
{
    return {a.r * s, a.g * s, a.b * s};
}

static Colour add(Colour a, Colour b)
{
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}

static double clamp01(double x)
{
    return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x;
}

static double smoothstep(double edge0, double edge1, double x)
{
    double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}

static uint32_t hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

static double unit(uint32_t h)
{
    return static_cast<double>(h >> 8) * (1.0 / 16777216.0);
}

static int32_t wrap(int32_t i, int32_t n)
{
    return ((i % n) + n) % n;
}

// Value noise on an n x n lattice stretched over the tile, so it repeats
// every SIDE texels exactly. Result 0..1.
static double lattice_noise(double x, double y, int32_t n, uint32_t seed)
{
    double gx = x * n / SIDE;
    double gy = y * n / SIDE;
    int32_t ix = static_cast<int32_t>(gx);
    int32_t iy = static_cast<int32_t>(gy);
    double fx = gx - ix;
    double fy = gy - iy;
    fx = fx * fx * (3.0 - 2.0 * fx);
    fy = fy * fy * (3.0 - 2.0 * fy);
    double a = unit(hash(wrap(ix, n), wrap(iy, n), seed));
    double b = unit(hash(wrap(ix + 1, n), wrap(iy, n), seed));
    double c = unit(hash(wrap(ix, n), wrap(iy + 1, n), seed));
    double d = unit(hash(wrap(ix + 1, n), wrap(iy + 1, n), seed));
    double top = a + (b - a) * fx;
    double bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

// Octaves from an n x n lattice up, each twice as fine and half as strong.
static double fractal_noise(double x, double y, int32_t n, int32_t octaves, uint32_t seed)
{
    double sum = 0.0;
    double amplitude = 0.5;
    double total = 0.0;
    for (int32_t o = 0; o < octaves; o++) {
        sum += amplitude * lattice_noise(x, y, n << o, seed + static_cast<uint32_t>(o));
        total += amplitude;
        amplitude *= 0.5;
    }
    return sum / total;
}

// The nearest of one jittered point per cell of a k x k grid on the torus,
// and the distance to the nearest border with another point's region.
struct Plate {
    uint32_t id;
    double border;
    double centre_dx, centre_dy;  // from the point to the texel
};

static void plate_point(int32_t cx, int32_t cy, int32_t k, uint32_t seed, double& px, double& py)
{
    double size = static_cast<double>(SIDE) / k;
    uint32_t h = hash(static_cast<uint32_t>(wrap(cx, k)), static_cast<uint32_t>(wrap(cy, k)), seed);
    px = (cx + 0.2 + 0.6 * unit(h)) * size;
    py = (cy + 0.2 + 0.6 * unit(hash(h, 7, seed))) * size;
}

static Plate find_plate(double x, double y, int32_t k, uint32_t seed)
{
    double size = static_cast<double>(SIDE) / k;
    int32_t cx = static_cast<int32_t>(x / size);
    int32_t cy = static_cast<int32_t>(y / size);

    double best = 1e30, best_x = 0.0, best_y = 0.0;
    int32_t best_cx = 0, best_cy = 0;
    for (int32_t dy = -2; dy <= 2; dy++) {
        for (int32_t dx = -2; dx <= 2; dx++) {
            double px, py;
            plate_point(cx + dx, cy + dy, k, seed, px, py);
            double d = (x - px) * (x - px) + (y - py) * (y - py);
            if (d < best) {
                best = d;
                best_x = px;
                best_y = py;
                best_cx = cx + dx;
                best_cy = cy + dy;
            }
        }
    }

    // Distance to each bisector between the nearest point and another.
    double border = 1e30;
    for (int32_t dy = -2; dy <= 2; dy++) {
        for (int32_t dx = -2; dx <= 2; dx++) {
            if (cx + dx == best_cx && cy + dy == best_cy)
                continue;
            double px, py;
            plate_point(cx + dx, cy + dy, k, seed, px, py);
            double ex = px - best_x, ey = py - best_y;
            double length = std::sqrt(ex * ex + ey * ey);
            double mx = (px + best_x) * 0.5, my = (py + best_y) * 0.5;
            double d = ((mx - x) * ex + (my - y) * ey) / length;
            if (d < border)
                border = d;
        }
    }
    return {hash(static_cast<uint32_t>(wrap(best_cx, k)), static_cast<uint32_t>(wrap(best_cy, k)), seed ^ 0x5A5A5A5Au),
            border, x - best_x, y - best_y};
}


static constexpr std::array<Colour, 4> PlateColours = {{
    {0.16, 0.42, 0.50},  // verdigris
    {0.22, 0.24, 0.52},  // slate blue
    {0.38, 0.26, 0.30},  // dusky mauve
    {0.12, 0.34, 0.36},  // deep teal
}};

static constexpr Colour SEAM_GLOW = {1.35, 0.62, 0.18};
static constexpr Colour SEAM_CORE = {1.6, 1.2, 0.6};

static std::vector<Colour> paint()
{
    constexpr int32_t PLATES = 5;
    constexpr uint32_t SEED = 1997;
    constexpr double BEVEL = 5.0;

    std::vector<Plate> plates(SIDE * SIDE);
    std::vector<double> height(SIDE * SIDE);
    for (int32_t y = 0; y < SIDE; y++) {
        for (int32_t x = 0; x < SIDE; x++) {
            double fx = x + 0.5, fy = y + 0.5;
            Plate p = find_plate(fx, fy, PLATES, SEED);
            plates[y * SIDE + x] = p;
            double bevel = smoothstep(0.0, BEVEL, p.border - 1.0);
            double dent = fractal_noise(fx, fy, 16, 3, SEED + 11);
            // A finer cut of shallow grooves and a rivet on every plate.
            Plate tile = find_plate(fx, fy, 11, SEED + 71);
            double tile_groove = 1.0 - smoothstep(0.0, 1.5, tile.border);
            double r = std::sqrt(p.centre_dx * p.centre_dx + p.centre_dy * p.centre_dy);
            double rivet = 1.0 - smoothstep(2.5, 4.5, r);
            height[y * SIDE + x] = 6.0 * bevel + 1.5 * dent - 1.5 * tile_groove * bevel + 3.0 * rivet;
        }
    }

    std::vector<Colour> picture(SIDE * SIDE);
    const double lx = -0.55, ly = -0.55, lz = 0.63;
    for (int32_t y = 0; y < SIDE; y++) {
        for (int32_t x = 0; x < SIDE; x++) {
            int32_t i = y * SIDE + x;
            double fx = x + 0.5, fy = y + 0.5;
            const Plate& p = plates[i];

            double hx = height[y * SIDE + wrap(x + 1, SIDE)] - height[y * SIDE + wrap(x - 1, SIDE)];
            double hy = height[wrap(y + 1, SIDE) * SIDE + x] - height[wrap(y - 1, SIDE) * SIDE + x];
            double nx = -hx * 0.5, ny = -hy * 0.5, nz = 1.0;
            double n = std::sqrt(nx * nx + ny * ny + nz * nz);
            double light = (nx * lx + ny * ly + nz * lz) / n;
            double shade = 0.35 + 0.9 * clamp01(light);

            Colour albedo = PlateColours[p.id % PlateColours.size()];
            double mottle = fractal_noise(fx, fy, 4, 3, SEED + 23);
            albedo = scale(albedo, 0.7 + 0.6 * mottle);
            double grime = smoothstep(0.45, 0.75, fractal_noise(fx, fy, 8, 3, SEED + 31));
            albedo = mix(albedo, scale(albedo, 0.45), grime);

            Colour colour = scale(albedo, shade);
            // Every seam is a dark groove; where the energy field runs high
            // it glows, with a hot core.
            double groove = smoothstep(0.0, 2.5, p.border);
            colour = scale(colour, 0.25 + 0.75 * groove);
            double energy = smoothstep(0.5, 0.7, fractal_noise(fx, fy, 4, 2, SEED + 53));
            double glow = 1.0 - smoothstep(0.0, 4.0, p.border);
            colour = add(colour, scale(SEAM_GLOW, energy * glow * glow));
            double core = 1.0 - smoothstep(0.0, 1.2, p.border);
            colour = add(colour, scale(SEAM_CORE, energy * core));

            picture[i] = colour;
        }
    }
    return picture;
}

static uint8_t to_byte(double x)
{
    double v = x + 0.5;
    return static_cast<uint8_t>(v < 0.0 ? 0 : v > 255.0 ? 255 : static_cast<int32_t>(v));
}

// Interleaved 8-bit RGB at the given exposure.
static std::vector<uint8_t> render(const std::vector<Colour>& picture, double exposure)
{
    std::vector<uint8_t> rgb(SIDE * SIDE * 3);
    for (int32_t i = 0; i < SIDE * SIDE; i++) {
        Colour c = scale(picture[i], exposure);
        rgb[3 * i + 0] = to_byte(c.r * 64.0);
        rgb[3 * i + 1] = to_byte(c.g * 64.0);
        rgb[3 * i + 2] = to_byte(c.b * 32.0);
    }
    return rgb;
}

// libjpeg's defaults: JFIF, 2x2 / 1x1 / 1x1, the standard tables written
// without optimisation, the integer DCT.
static std::vector<uint8_t> encode(const std::vector<uint8_t>& rgb, int32_t quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = SIDE;
    cinfo.image_height = SIDE;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[cinfo.next_scanline * SIDE * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> stream(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return stream;
}

// The stream must be one that the demo's own decoder reads as its texture.
static bool stream_fits(const std::vector<uint8_t>& stream)
{
    RgbaPixel* pixels = jpeg_decode(stream.data(), static_cast<int32_t>(stream.size()));
    bool fits = pixels && Jpeg.width == SIDE && Jpeg.height == SIDE && Jpeg.component_count == 3;
    std::free(pixels);
    Jpeg = {};
    Jpeg.data = stream.data();
    Jpeg.length = static_cast<int32_t>(stream.size());
    return fits && jpeg_parse_headers() && Jpeg.pos == HEADERS_END;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
        return 2;
    }
    std::vector<Colour> picture = paint();

    // Highest quality first; within it, the least exposure that lands
    // exactly. A brighter picture costs more bytes, but not steadily: the
    // size wanders up by a few bytes a step, so a little overshoot is
    // searched through before the next quality is tried.
    for (int32_t quality = 95; quality >= 30; quality--) {
        for (int32_t step = 0; step < 1024; step++) {
            double exposure = 1.0 + step * 0.0001;
            std::vector<uint8_t> stream = encode(render(picture, exposure), quality);
            if (stream.size() > TEXTURE_STREAM_SIZE + 64)
                break;
            if (stream.size() != TEXTURE_STREAM_SIZE || !stream_fits(stream))
                continue;
            FILE* file = std::fopen(argv[1], "wb");
            if (!file || std::fwrite(stream.data(), 1, stream.size(), file) != stream.size() || std::fclose(file) != 0) {
                std::fprintf(stderr, "cannot write %s\n", argv[1]);
                return 1;
            }
            std::printf("%s: quality %d, exposure %.4f, %zu bytes\n", argv[1], quality, exposure, stream.size());
            return 0;
        }
    }
    std::fprintf(stderr, "no quality and exposure give %d bytes\n", TEXTURE_STREAM_SIZE);
    return 1;
}
