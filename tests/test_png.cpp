#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/png_loader.h"
#include "support/paths.h"

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint32_t>;

namespace {

struct Loaded {
    std::unique_ptr<Image32, decltype(&std::free)> image{nullptr, &std::free};
    std::vector<int32_t> errors;

    Pixels pixels() const
    {
        return image ? Pixels(image->pixels(), image->pixels() + image->width * image->height) : Pixels{};
    }
};

Loaded record_errors(Image32* image)
{
    Loaded loaded;
    loaded.image.reset(image);
    for (int32_t i = 0; i < png_error_count(); i++)
        loaded.errors.push_back(png_error(i));
    return loaded;
}

Loaded load(const Bytes& file) { return record_errors(png_load_memory(file.data(), file.size())); }

// --- Building files -------------------------------------------------------

void put32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

const Bytes SIGNATURE = {137, 80, 78, 71, 13, 10, 26, 10};

struct Chunk {
    std::string type;
    Bytes data;
};

void put_chunk(Bytes& file, const Chunk& chunk, bool good_crc = true)
{
    put32(file, static_cast<uint32_t>(chunk.data.size()));
    Bytes typed(chunk.type.begin(), chunk.type.end());
    typed.insert(typed.end(), chunk.data.begin(), chunk.data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    uint32_t crc = static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
    put32(file, good_crc ? crc : ~crc);
}

Chunk ihdr(uint32_t width, uint32_t height, int depth, int colour, int interlace = 0, int compression = 0,
           int filter = 0)
{
    Bytes data;
    put32(data, width);
    put32(data, height);
    for (int b : {depth, colour, compression, filter, interlace})
        data.push_back(static_cast<uint8_t>(b));
    return {"IHDR", data};
}

Bytes zlib_compress(const Bytes& raw, int level = 9)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(size);
    return out;
}

// A whole file from its chunks, the first ones and then the rest; IEND is
// added unless told otherwise.
Bytes png_file(const std::vector<Chunk>& first, const std::vector<Chunk>& rest = {}, bool iend = true,
               bool good_crc = true)
{
    Bytes file = SIGNATURE;
    for (const Chunk& chunk : first)
        put_chunk(file, chunk, good_crc);
    for (const Chunk& chunk : rest)
        put_chunk(file, chunk, good_crc);
    if (iend)
        put_chunk(file, {"IEND", {}}, good_crc);
    return file;
}

// Image data split into IDAT chunks of the given sizes; the rest goes into
// one last chunk.
std::vector<Chunk> idat(const Bytes& stream, const std::vector<size_t>& sizes = {})
{
    std::vector<Chunk> chunks;
    size_t at = 0;
    for (size_t size : sizes) {
        chunks.push_back({"IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                        stream.begin() + static_cast<std::ptrdiff_t>(at + size))});
        at += size;
    }
    chunks.push_back({"IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end())});
    return chunks;
}

// An image from its filtered rows (filter-type byte first) and the chunks
// that go before the image data.
Bytes simple_png(uint32_t width, uint32_t height, int depth, int colour, const Bytes& rows,
                 const std::vector<Chunk>& before = {})
{
    std::vector<Chunk> chunks = {ihdr(width, height, depth, colour)};
    chunks.insert(chunks.end(), before.begin(), before.end());
    return png_file(chunks, idat(zlib_compress(rows)));
}

// --- Tests ----------------------------------------------------------------

TEST(PngOpen, AFileThatCannotBeReadGivesCode2)
{
    for (const std::string& path : {source_path("data/no-such-logo.png"), source_path("data")}) {
        Loaded loaded = record_errors(png_load(path.c_str()));
        EXPECT_EQ(loaded.image, nullptr) << path;
        EXPECT_EQ(loaded.errors, std::vector<int32_t>{PNG_ERR_OPEN}) << path;
    }
}

TEST(PngSignature, AnyWrongOrMissingByteGivesCode1)
{
    Bytes wrong_first = simple_png(1, 1, 8, 0, {0, 0});
    wrong_first[0] = 0x88;
    for (const Bytes& file : {wrong_first, Bytes{137, 80, 78}, Bytes{}}) {
        Loaded loaded = load(file);
        EXPECT_EQ(loaded.image, nullptr);
        EXPECT_EQ(loaded.errors, std::vector<int32_t>{PNG_ERR_SIGNATURE});
    }
}

TEST(PngSignature, TheSignatureAloneIsAnEmptyImage)
{
    Loaded loaded = load(SIGNATURE);
    ASSERT_NE(loaded.image, nullptr);
    EXPECT_EQ(loaded.image->width, 0);
    EXPECT_EQ(loaded.image->height, 0);
}

TEST(PngHeader, RefusedHeadersAndMisplacedData)
{
    Bytes one_pixel = zlib_compress({0, 0x80});
    struct Case {
        const char* name;
        Bytes file;
        std::vector<int32_t> errors;
    };
    const Case cases[] = {
        {"16-bit", png_file({ihdr(1, 1, 16, 0)}, idat(zlib_compress({0, 1, 2}))), {PNG_ERR_HEADER}},
        {"interlaced", png_file({ihdr(1, 1, 8, 0, 1)}, idat(one_pixel)), {PNG_ERR_HEADER}},
        {"compression and filter methods", png_file({ihdr(1, 1, 8, 0, 0, 1, 1)}, idat(one_pixel)),
         {PNG_ERR_HEADER, PNG_ERR_HEADER}},
        {"colour type 5", png_file({ihdr(1, 1, 8, 5)}, idat(one_pixel)), {PNG_ERR_HEADER}},
        {"colour type 1 after a good header", png_file({ihdr(1, 1, 8, 6), ihdr(1, 1, 8, 1)}, idat(one_pixel)),
         {PNG_ERR_HEADER}},
        {"4-bit truecolour", png_file({ihdr(1, 1, 4, 2)}, idat(one_pixel)), {PNG_ERR_HEADER}},
        {"width above 16384", png_file({ihdr(16385, 1, 8, 0)}, idat(one_pixel)), {PNG_ERR_HEADER}},
        {"16384 x 1025: more than 2^24 pixels", png_file({ihdr(16384, 1025, 1, 0)}, idat(one_pixel)),
         {PNG_ERR_HEADER}},
        {"4097 x 4096", png_file({ihdr(4097, 4096, 8, 3)}, idat(one_pixel)), {PNG_ERR_HEADER}},
        {"1 x 16385", png_file({ihdr(1, 16385, 8, 0)}, idat(one_pixel)), {PNG_ERR_HEADER}},
        {"height of 2^31 (negative as signed)", png_file({ihdr(1, 0x80000000u, 8, 0)}, idat(one_pixel)),
         {PNG_ERR_HEADER}},
        {"both sides at 2^32 - 1", png_file({ihdr(0xFFFFFFFFu, 0xFFFFFFFFu, 8, 6)}), {PNG_ERR_HEADER}},
        {"width 0 with image data", png_file({ihdr(0, 4, 8, 0)}, idat(zlib_compress({0, 0, 0, 0}))), {PNG_ERR_HEADER}},
        {"image data before the header", png_file(idat(one_pixel), {ihdr(1, 1, 8, 0)}),
         {PNG_ERR_DATA}},
        {"image data longer than the image", png_file({ihdr(2, 2, 8, 0)}, idat(zlib_compress(Bytes(100, 0)))),
         {PNG_ERR_DATA}},
    };
    for (const Case& c : cases) {
        Loaded loaded = load(c.file);
        EXPECT_EQ(loaded.image, nullptr) << c.name;
        EXPECT_EQ(loaded.errors, c.errors) << c.name;
    }
}

// VmPeak: the largest the process's address space has been, in KiB, so that
// an allocation shows even when no page of it was ever touched.
int64_t peak_address_space_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmPeak:", 0) == 0)
            return std::stoll(line.substr(7));
    }
    return -1;
}

// 69 bytes that announce 16384 x 16384 RGBA pixels: taken, they would cost
// a gigabyte of work buffer and another of pixels. The refusal comes from
// the header, before anything is allocated for the image.
TEST(PngHeader, HugeImageIsRefusedBeforeAllocating)
{
    Bytes logo = png_file({ihdr(16384, 16384, 8, 6)}, idat(zlib_compress(Bytes(4, 0))));
    ASSERT_EQ(logo.size(), 69u);
    int64_t before = peak_address_space_kib();
    ASSERT_GT(before, 0);
    for (const Bytes& file : {logo, png_file({ihdr(16384, 1025, 8, 0)})}) {
        Loaded loaded = load(file);
        EXPECT_EQ(loaded.image, nullptr);
        EXPECT_EQ(loaded.errors, std::vector<int32_t>{PNG_ERR_HEADER});
    }
    EXPECT_LT(peak_address_space_kib() - before, 16 * 1024) << "KiB of address space taken by refused loads";
}

// 2^24 pixels, the most taken, next to the 16384 x 1025 refused above.
// One-bit grey keeps the image data small; a white pixel in the top left
// and in the bottom right corner shows the whole image went through.
TEST(PngHeader, ImageOf2To24PixelsLoads)
{
    constexpr uint32_t width = 16384, height = 1024;
    Bytes rows((width / 8 + 1) * height, 0);
    rows[1] = 0x80;
    rows.back() = 0x01;
    Loaded loaded = load(png_file({ihdr(width, height, 1, 0)}, idat(zlib_compress(rows))));
    ASSERT_NE(loaded.image, nullptr);
    EXPECT_EQ(loaded.errors, std::vector<int32_t>{});
    ASSERT_EQ(loaded.image->width, 16384);
    ASSERT_EQ(loaded.image->height, 1024);
    const uint32_t* pixels = loaded.image->pixels();
    size_t count = size_t{width} * height;
    EXPECT_EQ(pixels[count - width], 0xFFFFFFu) << "top left";
    EXPECT_EQ(pixels[width - 1], 0xFFFFFFu) << "bottom right";
    EXPECT_EQ(std::count(pixels, pixels + count, 0u), static_cast<std::ptrdiff_t>(count - 2));
}

struct PixelCase {
    const char* name;
    Bytes file;
    int32_t width, height;
    Pixels pixels;
};

void expect_pixels(const PixelCase& c)
{
    Loaded loaded = load(c.file);
    ASSERT_NE(loaded.image, nullptr) << c.name;
    EXPECT_EQ(loaded.errors, std::vector<int32_t>{}) << c.name;
    EXPECT_EQ(loaded.image->width, c.width) << c.name;
    EXPECT_EQ(loaded.image->height, c.height) << c.name;
    EXPECT_EQ(loaded.pixels(), c.pixels) << c.name;
}

Chunk plte(const Bytes& rgb) { return {"PLTE", rgb}; }
Chunk trns(const Bytes& alphas) { return {"tRNS", alphas}; }

// Rows bottom to top, red (or grey) in the low byte.
TEST(PngPixels, EveryColourTypeAndDepth)
{
    const PixelCase cases[] = {
        {"2x2 grey", simple_png(2, 2, 8, 0, {0, 0x10, 0x20, 0, 0x30, 0x40}), 2, 2,
         {0x303030, 0x404040, 0x101010, 0x202020}},
        {"palette with tRNS",
         simple_png(2, 1, 8, 3, {0, 0, 1}, {plte({255, 0, 0, 0, 0, 255}), trns({0x80})}), 2, 1,
         {0x800000FF, 0xFFFF0000}},
        {"palette index past the PLTE entries", simple_png(1, 1, 8, 3, {0, 2}, {plte({1, 2, 3, 4, 5, 6})}), 1, 1,
         {0}},
        {"truecolour", simple_png(1, 1, 8, 2, {0, 0x11, 0x22, 0x33}), 1, 1, {0x00332211}},
        {"truecolour with tRNS", simple_png(1, 1, 8, 2, {0, 0x11, 0x22, 0x33}, {trns({0, 0x11, 0, 0x22, 0, 0x33})}),
         1, 1, {0x00332211}},
        {"truecolour with alpha", simple_png(1, 1, 8, 6, {0, 0x11, 0x22, 0x33, 0x44}), 1, 1, {0x44332211}},
        {"grey with alpha", simple_png(1, 1, 8, 4, {0, 0x11, 0x44}), 1, 1, {0x44111111}},
        {"1-bit grey", simple_png(10, 1, 1, 0, {0, 0b10110000, 0b01000000}), 10, 1,
         {0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0, 0, 0, 0, 0, 0xFFFFFF}},
        {"2-bit grey scaled to 0-255", simple_png(5, 1, 2, 0, {0, 0b00011011, 0b11000000}), 5, 1,
         {0, 0x555555, 0xAAAAAA, 0xFFFFFF, 0xFFFFFF}},
        {"4-bit palette", simple_png(3, 2, 4, 3, {0, 0x01, 0x20, 0, 0x22, 0x10}, {plte({1, 1, 1, 2, 2, 2, 3, 3, 3})}),
         3, 2, {0xFF030303, 0xFF030303, 0xFF020202, 0xFF010101, 0xFF020202, 0xFF030303}},
    };
    for (const PixelCase& c : cases)
        expect_pixels(c);
}

// One-channel images, so that a pixel is a single filtered byte.
Pixels grey(std::initializer_list<uint32_t> values)
{
    Pixels pixels;
    for (uint32_t v : values)
        pixels.push_back(v * 0x010101);
    return pixels;
}

TEST(PngFilters, FirstRowAndEdgeCases)
{
    const PixelCase cases[] = {
        {"Up on the first row leaves it", simple_png(2, 1, 8, 0, {2, 5, 7}), 2, 1, grey({5, 7})},
        {"Average on the first row adds half the left", simple_png(2, 1, 8, 0, {3, 10, 7}), 2, 1, grey({10, 12})},
        {"Paeth on the first row is Sub", simple_png(2, 1, 8, 0, {4, 10, 7}), 2, 1, grey({10, 17})},
        {"filter type 5 and above leave the row", simple_png(2, 2, 8, 0, {5, 10, 7, 255, 1, 2}), 2, 2,
         grey({1, 2, 10, 7})},
        {"Sub on three channels", simple_png(2, 1, 8, 2, {1, 1, 2, 3, 10, 20, 30}), 2, 1, {0x030201, 0x21160B}},
        // 200 + 100 halved is 150, not (300 mod 256) / 2 = 22.
        {"Average sums in full before halving", simple_png(2, 2, 8, 0, {0, 0, 100, 3, 200, 0}), 2, 2,
         grey({200, 150, 0, 100})},
        // Row 1: a = 6, b = 0, c = 4 gives pa = 4, pb = pc = 2: b wins the tie.
        {"Paeth ties go to b before c", simple_png(2, 2, 8, 0, {0, 4, 0, 4, 2, 10}), 2, 2, grey({6, 10, 4, 0})},
    };
    for (const PixelCase& c : cases)
        expect_pixels(c);
}

// 3 x 4 truecolour with every filter type: a stream long enough to split.
Bytes sample_rows()
{
    Bytes rows;
    for (uint8_t y = 0; y < 4; y++) {
        rows.push_back(y);
        for (uint8_t i = 0; i < 9; i++)
            rows.push_back(static_cast<uint8_t>(y * 31 + i * 17));
    }
    return rows;
}

TEST(PngChunks, LayoutsOfTheSameImageLoadAlike)
{
    Bytes stream = zlib_compress(sample_rows(), 0);  // stored: long enough to cut anywhere
    Chunk header = ihdr(3, 4, 8, 2);
    Bytes reference = png_file({header}, idat(stream));
    Loaded expected = load(reference);
    ASSERT_NE(expected.image, nullptr);

    Bytes trailing = reference;
    trailing.insert(trailing.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    struct Layout {
        const char* name;
        Bytes file;
    };
    const Layout layouts[] = {
        {"split into chunks of 1, 0, 3 and 0 bytes", png_file({header}, idat(stream, {1, 0, 3, 0}))},
        {"an empty IDAT first", png_file({header}, idat(stream, {0}))},
        {"one chunk per byte", png_file({header}, idat(stream, std::vector<size_t>(stream.size() - 1, 1)))},
        {"text and gamma chunks before the data",
         png_file({header, {"tEXt", {'a', 0, 'b'}}, {"gAMA", {0, 0, 0xB1, 0x8F}}}, idat(stream))},
        {"no IEND", png_file({header}, idat(stream), false)},
        {"every CRC wrong", png_file({header}, idat(stream, {5}), true, false)},
        {"trailing garbage", trailing},
    };
    for (const Layout& layout : layouts) {
        Loaded loaded = load(layout.file);
        ASSERT_NE(loaded.image, nullptr) << layout.name;
        EXPECT_EQ(loaded.pixels(), expected.pixels()) << layout.name;
    }
}

TEST(PngTruncation, MissingDataLeavesBlackPixels)
{
    // Stored blocks: each byte of the rows stands in the file as it is. Cut
    // inside image row 2, the rows above it are whole and the last is black
    // (its filter byte and samples read as zeros).
    Bytes file = png_file({ihdr(3, 4, 8, 2)}, idat(zlib_compress(sample_rows(), 0)), false);
    Loaded whole = load(file);
    ASSERT_NE(whole.image, nullptr);

    size_t rows_start = SIGNATURE.size() + (8 + 13 + 4) + 8 + 2 + 5;  // IHDR, IDAT head, zlib and block headers
    file.resize(rows_start + 2 * 10 + 4);
    Loaded cut = load(file);
    ASSERT_NE(cut.image, nullptr);
    EXPECT_EQ(cut.errors, std::vector<int32_t>{});
    Pixels expected = whole.pixels(), pixels = cut.pixels();
    EXPECT_EQ(Pixels(pixels.begin() + 6, pixels.end()), Pixels(expected.begin() + 6, expected.end())) << "image rows 0 and 1";
    EXPECT_EQ(Pixels(pixels.begin(), pixels.begin() + 3), Pixels(3, 0)) << "image row 3";
}

TEST(PngTruncation, EveryCutEndsSafely)
{
    Bytes file = simple_png(3, 4, 8, 2, sample_rows(), {plte({1, 2, 3}), {"tEXt", {'k', 0, 'v'}}});
    for (size_t size = 0; size < file.size(); size++) {
        Loaded loaded = load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
        if (loaded.image) {
            EXPECT_TRUE(loaded.image->width * loaded.image->height == 0 || loaded.image->width == 3) << size;
        }
    }
}

// Lengths the file cannot hold end at its end, at once rather than after
// two billion reads of nothing.
TEST(PngTruncation, HugeChunkLengthsStopAtTheEndOfTheFile)
{
    // No image data follows: both pixels are index 0.
    const std::pair<const char*, uint32_t> cases[] = {{"tEXt", 0}, {"PLTE", 0xFF030201}, {"tRNS", 0x01000000}};
    for (auto [type, pixel] : cases) {
        Bytes file = png_file({ihdr(2, 1, 8, 3)}, {}, false);
        put32(file, 0x7FFFFFFF);
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), {1, 2, 3, 4, 5, 6, 7});
        Loaded loaded = load(file);
        ASSERT_NE(loaded.image, nullptr) << type;
        EXPECT_EQ(loaded.pixels(), Pixels(2, pixel)) << type;
    }
}

// The process loads one file after another in tests and tools: nothing of
// one file may show through in the next.
TEST(PngLoads, EachLoadStartsFresh)
{
    Loaded first = load(simple_png(1, 1, 8, 3, {0, 0}, {plte({9, 9, 9})}));
    EXPECT_EQ(first.pixels(), Pixels{0xFF090909});
    Loaded second = load(simple_png(1, 1, 8, 3, {0, 0}));
    EXPECT_EQ(second.pixels(), Pixels{0});
}

}  // namespace
