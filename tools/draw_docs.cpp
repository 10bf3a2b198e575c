// draw_docs LOGO.png FOLDER
//
// Draws the pictures of docs/how-it-works.md with the demo's own code: the
// tables, the camera's grid, the grid mapper, the palette, the frame
// composition and the sharp scaler make them, as they make the demo's
// frames. `make docs` writes them into docs/; a test draws them again and
// compares the bytes, so the guide shows what the code does today.
//
//   frame.png     the finished frame at demo_time 0, order 0, row 0
//   tables.png    RadialTable and AngleTable over the plane across the tunnel
//   grid.png      the texture column and row of every pixel of that frame,
//                 with the 21 x 101 grid points they are interpolated from
//   cell.png      one 16 x 2 cell: its samples on the texture, and its pixels
//   texture.png   the decoded texture and its palette
//   indices.png   the index image
//   pulse.png     palette colours as the song's orders and rows tint them
//   overlay.png   a frame without the logo, the logo as stored, the sum
//   scaling.png   a corner of a frame on screen: nearest neighbour, sharp

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/camera.h"
#include "demo/compose.h"
#include "demo/driver.h"
#include "demo/frame.h"
#include "demo/mapper.h"
#include "demo/memory.h"
#include "demo/tables.h"
#include "demo/texture_stream.h"
#include "image/jpeg_decoder.h"
#include "image/png_loader.h"
#include "image/png_writer.h"
#include "platform/sharp_scale.h"
#include "quantize/palette.h"

namespace {

constexpr Pixel32 WHITE = 0xFFFFFF;
constexpr Pixel32 BACKGROUND = 0x202020;
constexpr Pixel32 CORNER = 0xFF40FF;
constexpr int32_t GAP = 8;
constexpr int32_t SIDE = 256;

// The moment the walk-through follows: the start, the camera looking down
// the tunnel's axis.
constexpr int32_t WALK_TIME = 0;
// The logo's moment, 1:50 in.
constexpr int32_t PEAK_TIME = 33000;
constexpr int32_t PEAK_ORDER = 14;
constexpr int32_t PEAK_ROW = 57;

struct Canvas {
    int32_t width;
    int32_t height;
    std::vector<Pixel32> pixels;

    Canvas(int32_t w, int32_t h, Pixel32 fill = BACKGROUND)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill)
    {
    }

    void set(int32_t x, int32_t y, Pixel32 colour)
    {
        if (x >= 0 && x < width && y >= 0 && y < height)
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = colour;
    }

    void fill(int32_t x, int32_t y, int32_t w, int32_t h, Pixel32 colour)
    {
        for (int32_t row = y; row < y + h; row++)
            for (int32_t column = x; column < x + w; column++)
                set(column, row, colour);
    }

    // `picture` of w x h pixels at (x, y), every pixel made a zoom x zoom block.
    void place(int32_t x, int32_t y, const Pixel32* picture, int32_t w, int32_t h, int32_t zoom = 1)
    {
        for (int32_t row = 0; row < h; row++)
            for (int32_t column = 0; column < w; column++)
                fill(x + column * zoom, y + row * zoom, zoom, zoom, picture[row * w + column]);
    }

    // A straight line, one pixel wide.
    void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Pixel32 colour)
    {
        int32_t steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int32_t i = 0; i <= steps; i++) {
            int32_t x = steps ? x0 + (x1 - x0) * i / steps : x0;
            int32_t y = steps ? y0 + (y1 - y0) * i / steps : y0;
            set(x, y, colour);
        }
    }
};

bool write(const std::string& folder, const char* name, const Canvas& canvas)
{
    std::vector<uint8_t> rgb(canvas.pixels.size() * 3);
    for (size_t i = 0; i < canvas.pixels.size(); i++) {
        rgb[3 * i] = static_cast<uint8_t>(canvas.pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(canvas.pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(canvas.pixels[i]);
    }
    std::string path = folder + "/" + name;
    if (!png_write_rgb(path.c_str(), rgb.data(), canvas.width, canvas.height, PngEffort::Small)) {
        std::fprintf(stderr, "draw_docs: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

Pixel32 grey(int32_t level)
{
    uint32_t g = static_cast<uint32_t>(std::clamp(level, 0, 255));
    return g << 16 | g << 8 | g;
}

// The Palette as compose_frame shows it at a song position: entry i is what
// an IndexFrame pixel of value i becomes.
std::array<Pixel32, 256> shown_palette(int32_t order, int32_t row)
{
    for (int32_t i = 0; i < FRAME_PIXELS; i++)
        IndexFrame[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    compose_frame(order, row, nullptr);
    std::array<Pixel32, 256> colours;
    std::copy_n(FrameBuffer.begin(), 256, colours.begin());
    return colours;
}

std::vector<Pixel32> frame_at(int32_t demo_time, int32_t order, int32_t row, const Image32* logo)
{
    render_frame(demo_time, order, row, logo);
    return std::vector<Pixel32>(FrameBuffer.begin(), FrameBuffer.end());
}

bool draw_frame(const std::string& folder)
{
    Canvas canvas(FRAME_WIDTH, FRAME_HEIGHT);
    canvas.place(0, 0, frame_at(WALK_TIME, 0, 0, nullptr).data(), FRAME_WIDTH, FRAME_HEIGHT);
    return write(folder, "frame.png", canvas);
}

// Both tables over the plane across the tunnel that the grid's rays reach,
// px and py from -32768 to 32767, 256 units a picture pixel, the axis in
// the middle, in the colours of grid.png. Left, red: the texture column
// that RadialTable gives a ray of depth pz = -32768, straight down the
// axis: u = (RadialTable[(px^2 + py^2) >> 15] * pz) >> 7, its bits 8-15.
// Right, green: the texture row that AngleTable gives for (px >> 7,
// py >> 7), bits 8-15 of the entry.
bool draw_tables(const std::string& folder)
{
    constexpr int64_t DEPTH = -32768;
    Canvas canvas(2 * SIDE + GAP, SIDE);
    for (int32_t y = 0; y < SIDE; y++) {
        for (int32_t x = 0; x < SIDE; x++) {
            int64_t px = (static_cast<int64_t>(y) - SIDE / 2) * 256;
            int64_t py = (static_cast<int64_t>(x) - SIDE / 2) * 256;
            int64_t k = std::min<int64_t>((px * px + py * py) >> 15, RADIAL_TABLE_SIZE - 1);
            int64_t u = (RadialTable[k] * DEPTH) >> 7;
            canvas.set(x, y, static_cast<Pixel32>((u >> 8) & 0xFF) << 16);
            int32_t v = AngleTable[(2 * y) * 512 + 2 * x];
            canvas.set(SIDE + GAP + x, y, static_cast<Pixel32>((v >> 8) & 0xFF) << 8);
        }
    }
    return write(folder, "tables.png", canvas);
}

// The texture column and row that every pixel of the frame at demo_time
// (order 0, row 0) reads, from the texture's start: the UvGrid mapped by
// render_grid through textures whose every texel holds its own column, or
// its own row, doubled like the IndexedTexture.
struct TextureCoordinates {
    std::vector<uint8_t> columns;
    std::vector<uint8_t> rows;
};

TextureCoordinates texture_coordinates(int32_t demo_time)
{
    compute_uv_grid(compute_camera(demo_time), demo_time, 0, 0);
    TextureCoordinates read = {std::vector<uint8_t>(FRAME_PIXELS), std::vector<uint8_t>(FRAME_PIXELS)};
    std::vector<uint8_t> texture(2 * TEXTURE_SIZE);
    for (int32_t i = 0; i < 2 * TEXTURE_SIZE; i++)
        texture[static_cast<size_t>(i)] = static_cast<uint8_t>(i & 0xFF);
    render_grid(texture.data(), read.columns.data());
    for (int32_t i = 0; i < 2 * TEXTURE_SIZE; i++)
        texture[static_cast<size_t>(i)] = static_cast<uint8_t>((i >> 8) & 0xFF);
    render_grid(texture.data(), read.rows.data());
    return read;
}

// The frame's texture coordinates, twice the size: red the texture column,
// green the texture row, and white the grid points (I, j) at pixel
// (16 j, 2 I) that render_grid interpolates between.
bool draw_grid(const std::string& folder)
{
    TextureCoordinates read = texture_coordinates(WALK_TIME);
    std::vector<Pixel32> coordinates(FRAME_PIXELS);
    for (size_t i = 0; i < coordinates.size(); i++)
        coordinates[i] = static_cast<Pixel32>(read.columns[i]) << 16 | static_cast<Pixel32>(read.rows[i]) << 8;
    Canvas canvas(2 * FRAME_WIDTH, 2 * FRAME_HEIGHT);
    canvas.place(0, 0, coordinates.data(), FRAME_WIDTH, FRAME_HEIGHT, 2);
    for (int32_t i = 0; i < GRID_ROWS; i++)
        for (int32_t j = 0; j < GRID_COLUMNS; j++)
            canvas.set(32 * j, 4 * i, WHITE);
    return write(folder, "grid.png", canvas);
}

// One cell of a frame, and where its 32 pixels read the texture. Left: the
// texels around them (as they show at order 0, row 0), 16 picture pixels a
// texel, a white dot on each texel a pixel of the cell reads, and the
// cell's four corner grid points magenta at their exact 8.8 positions,
// joined. Right: the cell's 16 x 2 pixels as render_grid fills them, 16
// times their size. Both read the texture from its start.
//
// The cell's 16 pixels run across some 6 texels; in the walk-through's
// frame most cells run far further, or mostly along their height.
constexpr int32_t CELL_TIME = 2500;
constexpr int32_t CELL_ROW = 8;
constexpr int32_t CELL_COLUMN = 16;
constexpr int32_t TEXEL_ZOOM = 16;
constexpr int32_t WINDOW = 16;  // texels each way

bool draw_cell(const std::string& folder)
{
    TextureCoordinates read = texture_coordinates(CELL_TIME);
    render_grid(IndexedTexture.data(), IndexFrame.data());
    std::array<uint8_t, 32> cell;
    std::array<int32_t, 32> read_column;
    std::array<int32_t, 32> read_row;
    for (int32_t y = 0; y < 2; y++) {
        for (int32_t x = 0; x < 16; x++) {
            size_t pixel = static_cast<size_t>((2 * CELL_ROW + y) * FRAME_WIDTH + 16 * CELL_COLUMN + x);
            size_t i = static_cast<size_t>(y * 16 + x);
            cell[i] = IndexFrame[pixel];
            read_column[i] = read.columns[pixel];
            read_row[i] = read.rows[pixel];
        }
    }
    std::array<Pixel32, 256> colours = shown_palette(0, 0);

    // The corners' texture positions in 8.8 texels, as the accumulator
    // starts from them (only the low 16 bits of each take part).
    int32_t k = CELL_ROW * GRID_COLUMNS + CELL_COLUMN;
    const std::array<int32_t, 4> corners = {k, k + 1, k + GRID_COLUMNS + 1, k + GRID_COLUMNS};
    auto u_of = [](int32_t n) { return UvGrid.u[static_cast<size_t>(n)] & 0xFFFF; };
    auto v_of = [](int32_t n) { return UvGrid.v[static_cast<size_t>(n)] & 0xFFFF; };
    auto middle = [&](auto of) {
        auto [low, high] = std::minmax({of(corners[0]), of(corners[1]), of(corners[2]), of(corners[3])});
        return (low + high) / 2 / 256 - WINDOW / 2;
    };
    int32_t left = middle(u_of);
    int32_t top = middle(v_of);
    auto to_x = [&](int32_t u) { return (u - left * 256) * TEXEL_ZOOM / 256; };
    auto to_y = [&](int32_t v) { return (v - top * 256) * TEXEL_ZOOM / 256; };

    Canvas canvas(WINDOW * TEXEL_ZOOM + GAP + 16 * TEXEL_ZOOM, WINDOW * TEXEL_ZOOM);
    for (int32_t ty = 0; ty < WINDOW; ty++) {
        for (int32_t tx = 0; tx < WINDOW; tx++) {
            int32_t texel = ((top + ty) & 0xFF) * 256 + ((left + tx) & 0xFF);
            canvas.fill(tx * TEXEL_ZOOM, ty * TEXEL_ZOOM, TEXEL_ZOOM, TEXEL_ZOOM,
                        colours[IndexedTexture[static_cast<size_t>(texel)]]);
        }
    }
    for (size_t c = 0; c < corners.size(); c++) {
        int32_t from = corners[c], to = corners[(c + 1) % corners.size()];
        canvas.line(to_x(u_of(from)), to_y(v_of(from)), to_x(u_of(to)), to_y(v_of(to)), CORNER);
    }
    for (size_t i = 0; i < cell.size(); i++)
        canvas.fill(to_x(read_column[i] * 256 + 128) - 2, to_y(read_row[i] * 256 + 128) - 2, 4, 4, WHITE);
    for (int32_t c : corners)
        canvas.fill(to_x(u_of(c)) - 2, to_y(v_of(c)) - 2, 5, 5, CORNER);

    std::array<Pixel32, 32> pixels;
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = colours[cell[i]];
    canvas.place(WINDOW * TEXEL_ZOOM + GAP, (WINDOW - 2) * TEXEL_ZOOM / 2, pixels.data(), 16, 2, TEXEL_ZOOM);
    return write(folder, "cell.png", canvas);
}

// The texture as jpeg_decode gives it (dark: the tunnel brightens it), and
// the 256 entries of its Palette as 16 x 16 swatches in the order the
// median cut wrote them.
bool draw_texture(const std::string& folder)
{
    RgbaPixel* decoded = jpeg_decode(TextureStream.data(), TEXTURE_STREAM_SIZE);
    if (!decoded) {
        std::fprintf(stderr, "draw_docs: the texture does not decode\n");
        return false;
    }
    Canvas canvas(2 * SIDE + GAP, SIDE);
    for (int32_t i = 0; i < TEXTURE_SIZE; i++) {
        RgbaPixel p = decoded[i];
        canvas.set(i % SIDE, i / SIDE, (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF));
    }
    std::free(decoded);
    for (int32_t entry = 0; entry < PALETTE_ENTRIES; entry++)
        canvas.fill(SIDE + GAP + (entry % 16) * 16, (entry / 16) * 16, 16, 16, Palette[entry]);
    return write(folder, "texture.png", canvas);
}

// The index image, each index a grey: what the tunnel carries.
bool draw_indices(const std::string& folder)
{
    Canvas canvas(SIDE, SIDE);
    for (int32_t i = 0; i < TEXTURE_SIZE; i++)
        canvas.set(i % SIDE, i / SIDE, grey(IndexedTexture[static_cast<size_t>(i)]));
    return write(folder, "indices.png", canvas);
}

// Palette colours over the first 16 orders of a song, a row a picture
// pixel: the top band is entry 255, black, which shows the offsets alone;
// below it the five entries the texture uses most, darkest first. Ticks
// under the bands mark each order, the one from which the logo shows taller.
bool draw_pulse(const std::string& folder)
{
    std::array<int32_t, 256> uses = {};
    for (int32_t i = 0; i < TEXTURE_SIZE; i++)
        uses[IndexedTexture[static_cast<size_t>(i)]]++;
    std::vector<int32_t> entries(256);
    for (int32_t i = 0; i < 256; i++)
        entries[static_cast<size_t>(i)] = i;
    std::stable_sort(entries.begin(), entries.end(), [&](int32_t a, int32_t b) { return uses[a] > uses[b]; });
    entries.resize(5);
    auto brightness = [](Pixel32 p) { return (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF); };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](int32_t a, int32_t b) { return brightness(Palette[a]) < brightness(Palette[b]); });
    entries.insert(entries.begin(), 255);

    constexpr int32_t ORDERS = 16, BAND = 16;
    int32_t bands = static_cast<int32_t>(entries.size());
    Canvas canvas(ORDERS * 64, bands * BAND + 8);
    for (int32_t order = 0; order < ORDERS; order++) {
        for (int32_t row = 0; row < 64; row++) {
            std::array<Pixel32, 256> colours = shown_palette(order, row);
            int32_t x = order * 64 + row;
            for (int32_t b = 0; b < bands; b++)
                canvas.fill(x, b * BAND, 1, BAND, colours[static_cast<size_t>(entries[static_cast<size_t>(b)])]);
        }
        canvas.fill(order * 64, bands * BAND, 1, order == LOGO_FIRST_ORDER ? 8 : 4, WHITE);
    }
    return write(folder, "pulse.png", canvas);
}

// The logo's moment, a part of the picture around the title's first
// letters: the frame without the logo, the logo as its file holds it
// (upside down, red and blue exchanged), and the frame with it added.
constexpr int32_t OVERLAY_X = 10, OVERLAY_Y = 30, OVERLAY_WIDTH = 160, OVERLAY_HEIGHT = 100;

bool draw_overlay(const std::string& folder, const Image32* logo)
{
    std::vector<Pixel32> bare = frame_at(PEAK_TIME, PEAK_ORDER, PEAK_ROW, nullptr);
    std::vector<Pixel32> with = frame_at(PEAK_TIME, PEAK_ORDER, PEAK_ROW, logo);
    Canvas canvas(3 * OVERLAY_WIDTH + 2 * GAP, OVERLAY_HEIGHT);
    for (int32_t y = 0; y < OVERLAY_HEIGHT; y++) {
        for (int32_t x = 0; x < OVERLAY_WIDTH; x++) {
            size_t i = static_cast<size_t>((OVERLAY_Y + y) * FRAME_WIDTH + OVERLAY_X + x);
            canvas.set(x, y, bare[i]);
            canvas.set(2 * (OVERLAY_WIDTH + GAP) + x, y, with[i]);
            // The file holds the record's rows in the opposite order, so
            // a viewer shows the same part upside down; and the first
            // sample (bits 0-7) is what a viewer shows as red.
            size_t record_row = static_cast<size_t>(OVERLAY_Y + OVERLAY_HEIGHT - 1 - y);
            RgbaPixel l = logo->pixels()[record_row * FRAME_WIDTH + static_cast<size_t>(OVERLAY_X + x)];
            canvas.set(OVERLAY_WIDTH + GAP + x, y, (l & 0xFF) << 16 | (l & 0xFF00) | (l >> 16 & 0xFF));
        }
    }
    return write(folder, "overlay.png", canvas);
}

// 24 x 15 pixels of the logo's moment, at the top of the title's T, shown
// at 3 times the width in
// the 4:3 shape, 72 x 54 screen pixels, each drawn 4 x 4: left by nearest
// neighbour (frame rows 3 or 4 screen rows tall), right by sharp_scale
// (every frame pixel 3 x 3.6, its edges blended over one screen pixel).
constexpr int32_t PART_X = 24, PART_Y = 50, PART_WIDTH = 24, PART_HEIGHT = 15;
constexpr int32_t SHOWN_WIDTH = 72, SHOWN_HEIGHT = 54, SCREEN_ZOOM = 4;

bool draw_scaling(const std::string& folder, const Image32* logo)
{
    std::vector<Pixel32> frame = frame_at(PEAK_TIME, PEAK_ORDER, PEAK_ROW, logo);
    const Pixel32* part = frame.data() + PART_Y * FRAME_WIDTH + PART_X;

    std::vector<Pixel32> nearest(SHOWN_WIDTH * SHOWN_HEIGHT);
    for (int32_t y = 0; y < SHOWN_HEIGHT; y++)
        for (int32_t x = 0; x < SHOWN_WIDTH; x++)
            nearest[static_cast<size_t>(y * SHOWN_WIDTH + x)] =
                part[(y * PART_HEIGHT / SHOWN_HEIGHT) * FRAME_WIDTH + x * PART_WIDTH / SHOWN_WIDTH];

    std::vector<Pixel32> sharp(SHOWN_WIDTH * SHOWN_HEIGHT);
    SharpPicture picture = {part, FRAME_WIDTH * static_cast<ptrdiff_t>(sizeof(Pixel32)), PART_WIDTH, PART_HEIGHT};
    SharpOutput output = {reinterpret_cast<uint8_t*>(sharp.data()), SHOWN_WIDTH * static_cast<ptrdiff_t>(sizeof(Pixel32)),
                          SHOWN_WIDTH, SHOWN_HEIGHT, SharpLayout::Xrgb32};
    sharp_scale(picture, output);

    Canvas canvas(2 * SHOWN_WIDTH * SCREEN_ZOOM + GAP, SHOWN_HEIGHT * SCREEN_ZOOM);
    canvas.place(0, 0, nearest.data(), SHOWN_WIDTH, SHOWN_HEIGHT, SCREEN_ZOOM);
    canvas.place(SHOWN_WIDTH * SCREEN_ZOOM + GAP, 0, sharp.data(), SHOWN_WIDTH, SHOWN_HEIGHT, SCREEN_ZOOM);
    return write(folder, "scaling.png", canvas);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw_docs LOGO.png FOLDER\n");
        return 2;
    }
    Image32* logo = png_load(argv[1]);
    if (!logo || logo->width != FRAME_WIDTH || logo->height != FRAME_HEIGHT) {
        std::fprintf(stderr, "draw_docs: %s: not a %dx%d PNG this loader reads\n", argv[1], FRAME_WIDTH, FRAME_HEIGHT);
        return 1;
    }
    if (!demo_prepare_texture_and_tables()) {
        std::fprintf(stderr, "draw_docs: out of memory\n");
        return 1;
    }
    std::string folder = argv[2];
    bool drawn = draw_frame(folder) && draw_tables(folder) && draw_grid(folder) && draw_cell(folder) &&
                 draw_texture(folder) && draw_indices(folder) && draw_pulse(folder) && draw_overlay(folder, logo) && draw_scaling(folder, logo);
    std::free(logo);
    return drawn ? 0 : 1;
}
