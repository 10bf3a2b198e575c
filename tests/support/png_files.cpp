/*
 * Walks a PNG's chunks, joins the IDAT data found in a prefix of the file and lets zlib decode as
 * much of it as there is. Counting whole rows stops there; rebuilding deflates the rows again and
 * wraps them in new chunks. Width, height and colour type are read at fixed offsets, so a complete
 * IHDR must be present.
 */
#include "support/png_files.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {

uint32_t u32_at(const std::string& file, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(file[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

struct ImageData {
    uint32_t width = 0, height = 0;
    size_t stride = 0;    // a row's bytes, with its filter-type byte
    std::string stream;   // the IDAT chunks' data within the bytes looked at
};

// IHDR at its place after the signature; then the IDAT chunks, in order.
ImageData image_data(const std::string& file, size_t size)
{
    ImageData data;
    data.width = u32_at(file, 16);
    data.height = u32_at(file, 20);
    // Indexed by the IHDR colour type: 2 is RGB with 3 bytes a pixel, 6 is RGBA with 4. A
    // 320-pixel RGB row takes 320 * 3 + 1 = 961 bytes.
    static constexpr uint32_t CHANNELS[] = {1, 0, 3, 1, 2, 0, 4};
    data.stride = data.width * CHANNELS[static_cast<uint8_t>(file[25]) % 7] + 1;
    for (size_t at = 8; at + 8 <= size;) {
        uint32_t length = u32_at(file, at);
        // A chunk that runs past size gives only the bytes before the cut.
        if (file.compare(at + 4, 4, "IDAT") == 0)
            data.stream += file.substr(at + 8, std::min<size_t>(length, size - std::min(size, at + 8)));
        // Length, type and CRC add 12 bytes to the data.
        at += 12 + length;
    }
    return data;
}

std::string inflated(const std::string& stream, size_t capacity)
{
    std::string out(capacity, '\0');
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The stream may end early, so total_out, not the return value, tells how much was decoded.
    inflate(&z, Z_SYNC_FLUSH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

void put_u32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift);
}

void put_chunk(std::string& out, const std::string& type, const std::string& data)
{
    put_u32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers type and data, but not the length.
    std::string typed = type + data;
    out += typed;
    put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                             static_cast<uInt>(typed.size()))));
}

}  // namespace

uint32_t png_whole_rows(const std::string& file, size_t size)
{
    ImageData data = image_data(file, size);
    size_t bytes = inflated(data.stream, data.stride * data.height).size();
    // The division drops a partial row: 2000 bytes at 961 a row give 2.
    return static_cast<uint32_t>(bytes / data.stride);
}

std::string png_with_stored_blocks(const std::string& file)
{
    ImageData data = image_data(file, file.size());
    std::string rows = inflated(data.stream, data.stride * data.height);
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string stored(size, '\0');
    // Level 0 stores without compressing; size goes in as the capacity and comes back as the
    // length written.
    compress2(reinterpret_cast<Bytef*>(stored.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
              static_cast<uLong>(rows.size()), 0);
    stored.resize(size);
    std::string out = file.substr(0, 33);  // the signature and IHDR
    put_chunk(out, "IDAT", stored);
    put_chunk(out, "IEND", "");
    return out;
}
