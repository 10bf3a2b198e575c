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

static void PrintTo(const PngFailure& failure, std::ostream* out)
{
    *out << "fault " << static_cast<int32_t>(failure.fault) << " (" << failure.first << ", " << failure.second << ")";
}

namespace {

struct Loaded {
    std::unique_ptr<Image32, decltype(&std::free)> image{nullptr, &std::free};
    std::vector<int32_t> errors;
    PngFailure failure{};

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
    loaded.failure = png_failure();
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
        EXPECT_EQ(loaded.failure, (PngFailure{PngFault::CannotRead, 0, 0})) << path;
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
        EXPECT_EQ(loaded.failure.fault, file.empty() ? PngFault::Empty : PngFault::NotPng);
    }
}

// Each refused file names its one cause: the first field refused, with
// the numbers that describe it, whatever else is wrong after it.
TEST(PngHeader, RefusedHeadersAndMisplacedDataNameTheirOneCause)
{
    Bytes one_pixel = zlib_compress({0, 0x80});
    struct Case {
        const char* name;
        Bytes file;
        std::vector<int32_t> errors;
        PngFailure failure;
    };
    const Case cases[] = {
        {"16-bit", png_file({ihdr(1, 1, 16, 0)}, idat(zlib_compress({0, 1, 2}))), {PNG_ERR_HEADER},
         {PngFault::BitDepth, 16, 0}},
        {"16-bit and interlaced", png_file({ihdr(1, 1, 16, 2, 1)}, idat(one_pixel)), {PNG_ERR_HEADER, PNG_ERR_HEADER},
         {PngFault::BitDepth, 16, 0}},
        {"bit depth 12", png_file({ihdr(1, 1, 12, 0)}, idat(one_pixel)), {PNG_ERR_HEADER}, {PngFault::BitDepth, 12, 0}},
        {"interlaced", png_file({ihdr(1, 1, 8, 0, 1)}, idat(one_pixel)), {PNG_ERR_HEADER}, {PngFault::Interlaced, 1, 0}},
        {"compression and filter methods", png_file({ihdr(1, 1, 8, 0, 0, 1, 1)}, idat(one_pixel)),
         {PNG_ERR_HEADER, PNG_ERR_HEADER}, {PngFault::Compression, 1, 0}},
        {"filter method 2", png_file({ihdr(1, 1, 8, 0, 0, 0, 2)}, idat(one_pixel)), {PNG_ERR_HEADER},
         {PngFault::Filter, 2, 0}},
        {"colour type 5", png_file({ihdr(1, 1, 8, 5)}, idat(one_pixel)), {PNG_ERR_HEADER}, {PngFault::ColourType, 5, 0}},
        {"colour type 1 after a good header", png_file({ihdr(1, 1, 8, 6), ihdr(1, 1, 8, 1)}, idat(one_pixel)),
         {PNG_ERR_HEADER}, {PngFault::ColourType, 1, 0}},
        {"4-bit truecolour", png_file({ihdr(1, 1, 4, 2)}, idat(one_pixel)), {PNG_ERR_HEADER},
         {PngFault::DepthForColour, 4, 2}},
        {"width above 16384", png_file({ihdr(16385, 1, 8, 0)}, idat(one_pixel)), {PNG_ERR_HEADER},
         {PngFault::TooLarge, 16385, 1}},
        {"16384 x 1025: more than 2^24 pixels", png_file({ihdr(16384, 1025, 1, 0)}, idat(one_pixel)),
         {PNG_ERR_HEADER}, {PngFault::TooLarge, 16384, 1025}},
        {"4097 x 4096", png_file({ihdr(4097, 4096, 8, 3)}, idat(one_pixel)), {PNG_ERR_HEADER},
         {PngFault::TooLarge, 4097, 4096}},
        {"1 x 16385", png_file({ihdr(1, 16385, 8, 0)}, idat(one_pixel)), {PNG_ERR_HEADER},
         {PngFault::TooLarge, 1, 16385}},
        {"height of 2^31 (negative as signed)", png_file({ihdr(1, 0x80000000u, 8, 0)}, idat(one_pixel)),
         {PNG_ERR_HEADER}, {PngFault::TooLarge, 1, 0x80000000u}},
        {"both sides at 2^32 - 1", png_file({ihdr(0xFFFFFFFFu, 0xFFFFFFFFu, 8, 6)}), {PNG_ERR_HEADER},
         {PngFault::TooLarge, 0xFFFFFFFFu, 0xFFFFFFFFu}},
        {"width 0 with image data", png_file({ihdr(0, 4, 8, 0)}, idat(zlib_compress({0, 0, 0, 0}))), {PNG_ERR_HEADER},
         {PngFault::NoPixels, 0, 4}},
        {"image data before the header", png_file(idat(one_pixel), {ihdr(1, 1, 8, 0)}), {PNG_ERR_DATA},
         {PngFault::DataBeforeHeader, 0, 0}},
        {"no image data", png_file({ihdr(1, 1, 8, 0)}), {PNG_ERR_DATA}, {PngFault::NoImageData, 0, 0}},
        {"image data longer than the image", png_file({ihdr(2, 2, 8, 0)}, idat(zlib_compress(Bytes(100, 0)))),
         {PNG_ERR_DATA}, {PngFault::Damaged, 0, 0}},
        // A complete stream with rows 0 and 1 of three: nothing cut it short.
        {"image data shorter than the image", png_file({ihdr(2, 3, 8, 0)}, idat(zlib_compress({0, 1, 2, 0, 3, 4}))),
         {PNG_ERR_DATA}, {PngFault::ShortData, 2, 3}},
    };
    for (const Case& c : cases) {
        Loaded loaded = load(c.file);
        EXPECT_EQ(loaded.image, nullptr) << c.name;
        EXPECT_EQ(loaded.errors, c.errors) << c.name;
        EXPECT_EQ(loaded.failure, c.failure) << c.name;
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

// The rows that zlib decodes wholly from the first `size` bytes of a
// stream, rows being `stride` bytes.
uint32_t zlib_whole_rows(const Bytes& stream, size_t size, size_t stride)
{
    Bytes out(stride * 1024);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&z, Z_SYNC_FLUSH);
    EXPECT_TRUE(status == Z_OK || status == Z_BUF_ERROR) << "the stream cut to " << size << " bytes ends";
    auto rows = static_cast<uint32_t>(z.total_out / stride);
    inflateEnd(&z);
    return rows;
}

// Truecolour rows of a gradient with a little noise in red: compressible
// enough that zlib takes fixed codes when told to, with literals and
// back-references.
Bytes gradient_rows(uint32_t width, uint32_t height)
{
    Bytes rows;
    uint32_t state = 1;
    for (uint32_t y = 0; y < height; y++) {
        rows.push_back(static_cast<uint8_t>(y % 5));
        for (uint32_t i = 0; i < width * 3; i++) {
            state = state * 1103515245u + 12345u;
            uint32_t noise = i % 3 == 0 ? state >> 30 : 0;
            rows.push_back(static_cast<uint8_t>(i / 3 * 4 + y * 2 + noise));
        }
    }
    return rows;
}

Bytes deflate_with(const Bytes& raw, int level, int strategy)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Where the file ends: it is refused as cut short, naming the rows that
// arrived whole (as many as zlib decodes from the same bytes), however
// the cut falls: in any kind of deflate block, in the zlib header, between
// IDAT chunks, before any image data or in the header. A file whose image
// data is whole loads, whatever of the rest is missing.
TEST(PngTruncation, CutShortIsRefusedWithTheRowsThatArrived)
{
    constexpr uint32_t width = 40, height = 30;
    constexpr size_t stride = width * 3 + 1;
    Bytes rows = gradient_rows(width, height);
    Chunk header = ihdr(width, height, 8, 2);
    // Signature, IHDR, then the first IDAT's length and type.
    constexpr size_t stream_start = 8 + 25 + 8;

    struct Stream {
        const char* name;
        Bytes data;
        uint32_t block_type;  // of the first block
    };
    const Stream streams[] = {
        {"stored", deflate_with(rows, 0, Z_DEFAULT_STRATEGY), 0},
        {"fixed", deflate_with(rows, 9, Z_FIXED), 1},
        {"dynamic", deflate_with(rows, 9, Z_DEFAULT_STRATEGY), 2},
    };
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        ASSERT_EQ(stream.data[2] >> 1 & 3, stream.block_type) << "fixture";
        Bytes file = png_file({header}, idat(stream.data));
        Loaded whole = load(file);
        ASSERT_NE(whole.image, nullptr);
        size_t deflate_end = stream_start + stream.data.size() - 4;
        for (size_t cut : {stream_start + 1, stream_start + 2 + 9, stream_start + stream.data.size() / 3,
                           deflate_end - 1}) {
            Loaded loaded = load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
            EXPECT_EQ(loaded.image, nullptr) << cut;
            EXPECT_EQ(loaded.errors, std::vector<int32_t>{PNG_ERR_CUT_SHORT}) << cut;
            uint32_t arrived = zlib_whole_rows(stream.data, cut - stream_start, stride);
            EXPECT_EQ(loaded.failure, (PngFailure{PngFault::CutShort, arrived, height})) << cut;
        }
        // The trailer, the CRC and IEND are never needed.
        for (size_t cut : {deflate_end, deflate_end + 2, deflate_end + 4, file.size() - 12}) {
            Loaded loaded = load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
            ASSERT_NE(loaded.image, nullptr) << cut;
            EXPECT_EQ(loaded.pixels(), whole.pixels()) << cut;
        }
    }

    Bytes stream = deflate_with(rows, 9, Z_DEFAULT_STRATEGY);
    Bytes split = png_file({header}, idat(stream, {stream.size() / 2}));
    auto first_bytes = [](const Bytes& file, size_t size) {
        return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    };
    Bytes text = png_file({header, {"tEXt", Bytes(10)}}, {}, false);
    struct Cut {
        const char* name;
        Bytes file;
        PngFailure failure;
    };
    const Cut cuts[] = {
        {"between two IDAT chunks", first_bytes(split, stream_start + stream.size() / 2 + 4),
         {PngFault::CutShort, zlib_whole_rows(stream, stream.size() / 2, stride), height}},
        {"before any IDAT", png_file({header, plte({1, 2, 3})}, {}, false), {PngFault::CutShort, 0, height}},
        {"in a chunk before the image data", first_bytes(text, text.size() - 8), {PngFault::CutShort, 0, height}},
        {"in the header", first_bytes(split, 8 + 8 + 6), {PngFault::CutShort, 0, 0}},
        {"after the signature", SIGNATURE, {PngFault::CutShort, 0, 0}},
    };
    for (const Cut& c : cuts) {
        Loaded loaded = load(c.file);
        EXPECT_EQ(loaded.image, nullptr) << c.name;
        EXPECT_EQ(loaded.errors, std::vector<int32_t>{PNG_ERR_CUT_SHORT}) << c.name;
        EXPECT_EQ(loaded.failure, c.failure) << c.name;
    }
}

// Every cut of a small file ends safely: before the end of its deflate data
// it is refused as cut short (or, within the signature, as no PNG), and
// from there on it loads whole.
TEST(PngTruncation, EveryCutIsRefusedUntilTheImageDataIsWhole)
{
    Bytes rows = sample_rows();
    Bytes stream = zlib_compress(rows);
    Bytes file = simple_png(3, 4, 8, 2, rows, {plte({1, 2, 3}), {"tEXt", {'k', 0, 'v'}}});
    Loaded whole = load(file);
    ASSERT_NE(whole.image, nullptr);
    size_t deflate_end = file.size() - 12 - 4 - 4;  // IEND, the CRC, the trailer
    for (size_t size = 0; size < file.size(); size++) {
        Loaded loaded = load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
        if (size < SIGNATURE.size()) {
            EXPECT_EQ(loaded.errors, std::vector<int32_t>{PNG_ERR_SIGNATURE}) << size;
        } else if (size < deflate_end) {
            EXPECT_EQ(loaded.image, nullptr) << size;
            EXPECT_EQ(loaded.failure.fault, PngFault::CutShort) << size;
        } else {
            ASSERT_NE(loaded.image, nullptr) << size;
            EXPECT_EQ(loaded.pixels(), whole.pixels()) << size;
        }
    }
}

// Lengths the file cannot hold end at its end, at once rather than after
// two billion reads of nothing: no image data arrives.
TEST(PngTruncation, HugeChunkLengthsStopAtTheEndOfTheFile)
{
    for (const char* type : {"tEXt", "PLTE", "tRNS"}) {
        Bytes file = png_file({ihdr(2, 1, 8, 3)}, {}, false);
        put32(file, 0x7FFFFFFF);
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), {1, 2, 3, 4, 5, 6, 7});
        Loaded loaded = load(file);
        EXPECT_EQ(loaded.image, nullptr) << type;
        EXPECT_EQ(loaded.failure, (PngFailure{PngFault::CutShort, 0, 1})) << type;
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
