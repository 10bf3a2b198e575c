#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo/texture_stream.h"
#include "image/jpeg_decoder.h"
#include "image/png_loader.h"
#include "support/paths.h"

// A decode must give the same result and the same error list whatever was
// decoded before it in the process. For each decoder, a table of good,
// broken and hostile streams: each is decoded once right after an empty
// input, the reference, and again right after every stream of the table,
// itself included.

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
    std::string name;
    Bytes bytes;
};

// Everything a decode gave, byte for byte, so that two outcomes compare whole.
using Outcome = std::string;
using Decode = Outcome (*)(const Bytes& input);

template <typename T>
void append(Outcome& outcome, const T* data, size_t count)
{
    outcome.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

template <typename T>
void append(Outcome& outcome, T value)
{
    append(outcome, &value, 1);
}

void append_errors(Outcome& outcome)
{
    append(outcome, png_error_count());
    for (int32_t i = 0; i < png_error_count(); i++)
        append(outcome, png_error(i));
}

// The inflate corpus's form: the buffer's capacity in two bytes, low byte
// first, then the zlib stream.
Outcome inflate_outcome(const Bytes& input)
{
    size_t header = std::min<size_t>(input.size(), 2);
    size_t capacity = header == 2 ? input[0] | input[1] << 8 : 0;
    Bytes out(capacity);
    size_t written = png_inflate_memory(input.data() + header, input.size() - header, out.data(), capacity);
    Outcome outcome;
    append(outcome, written);
    append(outcome, out.data(), std::min(written, capacity));
    append_errors(outcome);
    return outcome;
}

Outcome png_outcome(const Bytes& input)
{
    Image32* image = png_load_memory(input.data(), input.size());
    Outcome outcome;
    if (image) {
        append(outcome, image->width);
        append(outcome, image->height);
        append(outcome, image->pixels(), static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
        std::free(image);
    } else {
        outcome = "null";
    }
    append_errors(outcome);
    return outcome;
}

Outcome jpeg_outcome(const Bytes& input)
{
    RgbaPixel* pixels = jpeg_decode(input.data(), static_cast<int32_t>(input.size()));
    if (!pixels)
        return "null";
    Outcome outcome;
    append(outcome, Jpeg.width);
    append(outcome, Jpeg.height);
    append(outcome, pixels, static_cast<size_t>(Jpeg.width) * static_cast<size_t>(Jpeg.height));
    std::free(pixels);
    return outcome;
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

std::vector<Stream> files(const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<Stream> streams;
    for (const std::string& name : names)
        streams.push_back({name, read_file(folder + "/" + name)});
    return streams;
}

// Damaged copies of each stream: cut to half its length, cut by its last
// three bytes, and `changed` copies with one to four bytes changed at places
// a fixed seed picks.
std::vector<Stream> with_damaged_copies(std::vector<Stream> streams, int changed)
{
    uint32_t seed = 0x2545F491u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    size_t whole = streams.size();
    for (size_t s = 0; s < whole; s++) {
        const Stream base = streams[s];
        size_t size = base.bytes.size();
        streams.push_back({base.name + " cut to half", Bytes(base.bytes.begin(), base.bytes.begin() + size / 2)});
        if (size > 3)
            streams.push_back({base.name + " cut by 3", Bytes(base.bytes.begin(), base.bytes.end() - 3)});
        for (int copy = 0; copy < changed && size > 0; copy++) {
            Stream damaged{base.name + " changed #" + std::to_string(copy), base.bytes};
            for (uint32_t n = next() % 4 + 1; n > 0; n--)
                damaged.bytes[next() % size] ^= static_cast<uint8_t>(next() % 255 + 1);
            streams.push_back(damaged);
        }
    }
    return streams;
}

// A copy with one byte set, at `offset` bytes after the first place
// `pattern` stands.
Stream with_byte_after(const Stream& stream, const std::string& name, const std::string& pattern, size_t offset,
                       uint8_t value)
{
    Stream changed{name, stream.bytes};
    auto at = std::search(changed.bytes.begin(), changed.bytes.end(), pattern.begin(), pattern.end(),
                          [](uint8_t byte, char wanted) { return byte == static_cast<uint8_t>(wanted); });
    EXPECT_NE(at, changed.bytes.end()) << stream.name << " has no " << pattern;
    if (at != changed.bytes.end() && static_cast<size_t>(changed.bytes.end() - at) > offset)
        at[static_cast<ptrdiff_t>(offset)] = value;
    return changed;
}

// The table itself: every stream right after every stream. Mismatches are
// listed as "STREAM after PREVIOUS", the first ten of them.
void expect_same_outcome_whatever_came_before(const std::vector<Stream>& table, Decode decode)
{
    const Bytes empty;
    std::vector<Outcome> reference;
    for (const Stream& stream : table) {
        decode(empty);
        reference.push_back(decode(stream.bytes));
    }
    std::vector<std::string> mismatches;
    for (const Stream& previous : table) {
        for (size_t s = 0; s < table.size(); s++) {
            decode(previous.bytes);
            if (decode(table[s].bytes) != reference[s])
                mismatches.push_back(table[s].name + " after " + previous.name);
        }
    }
    std::string listed;
    for (size_t i = 0; i < std::min<size_t>(mismatches.size(), 10); i++)
        listed += "\n  " + mismatches[i];
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << table.size() * table.size()
                                    << " decodes differ from the stream's own after an empty input:" << listed;
}

// A dynamic block whose literal/length code has only the codes 00 ('a')
// and 01 (end of block), then 'a' and bits that match no code: what decodes
// there is whatever the table holds where no code of this stream reaches.
const Bytes INCOMPLETE_CODES_ZLIB = {
    0x78, 0x01, 0x05, 0xE0, 0x01, 0x09, 0x00, 0x00, 0x00, 0x40,
    0x00, 0x6C, 0xF5, 0xFF, 0x04, 0xFC, 0xFF, 0xFF, 0xFF, 0x03,
};

// A 4 x 4 grey image whose image data is that stream.
const Bytes INCOMPLETE_CODES_PNG = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x8C, 0x9A, 0xC1,
    0xA2, 0x00, 0x00, 0x00, 0x14, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x05, 0xE0, 0x01, 0x09, 0x00,
    0x00, 0x00, 0x40, 0x00, 0x6C, 0xF5, 0xFF, 0x04, 0xFC, 0xFF, 0xFF, 0xFF, 0x03, 0xE6, 0x0C, 0xE1,
    0xFC, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};

TEST(DecodeOrder, InflateGivesTheSameWhateverWasDecodedBefore)
{
    std::vector<Stream> table = files(source_path("tests/fuzz/corpus/inflate"),
                                      {"dynamic", "empty", "fixed", "many_blocks", "runs", "stored", "too_small"});
    Bytes incomplete = {64, 0};
    incomplete.insert(incomplete.end(), INCOMPLETE_CODES_ZLIB.begin(), INCOMPLETE_CODES_ZLIB.end());
    table.push_back({"incomplete codes", incomplete});
    table = with_damaged_copies(table, 4);
    expect_same_outcome_whatever_came_before(table, inflate_outcome);
}

TEST(DecodeOrder, PngGivesTheSameWhateverWasDecodedBefore)
{
    std::vector<Stream> table = files(source_path("tests/fuzz/corpus/png"),
                                      {"grey_1bit.png", "grey_alpha_stored.png", "ihdr_cut_in_its_height.png",
                                       "palette_4bit_trns.png", "rgb_filters.png", "rgba_split_idat.png"});
    std::vector<Stream> suite = files(source_path("tests/data/pngsuite"),
                                      {"basn3p08.png", "basn6a08.png", "f04n2c08.png", "tbrn2c08.png",
                                       "z00n2c08.png", "z09n2c08.png", "basn0g16.png", "xcsn0g01.png"});
    table.insert(table.end(), suite.begin(), suite.end());
    table.push_back({"incomplete codes", INCOMPLETE_CODES_PNG});
    table = with_damaged_copies(table, 2);
    // Palette and header fields that this file never sets.
    table.push_back(with_byte_after(suite[0], "palette image without its PLTE", "PLTE", 0, 'x'));
    table.push_back(with_byte_after(suite[1], "image data without an IHDR", "IHDR", 0, 'x'));
    table.push_back({"logo.png", read_file(source_path("data/logo.png"))});
    expect_same_outcome_whatever_came_before(table, png_outcome);
}

TEST(DecodeOrder, JpegGivesTheSameWhateverWasDecodedBefore)
{
    std::vector<Stream> table = files(source_path("tests/fuzz/corpus/jpeg"),
                                      {"colour_420.jpg", "colour_420_restart_every_2_mcus.jpg", "colour_422_odd_size.jpg",
                                       "colour_444_restart.jpg", "grey_2x2_restart_every_2_rows.jpg", "grey_odd_size.jpg",
                                       "grey_restart_blocks.jpg"});
    table = with_damaged_copies(table, 3);
    // Tables and a restart interval that this stream never defines: the
    // Huffman tables of the last component's scan in slot 3, the first
    // quantisation table in slot 3.
    table.push_back(with_byte_after(table[0], "scan tables in a slot never defined", std::string("\xFF\xDA", 2), 10, 0x33));
    table.push_back(with_byte_after(table[0], "quantisation table in another slot", std::string("\xFF\xDB", 2), 4, 0x03));
    table.push_back({"embedded texture", Bytes(TextureStream.begin(), TextureStream.end())});
    expect_same_outcome_whatever_came_before(table, jpeg_outcome);
}

}  // namespace
