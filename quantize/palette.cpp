#include "quantize/palette.h"

#include <algorithm>
#include <cstdlib>

std::array<uint8_t, PRESENCE_CELLS> PresenceHistogram;
int32_t palette_entry_count;

// Nearest palette index of each cell, valid where PresenceHistogram marks
// the cell during a map_to_palette.
static std::array<uint8_t, PRESENCE_CELLS> NearestCache;

// The smallest box [low, high) on the high, middle and low axis that holds
// every occupied cell: the cut scans only its part of a box, which counts
// the same cells.
static std::array<int32_t, 3> OccupiedLow;
static std::array<int32_t, 3> OccupiedHigh;

static constexpr int32_t MEDIAN_CUT_DEPTH = 8;

static int32_t cell_of(uint32_t pixel)
{
    return static_cast<int32_t>((pixel >> 18 & 63) << 12 | (pixel >> 10 & 63) << 6 | (pixel >> 2 & 63));
}

static size_t pixel_count(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

static uint32_t entry_of(int32_t h, int32_t m, int32_t l)
{
    return static_cast<uint32_t>(h << 18 | m << 10 | l << 2);
}

// Half of the box's occupied cells, rounded down, replaces the total; the
// median is the first coordinate whose running count reaches it.
static int32_t axis_median(std::array<int32_t, 64>& cumulative_counts)
{
    int32_t half = cumulative_counts[63] / 2;
    cumulative_counts[63] = half;
    for (int32_t i = 0; i < 63; i++) {
        if (cumulative_counts[i] >= half)
            return i;
    }
    return 63;
}

static void median_cut_box(int32_t h_lo, int32_t h_hi, int32_t m_lo, int32_t m_hi, int32_t l_lo, int32_t l_hi,
                           uint32_t* palette, int32_t depth)
{
    if (depth == MEDIAN_CUT_DEPTH)
        return;

    std::array<int32_t, 64> count_h = {};
    std::array<int32_t, 64> count_m = {};
    std::array<int32_t, 64> count_l = {};
    int32_t n = 0;
    int32_t min_h = 63, min_m = 63, min_l = 63;
    int32_t max_h = 0, max_m = 0, max_l = 0;
    int32_t cell_h = 0, cell_m = 0, cell_l = 0;
    int32_t h_end = std::min(h_hi, OccupiedHigh[0]);
    int32_t m_end = std::min(m_hi, OccupiedHigh[1]);
    int32_t l_end = std::min(l_hi, OccupiedHigh[2]);
    for (int32_t h = std::max(h_lo, OccupiedLow[0]); h < h_end; h++) {
        for (int32_t m = std::max(m_lo, OccupiedLow[1]); m < m_end; m++) {
            const uint8_t* row = &PresenceHistogram[h * 4096 + m * 64];
            for (int32_t l = std::max(l_lo, OccupiedLow[2]); l < l_end; l++) {
                if (!row[l])
                    continue;
                n++;
                count_h[h]++;
                count_m[m]++;
                count_l[l]++;
                if (h < min_h) min_h = h;
                if (m < min_m) min_m = m;
                if (l < min_l) min_l = l;
                if (h > max_h) max_h = h;
                if (m > max_m) max_m = m;
                if (l > max_l) max_l = l;
                cell_h = h;
                cell_m = m;
                cell_l = l;
            }
        }
    }

    if (n == 1) {
        palette[palette_entry_count++] = entry_of(cell_h, cell_m, cell_l);
        return;
    }

    // An empty box falls through here too: extents -63, medians 0, entry 0.
    int32_t ext_h = max_h - min_h;
    int32_t ext_m = max_m - min_m;
    int32_t ext_l = max_l - min_l;
    for (int32_t i = 1; i < 64; i++) {
        count_h[i] += count_h[i - 1];
        count_m[i] += count_m[i - 1];
        count_l[i] += count_l[i - 1];
    }
    int32_t med_h = axis_median(count_h);
    int32_t med_m = axis_median(count_m);
    int32_t med_l = axis_median(count_l);
    palette[palette_entry_count++] = entry_of(med_h, med_m, med_l);

    // Largest extent; ties go to the high axis, then the middle one.
    if (ext_m > ext_h) {
        if (ext_m >= ext_l) {
            median_cut_box(h_lo, h_hi, m_lo, med_m, l_lo, l_hi, palette, depth + 1);
            median_cut_box(h_lo, h_hi, med_m, m_hi, l_lo, l_hi, palette, depth + 1);
            return;
        }
    } else if (ext_h >= ext_l) {
        median_cut_box(h_lo, med_h, m_lo, m_hi, l_lo, l_hi, palette, depth + 1);
        median_cut_box(med_h, h_hi, m_lo, m_hi, l_lo, l_hi, palette, depth + 1);
        return;
    }
    median_cut_box(h_lo, h_hi, m_lo, m_hi, l_lo, med_l, palette, depth + 1);
    median_cut_box(h_lo, h_hi, m_lo, m_hi, med_l, l_hi, palette, depth + 1);
}

uint32_t* build_palette(const uint32_t* image, int32_t width, int32_t height)
{
    auto* palette = static_cast<uint32_t*>(std::calloc(PALETTE_ENTRIES, sizeof(uint32_t)));
    if (!palette)
        return nullptr;

    PresenceHistogram.fill(0);
    OccupiedLow = {64, 64, 64};
    OccupiedHigh = {0, 0, 0};
    size_t count = pixel_count(width, height);
    for (size_t i = 0; i < count; i++) {
        int32_t cell = cell_of(image[i]);
        PresenceHistogram[cell] = 1;
        const std::array<int32_t, 3> coordinates = {cell >> 12, cell >> 6 & 63, cell & 63};
        for (int32_t axis = 0; axis < 3; axis++) {
            OccupiedLow[axis] = std::min(OccupiedLow[axis], coordinates[axis]);
            OccupiedHigh[axis] = std::max(OccupiedHigh[axis], coordinates[axis] + 1);
        }
    }

    palette_entry_count = 0;
    median_cut_box(0, 64, 0, 64, 0, 64, palette, 0);
    return palette;
}

// The entries' 6-bit components, split once before the search.
struct PaletteComponents {
    std::array<uint8_t, PALETTE_ENTRIES> h;
    std::array<uint8_t, PALETTE_ENTRIES> m;
    std::array<uint8_t, PALETTE_ENTRIES> l;
};

static PaletteComponents palette_split(const uint32_t* palette)
{
    PaletteComponents e;
    for (int32_t j = 0; j < PALETTE_ENTRIES; j++) {
        e.h[j] = static_cast<uint8_t>(palette[j] >> 18 & 63);
        e.m[j] = static_cast<uint8_t>(palette[j] >> 10 & 63);
        e.l[j] = static_cast<uint8_t>(palette[j] >> 2 & 63);
    }
    return e;
}

// To Pixel32: for the decoder's pixels, whose low byte is red, this gives
// 0x00RRGGBB with every channel a multiple of 4.
static void palette_rewrite(uint32_t* palette, const PaletteComponents& e)
{
    for (int32_t j = 0; j < PALETTE_ENTRIES; j++)
        palette[j] = entry_of(e.l[j], e.m[j], e.h[j]);
}

static uint8_t* index_image_alloc(size_t count)
{
    return static_cast<uint8_t*>(std::malloc(count ? count : 1));
}

// All 256 distances into one array, then the first of the smallest: the
// same choice as a running "strictly smaller" search, in loops the compiler
// can run 16 entries at a time.
static uint8_t nearest_entry(const PaletteComponents& e, int32_t cell)
{
    int32_t p_h = cell >> 12;
    int32_t p_m = cell >> 6 & 63;
    int32_t p_l = cell & 63;
    std::array<uint8_t, PALETTE_ENTRIES> distance;
    for (int32_t j = 0; j < PALETTE_ENTRIES; j++) {
        int32_t d = std::abs(p_l - e.l[j]) + std::abs(p_m - e.m[j]) + std::abs(p_h - e.h[j]);
        distance[j] = static_cast<uint8_t>(d);
    }
    uint8_t best = 255;
    for (uint8_t d : distance)
        best = d < best ? d : best;
    int32_t j = 0;
    while (distance[j] != best)
        j++;
    return static_cast<uint8_t>(j);
}

uint8_t* map_to_palette(const uint32_t* image, int32_t width, int32_t height, uint32_t* palette)
{
    size_t count = pixel_count(width, height);
    uint8_t* indices = index_image_alloc(count);
    if (!indices)
        return nullptr;

    PresenceHistogram.fill(0);
    PaletteComponents e = palette_split(palette);
    for (size_t i = 0; i < count; i++) {
        int32_t cell = cell_of(image[i]);
        if (!PresenceHistogram[cell]) {
            NearestCache[cell] = nearest_entry(e, cell);
            PresenceHistogram[cell] = 1;
        }
        indices[i] = NearestCache[cell];
    }
    palette_rewrite(palette, e);
    return indices;
}
