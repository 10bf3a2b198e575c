#include "image/png_loader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "image/inflate.h"

constexpr int32_t PNG_MAX_CHANNELS = 4;
constexpr size_t PNG_MAX_ROW_BYTES = PNG_MAX_SIDE * PNG_MAX_CHANNELS;
constexpr int32_t PNG_MAX_ERRORS = 64;
constexpr int64_t PNG_NO_CHUNK = -1;
// Files can hold far more than their image data; beyond this size, such as
// the one a folder reports, they are refused before anything is allocated.
constexpr int64_t PNG_MAX_FILE_BYTES = int64_t{2} << 30;

constexpr std::array<uint8_t, 8> PNG_SIGNATURE = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr uint32_t chunk_type(const char (&name)[5])
{
    return static_cast<uint32_t>(name[0]) << 24 | static_cast<uint32_t>(name[1]) << 16 |
           static_cast<uint32_t>(name[2]) << 8 | static_cast<uint32_t>(name[3]);
}

constexpr uint32_t CHUNK_IHDR = chunk_type("IHDR");
constexpr uint32_t CHUNK_PLTE = chunk_type("PLTE");
constexpr uint32_t CHUNK_TRNS = chunk_type("tRNS");
constexpr uint32_t CHUNK_IDAT = chunk_type("IDAT");
constexpr uint32_t CHUNK_IEND = chunk_type("IEND");

// Positions are offsets into file_data, so that lengths read from the file
// never form a pointer outside it.
struct PngLoader {
    uint8_t* file_data;
    size_t file_end;
    size_t read_pos;
    int64_t chunk_end;  // end of the IDAT chunk being inflated, PNG_NO_CHUNK elsewhere
    int32_t finished;
    int32_t ran_out;      // a byte was asked for past the end of the file
    int32_t image_read;   // the image data has been decoded
    int32_t width;
    int32_t height;
    int32_t bit_depth;
    int32_t colour_type;
    int32_t channels;     // samples per pixel
    int32_t sample_bits;  // 8, or 1, 2, 4 for packed grey and palette rows
    size_t row_bytes;     // a row without its filter-type byte
    uint8_t* work_buffer; // height + 1 rows of 1 + row_bytes
    size_t work_size;
    std::array<uint32_t, 256> png_palette;  // red in bits 0-7 ... alpha in 24-31
    int32_t error_count;
    std::array<int32_t, PNG_MAX_ERRORS> errors;
    PngFailure failure;
};

static PngLoader loader;

// Every load starts from the state of a fresh process, and so does the
// inflate decoder's stream: nothing of an earlier file (palette, header
// fields, decode tables) shows through in a later one.
static void png_reset()
{
    loader = PngLoader{};
    loader.chunk_end = PNG_NO_CHUNK;
}

// The fault a code stands for when nothing more precise was said first.
static PngFault png_code_fault(int32_t code)
{
    switch (code) {
    case PNG_ERR_SIGNATURE: return PngFault::NotPng;
    case PNG_ERR_OPEN: return PngFault::CannotRead;
    case PNG_ERR_CUT_SHORT: return PngFault::CutShort;
    default: return PngFault::Damaged;
    }
}

// Records a code, and the fault it stands for if it is the first.
static void png_fail(int32_t code, PngFault fault, uint32_t first = 0, uint32_t second = 0)
{
    if (loader.failure.fault == PngFault::None)
        loader.failure = {fault, first, second};
    if (loader.error_count < PNG_MAX_ERRORS)
        loader.errors[loader.error_count++] = code;
}

void png_add_error(int32_t code)
{
    png_fail(code, png_code_fault(code));
}

PngFailure png_failure()
{
    return loader.failure;
}

int32_t png_error_count()
{
    return loader.error_count;
}

int32_t png_error(int32_t index)
{
    return index >= 0 && index < loader.error_count ? loader.errors[index] : 0;
}

// The file buffer, of at least one byte so that an empty file still has one.
static bool png_alloc_file(size_t size)
{
    loader.file_data = static_cast<uint8_t*>(std::malloc(std::max<size_t>(size, 1)));
    if (!loader.file_data)
        return false;
    loader.read_pos = 0;
    loader.file_end = size;
    loader.finished = 0;
    return true;
}

static bool png_read_file(const char* path)
{
    loader.file_data = nullptr;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        png_fail(PNG_ERR_OPEN, PngFault::CannotRead);
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    bool sized = size >= 0 && size <= PNG_MAX_FILE_BYTES && std::fseek(file, 0, SEEK_SET) == 0;
    bool allocated = sized && png_alloc_file(static_cast<size_t>(size));
    bool read = allocated && std::fread(loader.file_data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    std::fclose(file);
    if (!read) {
        std::free(loader.file_data);
        loader.file_data = nullptr;
        png_fail(PNG_ERR_OPEN, sized && !allocated ? PngFault::OutOfMemory : PngFault::CannotRead);
    }
    return read;
}

static uint32_t png_load_u32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

int32_t png_read_data_byte()
{
    // Inside the image data, the end of one chunk's data leads through its
    // CRC and the next chunk's length and type (whatever type it is) to that
    // chunk's data; a chunk of length 0 is stepped over at once.
    while (static_cast<int64_t>(loader.read_pos) == loader.chunk_end && loader.read_pos < loader.file_end) {
        constexpr size_t CRC_LENGTH_TYPE = 12;
        if (loader.file_end - loader.read_pos < CRC_LENGTH_TYPE) {
            loader.read_pos = loader.file_end;
            break;
        }
        uint32_t length = png_load_u32(loader.file_data + loader.read_pos + 4);
        loader.read_pos += CRC_LENGTH_TYPE;
        loader.chunk_end = static_cast<int64_t>(loader.read_pos) + length;
    }
    if (loader.read_pos >= loader.file_end) {
        loader.finished = 1;
        loader.ran_out = 1;
        return PNG_END_OF_DATA;
    }
    return loader.file_data[loader.read_pos++];
}

// The chunks' fields read zeros past the end of the file.
static int32_t png_read_byte()
{
    return std::max(png_read_data_byte(), 0);
}

static uint32_t png_read_u32()
{
    uint32_t value = 0;
    for (int32_t i = 0; i < 4; i++)
        value = value << 8 | static_cast<uint32_t>(png_read_byte());
    return value;
}

// Outside the image data: the same as reading count bytes and dropping
// them, without a pass per byte for a length the file cannot hold.
static void png_skip(int64_t count)
{
    if (count <= 0)
        return;
    size_t left = loader.file_end - loader.read_pos;
    if (static_cast<uint64_t>(count) > left) {
        loader.read_pos = loader.file_end;
        loader.finished = 1;
        loader.ran_out = 1;
    } else {
        loader.read_pos += static_cast<size_t>(count);
    }
}

static int32_t png_channels(int32_t colour_type)
{
    switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

// Reads 13 bytes whatever the chunk length says. Each field this loader
// refuses records a code; the first one is the fault named.
static void png_read_header()
{
    uint32_t width = png_read_u32();
    uint32_t height = png_read_u32();
    loader.width = static_cast<int32_t>(width);
    loader.height = static_cast<int32_t>(height);
    loader.bit_depth = png_read_byte();
    loader.colour_type = png_read_byte();
    int32_t compression = png_read_byte();
    int32_t filter = png_read_byte();
    int32_t interlace = png_read_byte();
    std::free(loader.work_buffer);
    loader.work_buffer = nullptr;
    if (loader.ran_out) {
        png_fail(PNG_ERR_CUT_SHORT, PngFault::CutShort);
        return;
    }

    if (loader.bit_depth > 8)
        png_fail(PNG_ERR_HEADER, PngFault::BitDepth, static_cast<uint32_t>(loader.bit_depth));
    if (int32_t channels = png_channels(loader.colour_type))
        loader.channels = channels;
    else
        png_fail(PNG_ERR_HEADER, PngFault::ColourType, static_cast<uint32_t>(loader.colour_type));
    if (compression != 0)
        png_fail(PNG_ERR_HEADER, PngFault::Compression, static_cast<uint32_t>(compression));
    if (filter != 0)
        png_fail(PNG_ERR_HEADER, PngFault::Filter, static_cast<uint32_t>(filter));
    if (interlace != 0)
        png_fail(PNG_ERR_HEADER, PngFault::Interlaced, static_cast<uint32_t>(interlace));
    if (width > PNG_MAX_SIDE || height > PNG_MAX_SIDE || uint64_t{width} * height > PNG_MAX_PIXELS)
        png_fail(PNG_ERR_HEADER, PngFault::TooLarge, width, height);
    else if (width == 0 || height == 0)
        png_fail(PNG_ERR_HEADER, PngFault::NoPixels, width, height);

    // Depths 1, 2 and 4 pack several samples into a byte; PNG allows them
    // for grey and palette images only. Other depths up to 8 read as 8.
    bool packed = loader.bit_depth == 1 || loader.bit_depth == 2 || loader.bit_depth == 4;
    loader.sample_bits = packed ? loader.bit_depth : 8;
    if (packed && loader.channels != 1)
        png_fail(PNG_ERR_HEADER, PngFault::DepthForColour, static_cast<uint32_t>(loader.bit_depth),
                 static_cast<uint32_t>(loader.colour_type));

    if (loader.error_count != 0)
        return;
    size_t row_bits = static_cast<size_t>(width) * static_cast<size_t>(loader.channels * loader.sample_bits);
    loader.row_bytes = (row_bits + 7) / 8;
    loader.work_size = (loader.row_bytes + 1) * (static_cast<size_t>(height) + 1);
    // Not cleared: a load returns pixels only when the image data wrote
    // every row.
    loader.work_buffer = static_cast<uint8_t*>(std::malloc(loader.work_size));
    if (!loader.work_buffer)
        png_fail(PNG_ERR_HEADER, PngFault::OutOfMemory);
}

static void png_read_palette(int32_t length)
{
    int32_t count = length / 3;
    int32_t kept = std::min<int32_t>(count, static_cast<int32_t>(loader.png_palette.size()));
    for (int32_t i = 0; i < kept; i++) {
        uint32_t red = static_cast<uint32_t>(png_read_byte());
        uint32_t green = static_cast<uint32_t>(png_read_byte());
        uint32_t blue = static_cast<uint32_t>(png_read_byte());
        loader.png_palette[i] = red | green << 8 | blue << 16 | 0xFF000000u;
    }
    if (count > kept)
        png_skip(3 * static_cast<int64_t>(count - kept));
}

// Alphas go into the palette whatever the colour type; grey and truecolour
// images never read it.
static void png_read_transparency(int32_t length)
{
    int32_t kept = std::min<int32_t>(length, static_cast<int32_t>(loader.png_palette.size()));
    for (int32_t i = 0; i < kept; i++) {
        uint32_t alpha = static_cast<uint32_t>(png_read_byte());
        loader.png_palette[i] = (loader.png_palette[i] & 0x00FFFFFF) | alpha << 24;
    }
    if (length > kept)
        png_skip(length - kept);
}

// Ties go to a, then to b.
static int32_t paeth_predictor(int32_t a, int32_t b, int32_t c)
{
    int32_t p = a + b - c;
    int32_t pa = std::abs(p - a);
    int32_t pb = std::abs(p - b);
    int32_t pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Reverses the row filters in place, top row first. The row above the top
// row and the bytes left of each row's first pixel count as zero.
static void png_unfilter()
{
    static constexpr std::array<uint8_t, PNG_MAX_ROW_BYTES> ZERO_ROW{};
    size_t bpp = loader.sample_bits == 8 ? static_cast<size_t>(loader.channels) : 1;
    size_t n = loader.row_bytes;
    size_t stride = n + 1;
    for (int32_t y = 0; y < loader.height; y++) {
        uint8_t* row = loader.work_buffer + static_cast<size_t>(y) * stride;
        uint8_t* b = row + 1;
        const uint8_t* p = y > 0 ? row - stride + 1 : ZERO_ROW.data();
        switch (row[0]) {
        case 1:
            for (size_t x = bpp; x < n; x++)
                b[x] = static_cast<uint8_t>(b[x] + b[x - bpp]);
            break;
        case 2:
            for (size_t x = 0; x < n; x++)
                b[x] = static_cast<uint8_t>(b[x] + p[x]);
            break;
        case 3:
            for (size_t x = 0; x < bpp; x++)
                b[x] = static_cast<uint8_t>(b[x] + (p[x] >> 1));
            for (size_t x = bpp; x < n; x++)
                b[x] = static_cast<uint8_t>(b[x] + ((b[x - bpp] + p[x]) >> 1));
            break;
        case 4:
            for (size_t x = 0; x < bpp; x++)
                b[x] = static_cast<uint8_t>(b[x] + paeth_predictor(0, p[x], 0));
            for (size_t x = bpp; x < n; x++)
                b[x] = static_cast<uint8_t>(b[x] + paeth_predictor(b[x - bpp], p[x], p[x - bpp]));
            break;
        default:  // None, and unknown types: the row stays as decompressed
            break;
        }
    }
}

// The image data must fill every row: a stream cut short, or one that ends
// early, leaves rows that no pixel of the file stands for.
static void png_read_image_data(int32_t length)
{
    if (!loader.work_buffer) {  // no IHDR before it
        png_fail(PNG_ERR_DATA, PngFault::DataBeforeHeader);
        return;
    }
    loader.chunk_end = static_cast<int64_t>(loader.read_pos) + length;
    size_t written = inflate_stream(loader.work_buffer, loader.work_size);
    loader.chunk_end = PNG_NO_CHUNK;
    loader.image_read = 1;
    size_t stride = loader.row_bytes + 1;
    auto rows = static_cast<uint32_t>(loader.height);
    auto whole_rows = static_cast<uint32_t>(std::min<size_t>(written / stride, rows));
    if (loader.failure.fault == PngFault::CutShort)
        loader.failure = {PngFault::CutShort, whole_rows, rows};
    else if (loader.error_count == 0 && whole_rows < rows)
        png_fail(PNG_ERR_DATA, PngFault::ShortData, whole_rows, rows);
    if (loader.error_count == 0)
        png_unfilter();
}

// One row of samples into pixels, red (or grey) in the low byte.
static void png_expand_row(const uint8_t* s, RgbaPixel* out)
{
    int32_t width = loader.width;
    const auto& palette = loader.png_palette;
    if (loader.sample_bits < 8) {
        uint32_t bits = static_cast<uint32_t>(loader.sample_bits);
        uint32_t mask = (1u << bits) - 1;
        for (int32_t x = 0; x < width; x++) {
            uint32_t bit = static_cast<uint32_t>(x) * bits;
            uint32_t sample = (s[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
            out[x] = loader.colour_type == 3 ? palette[sample] : sample * 255 / mask * 0x010101u;
        }
        return;
    }
    switch (loader.colour_type) {
    case 0:
        for (int32_t x = 0; x < width; x++)
            out[x] = s[x] * 0x010101u;
        break;
    case 2:
        for (int32_t x = 0; x < width; x++, s += 3)
            out[x] = s[0] | s[1] << 8 | static_cast<uint32_t>(s[2]) << 16;
        break;
    case 3:
        for (int32_t x = 0; x < width; x++)
            out[x] = palette[s[x]];
        break;
    case 4:
        for (int32_t x = 0; x < width; x++, s += 2)
            out[x] = s[0] * 0x010101u | static_cast<uint32_t>(s[1]) << 24;
        break;
    case 6:
        for (int32_t x = 0; x < width; x++, s += 4)
            out[x] = s[0] | s[1] << 8 | static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
        break;
    }
}

// Signature, chunks up to the first IDAT or IEND, then the pixels with the
// image's last row first.
static Image32* png_decode()
{
    loader.chunk_end = PNG_NO_CHUNK;

    for (uint8_t expected : PNG_SIGNATURE) {
        if (png_read_byte() != expected) {
            png_fail(PNG_ERR_SIGNATURE, loader.file_end == 0 ? PngFault::Empty : PngFault::NotPng);
            return nullptr;
        }
    }
    loader.finished = 0;

    do {
        if (loader.error_count != 0)
            return nullptr;
        int32_t length = static_cast<int32_t>(png_read_u32());
        uint32_t type = png_read_u32();
        switch (type) {
        case CHUNK_IHDR: png_read_header(); break;
        case CHUNK_PLTE: png_read_palette(length); break;
        case CHUNK_TRNS: png_read_transparency(length); break;
        case CHUNK_IDAT:
            png_read_image_data(length);
            loader.finished = 1;
            break;
        case CHUNK_IEND: loader.finished = 1; break;
        default: png_skip(length); break;
        }
        png_read_u32();  // the CRC, not compared
    } while (!loader.finished);
    if (loader.error_count == 0 && !loader.image_read) {
        if (loader.ran_out)
            png_fail(PNG_ERR_CUT_SHORT, PngFault::CutShort, 0, static_cast<uint32_t>(loader.height));
        else
            png_fail(PNG_ERR_DATA, PngFault::NoImageData);
    }
    if (loader.error_count != 0)
        return nullptr;

    Image32* image = image32_alloc(loader.width, loader.height);
    if (!image) {
        png_fail(PNG_ERR_HEADER, PngFault::OutOfMemory);
        return nullptr;
    }
    size_t stride = loader.row_bytes + 1;
    for (int32_t y = 0; y < loader.height; y++) {
        size_t row = static_cast<size_t>(loader.height - 1 - y);
        png_expand_row(loader.work_buffer + row * stride + 1, image->pixels() + static_cast<size_t>(y) * loader.width);
    }
    return image;
}

static void png_free_buffers()
{
    std::free(loader.work_buffer);
    loader.work_buffer = nullptr;
    std::free(loader.file_data);
    loader.file_data = nullptr;
}

Image32* png_load(const char* path)
{
    png_reset();
    if (!png_read_file(path))
        return nullptr;
    Image32* image = png_decode();
    png_free_buffers();
    return image;
}

// The bytes are copied into a buffer of their own, as a file read would
// leave them, so that loads from memory take the same path as from a file.
static bool png_copy_file(const uint8_t* data, size_t size)
{
    if (!png_alloc_file(size)) {
        png_fail(PNG_ERR_OPEN, PngFault::OutOfMemory);
        return false;
    }
    if (size > 0)
        std::memcpy(loader.file_data, data, size);
    return true;
}

Image32* png_load_memory(const uint8_t* data, size_t size)
{
    png_reset();
    if (!png_copy_file(data, size))
        return nullptr;
    Image32* image = png_decode();
    png_free_buffers();
    return image;
}

size_t png_inflate_memory(const uint8_t* data, size_t size, uint8_t* out, size_t capacity)
{
    png_reset();
    if (!png_copy_file(data, size))
        return 0;
    size_t written = inflate_stream(out, capacity);
    png_free_buffers();
    return written;
}
