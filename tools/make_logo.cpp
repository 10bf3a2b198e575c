// make_logo LOGO.png [PREVIEW.png]
//
// Draws the demo's logo, 320 x 200: the title TUNNEL in bold slanted chrome
// letters with a bevel, a thin blue rim and a violet glow, two sparkles, and
// a line of small type beneath, all on black. The demo adds the logo to the
// picture, so black is where the tunnel shows through and every colour
// brightens it.
//
// The letters are convex polygons measured by their signed distance, which
// gives the anti-aliased edge, the bevel's slope, the rim and the glow from
// one function. Only +, -, *, / and sqrt are used, so the same bytes come
// out on every IEEE machine.
//
// LOGO.png is what the demo reads, stored the way the frame composition
// adds it: the loader returns the rows bottom to top and the composition
// puts record row 0 on the picture's top row, so the file holds the picture
// upside down; and the file's first sample lands in the picture's blue
// channel, so red and blue are exchanged. PREVIEW.png is the same picture
// upright in ordinary colours, as it shows on screen.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/types.h"
#include "image/png_writer.h"

struct Colour {
    double r, g, b;
};

static Colour operator+(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
static Colour operator*(Colour a, double s) { return {a.r * s, a.g * s, a.b * s}; }
static Colour mix(Colour a, Colour b, double t) { return a * (1.0 - t) + b * t; }
static double clamp01(double x) { return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x; }

struct Point {
    double x, y;
};

using Polygon = std::vector<Point>;

// Signed distance from p to a simple polygon: negative inside.
static double polygon_distance(Point p, const Polygon& polygon)
{
    double nearest = 1e30;
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        Point a = polygon[i], b = polygon[j];
        double ex = b.x - a.x, ey = b.y - a.y;
        double wx = p.x - a.x, wy = p.y - a.y;
        double t = clamp01((wx * ex + wy * ey) / (ex * ex + ey * ey));
        double dx = wx - ex * t, dy = wy - ey * t;
        nearest = std::min(nearest, dx * dx + dy * dy);
        if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * ex / ey)
            inside = !inside;
    }
    double distance = std::sqrt(nearest);
    return inside ? -distance : distance;
}

static Polygon box(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The letters on a grid of 5 x 7 units, y downwards, strokes 1.6 wide.
static constexpr double STROKE = 1.6;

static std::vector<Polygon> letter(char c)
{
    const double r = 5.0 - STROKE;
    switch (c) {
    case 'T':
        return {box(0, 0, 5, STROKE), box(1.7, 0, 3.3, 7)};
    case 'U':
        return {box(0, 0, STROKE, 5.8), box(r, 0, 5, 5.8),
                {{0, 5.0}, {5, 5.0}, {5, 5.8}, {3.8, 7}, {1.2, 7}, {0, 5.8}}};
    case 'N':
        return {box(0, 0, STROKE, 7), box(r, 0, 5, 7), {{0, 0}, {STROKE + 0.2, 0}, {5, 7}, {r - 0.2, 7}}};
    case 'E':
        return {box(0, 0, STROKE, 7), box(0, 0, 5, STROKE), box(0, 2.75, 4.2, 4.25), box(0, 5.4, 5, 7)};
    case 'L':
        return {box(0, 0, STROKE, 7), box(0, 5.4, 5, 7)};
    default:
        return {};
    }
}

// The title in screen pixels: letters placed, slanted and scaled.
struct Title {
    std::vector<Polygon> shapes;
    double top, bottom;
};

static Title make_title()
{
    const char* text = "TUNNEL";
    constexpr double UNIT = 7.6, GAP = 1.1, SLANT = 0.2;
    constexpr int32_t COUNT = 6;
    double width = (COUNT * 5.0 + (COUNT - 1) * GAP + 7.0 * SLANT) * UNIT;
    double left = (FRAME_WIDTH - width) / 2.0;
    Title title;
    title.top = 57.0;
    title.bottom = title.top + 7.0 * UNIT;
    for (int32_t i = 0; i < COUNT; i++) {
        for (Polygon shape : letter(text[i])) {
            for (Point& p : shape) {
                double x = p.x + i * (5.0 + GAP) + (7.0 - p.y) * SLANT;
                p = {left + x * UNIT, title.top + p.y * UNIT};
            }
            title.shapes.push_back(shape);
        }
    }
    return title;
}

static double title_distance(const Title& title, Point p)
{
    double distance = 1e30;
    for (const Polygon& shape : title.shapes)
        distance = std::min(distance, polygon_distance(p, shape));
    return distance;
}

// Chrome: a pale sky above the horizon, warm metal below it, the horizon
// itself a sharp bright line. t runs from 0 at the top of the letters to 1.
static Colour chrome(double t)
{
    const Colour white = {1.00, 1.00, 1.00}, sky = {0.55, 0.82, 1.00};
    const Colour horizon = {1.00, 0.98, 0.90}, ember = {1.00, 0.42, 0.12}, gold = {1.00, 0.86, 0.45};
    if (t < 0.52)
        return mix(white, sky, t / 0.52);
    if (t < 0.56)
        return horizon;
    return mix(ember, gold, (t - 0.56) / 0.44);
}

// 5 x 7 type for the line beneath the title; one string per row, '#' set.
struct Glyph {
    char c;
    std::array<const char*, 7> rows;
};

static constexpr std::array<Glyph, 17> FONT = {{
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'-', {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
}};

static const Glyph* find_glyph(char c)
{
    for (const Glyph& glyph : FONT)
        if (glyph.c == c)
            return &glyph;
    return nullptr;
}

struct Canvas {
    std::vector<Colour> pixels = std::vector<Colour>(FRAME_PIXELS, Colour{0, 0, 0});

    Colour& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * FRAME_WIDTH + x]; }
};

static void draw_title(Canvas& canvas, const Title& title)
{
    const Colour rim_colour = {0.25, 0.55, 1.00}, glow_colour = {0.55, 0.20, 1.00};
    const double light_x = -0.6, light_y = -0.8;  // from the upper left
    for (int32_t y = 0; y < FRAME_HEIGHT; y++) {
        for (int32_t x = 0; x < FRAME_WIDTH; x++) {
            Point p = {x + 0.5, y + 0.5};
            double d = title_distance(title, p);
            if (d > 40.0)
                continue;
            double body = clamp01(0.5 - d);
            // A dark gap of a pixel, then the rim, then the glow fading out.
            double rim = clamp01(d - 0.9) * clamp01(3.1 - d);
            double fall = d / 5.0;
            double glow = d > 2.0 ? 0.45 / ((1.0 + fall * fall) * (1.0 + fall * fall)) * clamp01(d - 2.0) : 0.0;

            Colour c = glow_colour * glow + rim_colour * rim;
            if (body > 0.0) {
                double t = (p.y - title.top) / (title.bottom - title.top);
                Colour metal = chrome(t);
                // Bevel: within 2.5 pixels of the edge the surface slopes
                // along the distance's gradient, lit from the upper left.
                double h = 0.5;
                double gx = title_distance(title, {p.x + h, p.y}) - title_distance(title, {p.x - h, p.y});
                double gy = title_distance(title, {p.x, p.y + h}) - title_distance(title, {p.x, p.y - h});
                double length = std::sqrt(gx * gx + gy * gy);
                double slope = clamp01(1.0 + d / 2.5);
                if (length > 0.0) {
                    double facing = (gx * light_x + gy * light_y) / length * slope;
                    if (facing > 0.0)
                        metal = mix(metal, Colour{1, 1, 1}, facing);
                    else
                        metal = metal * (1.0 + 0.55 * facing);
                }
                c = mix(c, metal, body);
            }
            canvas.at(x, y) = canvas.at(x, y) + c;
        }
    }
}

// A four-pointed flare: a soft core with thin horizontal and vertical rays.
static void draw_sparkle(Canvas& canvas, double cx, double cy, double size)
{
    for (int32_t y = 0; y < FRAME_HEIGHT; y++) {
        for (int32_t x = 0; x < FRAME_WIDTH; x++) {
            double dx = (x + 0.5 - cx) / size, dy = (y + 0.5 - cy) / size;
            double core = 1.0 / (1.0 + 40.0 * (dx * dx + dy * dy));
            double rays = 1.0 / (1.0 + 900.0 * dx * dx * dy * dy) / (1.0 + 4.0 * (dx * dx + dy * dy));
            double light = clamp01(core * 0.9 + rays * 0.8) * clamp01(1.5 - (dx * dx + dy * dy));
            canvas.at(x, y) = canvas.at(x, y) + Colour{0.85, 0.92, 1.0} * light;
        }
    }
}

static int32_t text_width(const char* text)
{
    int32_t count = 0;
    while (text[count])
        count++;
    return count * 6 - 1;
}

// Small type, one pixel per dot, with a faint halo so that it holds over
// a busy picture.
static void draw_text(Canvas& canvas, const char* text, int32_t top)
{
    const Colour ink = {0.80, 0.95, 1.00}, halo = {0.10, 0.18, 0.45};
    int32_t left = (FRAME_WIDTH - text_width(text)) / 2;
    std::vector<uint8_t> dots(FRAME_PIXELS, 0);
    for (int32_t i = 0; text[i]; i++) {
        const Glyph* glyph = find_glyph(text[i]);
        for (int32_t row = 0; glyph && row < 7; row++)
            for (int32_t column = 0; column < 5; column++)
                if (glyph->rows[row][column] == '#')
                    dots[static_cast<size_t>(top + row) * FRAME_WIDTH + left + i * 6 + column] = 1;
    }
    for (int32_t y = 1; y < FRAME_HEIGHT - 1; y++) {
        for (int32_t x = 1; x < FRAME_WIDTH - 1; x++) {
            size_t i = static_cast<size_t>(y) * FRAME_WIDTH + x;
            if (dots[i]) {
                canvas.at(x, y) = ink;
                continue;
            }
            int32_t near = dots[i - 1] + dots[i + 1] + dots[i - FRAME_WIDTH] + dots[i + FRAME_WIDTH];
            if (near > 0)
                canvas.at(x, y) = canvas.at(x, y) + halo;
        }
    }
}

// A hairline that fades out towards both ends.
static void draw_rule(Canvas& canvas, int32_t y, double half_width, Colour colour)
{
    for (int32_t x = 0; x < FRAME_WIDTH; x++) {
        double t = (x + 0.5 - FRAME_WIDTH / 2.0) / half_width;
        double fade = clamp01(1.0 - t * t);
        canvas.at(x, y) = canvas.at(x, y) + colour * fade;
    }
}

static uint8_t to_byte(double v)
{
    return static_cast<uint8_t>(clamp01(v) * 255.0 + 0.5);
}

// The logo as the demo stores it (as_stored: its rows from the bottom up,
// red and blue exchanged), or upright as a person sees it.
static bool write_png(const char* path, const Canvas& canvas, bool as_stored)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(FRAME_PIXELS) * 3);
    for (size_t i = 0; i < canvas.pixels.size(); i++) {
        Colour c = canvas.pixels[i];
        rgb[i * 3 + 0] = to_byte(c.r);
        rgb[i * 3 + 1] = to_byte(c.g);
        rgb[i * 3 + 2] = to_byte(c.b);
    }
    if (as_stored)
        return png_write_logo(path, rgb.data(), FRAME_WIDTH, FRAME_HEIGHT);
    return png_write_rgb(path, rgb.data(), FRAME_WIDTH, FRAME_HEIGHT, PngEffort::Small);
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_logo LOGO.png [PREVIEW.png]\n");
        return 2;
    }
    Canvas canvas;
    Title title = make_title();
    draw_title(canvas, title);
    draw_sparkle(canvas, 38.0, 60.0, 14.0);
    draw_sparkle(canvas, 287.0, 108.0, 10.0);
    int32_t rule_y = static_cast<int32_t>(title.bottom) + 11;
    draw_rule(canvas, rule_y, 120.0, {0.35, 0.55, 1.0});
    draw_text(canvas, "A REAL-TIME FLIGHT IN 320 X 200", rule_y + 6);
    draw_rule(canvas, rule_y + 19, 120.0, {0.35, 0.55, 1.0});

    if (!write_png(argv[1], canvas, true)) {
        std::fprintf(stderr, "make_logo: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && !write_png(argv[2], canvas, false)) {
        std::fprintf(stderr, "make_logo: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
