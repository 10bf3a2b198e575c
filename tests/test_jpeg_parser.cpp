// The stream parser on the embedded texture and on small hand-made streams:
// what it reads, what it skips, and the streams it refuses.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "demo/texture_stream.h"
#include "image/jpeg_decoder.h"
#include "image/jpeg_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Marker segments laid end to end, each with its length field.
struct Stream {
    Bytes bytes;

    // Adds the bytes as they are, with no length field, and returns the stream itself so that
    // calls chain. Markers without a payload, scan data and deliberately broken segments go in
    // this way.
    Stream& raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Stream& soi() { return raw({0xFF, 0xD8}); }
    Stream& eoi() { return raw({0xFF, 0xD9}); }
    Stream& segment(uint8_t marker, const Bytes& payload)
    {
        // The length field counts its own two bytes but not the marker. A 65-byte quantisation
        // payload therefore gets 67, written high byte first as 0x00 0x43.
        size_t length = payload.size() + 2;
        raw({0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        return raw(payload);
    }
};

// One component entry of a frame header. The factors byte packs the horizontal factor in its high
// four bits and the vertical one in its low four, so 0x21 is two wide and one tall; tq is the
// quantisation slot.
struct FrameComponent {
    uint8_t id, factors, tq;
};

// Builds the frame payload: sample precision 8, then height before width, each 16 bits high byte
// first, so 8193 becomes 0x20 0x01. The component count comes from the list, so count and length
// agree unless a test cuts the result afterwards.
Bytes frame_header(int width, int height, const std::vector<FrameComponent>& components)
{
    Bytes p = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(width), static_cast<uint8_t>(components.size())};
    for (const FrameComponent& c : components)
        p.insert(p.end(), {c.id, c.factors, c.tq});
    return p;
}

// The high four bits of the slot byte choose 16-bit entries and the low four name the slot. Entry
// i is value + i, so that a shifted or misplaced entry shows up in a comparison.
Bytes quant_table(uint8_t slot_byte, int value)
{
    Bytes p = {slot_byte};
    for (int i = 0; i < 64; i++) {
        // The high byte comes from value alone, not from value + i, so the low byte must not carry
        // within 64 steps: 0x1234 runs up to 0x1273, where 0x12F0 would wrap.
        if (slot_byte >> 4)
            p.push_back(static_cast<uint8_t>(value >> 8));
        p.push_back(static_cast<uint8_t>(value + i));
    }
    return p;
}

// One code of each length 1 and 2: symbols 0 and 1.
Bytes small_huffman_table(uint8_t slot_byte)
{
    // The high four bits of the slot byte pick DC (0) or AC (1), the low four the slot. Sixteen
    // counts follow, one per code length, then the symbols: symbol 0 gets code 0 and symbol 1 gets
    // code 10.
    Bytes p = {slot_byte, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    p.insert(p.end(), {0, 1});
    return p;
}

// Each selector pairs a component id with a byte holding the DC slot in its high four bits and the
// AC slot in its low four, so 0x10 means DC 1 and AC 0.
Bytes scan_header(const std::vector<std::pair<uint8_t, uint8_t>>& selectors)
{
    Bytes p = {static_cast<uint8_t>(selectors.size())};
    for (auto [id, tables] : selectors)
        p.insert(p.end(), {id, tables});
    // A baseline scan covers all coefficients, 0 to 63, in one pass without successive
    // approximation.
    p.insert(p.end(), {0, 63, 0});
    return p;
}

// A complete 8x8 grey stream whose headers the tests vary one at a time.
Stream grey_stream(const Bytes& frame, const Bytes& huffman, const Bytes& quant, const Bytes& scan)
{
    Stream s;
    // The scan header has to come last, since header parsing stops there and entropy-coded data
    // follows.
    s.soi().segment(0xDB, quant).segment(0xC0, frame).segment(0xC4, huffman).segment(0xDA, scan);
    // Two zero bits are enough for the single block: DC code 0 gives a difference of 0, and AC
    // code 0 gives symbol 0, the end of the block. The remaining bits are padding.
    return s.raw({0x00, 0x00}).eoi();
}

const Bytes GREY_FRAME = frame_header(8, 8, {{1, 0x11, 0}});
// Both tables share one segment payload, so the parser has to go on reading tables until the
// segment's length is used up.
const Bytes GREY_TABLES = [] {
    Bytes dc = small_huffman_table(0x00), ac = small_huffman_table(0x10);
    dc.insert(dc.end(), ac.begin(), ac.end());
    return dc;
}();
const Bytes GREY_QUANT = quant_table(0x00, 1);
const Bytes GREY_SCAN = scan_header({{1, 0x00}});

int32_t parse(const Bytes& bytes)
{
    Jpeg = {};
    Jpeg.data = bytes.data();
    Jpeg.length = static_cast<int32_t>(bytes.size());
    return jpeg_parse_headers();
}

TEST(JpegParser, EmbeddedTextureHeaders)
{
    Bytes texture(TextureStream.begin(), TextureStream.end());
    ASSERT_EQ(texture.size(), 6787u);
    EXPECT_EQ(texture[6785], 0xFF);
    EXPECT_EQ(texture[6786], 0xD9);

    ASSERT_EQ(parse(texture), 1);
    // Parsing leaves the position on the first entropy-coded byte, just after the scan header. The
    // cut test at the end relies on the same 623.
    EXPECT_EQ(Jpeg.pos, 623);
    EXPECT_EQ(Jpeg.bit_pos, 0);
    EXPECT_EQ(Jpeg.width, 256);
    EXPECT_EQ(Jpeg.height, 256);
    EXPECT_EQ(Jpeg.component_count, 3);
    EXPECT_EQ(Jpeg.restart_interval, 0);
    const JpegComponent expected[3] = {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    for (int i = 0; i < 3; i++) {
        const JpegComponent& c = Jpeg.components[i];
        EXPECT_EQ((std::array{c.id, c.h, c.v, c.tq, c.td, c.ta}),
                  (std::array{expected[i].id, expected[i].h, expected[i].v, expected[i].tq, expected[i].td,
                              expected[i].ta}))
            << "component " << i;
    }
}

TEST(JpegParser, CodeAssignmentOfLuminanceDcTable)
{
    Bytes texture(TextureStream.begin(), TextureStream.end());
    ASSERT_EQ(parse(texture), 1);
    const JpegHuffmanTable& table = Jpeg.dc_tables[0];
    // Entry n counts the codes of length n + 1. The counts add up to 12, the number of symbols
    // checked below.
    const uint8_t counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int n = 0; n < 16; n++)
        EXPECT_EQ(table.counts[n], counts[n]);
    // Symbol: length, code (00, 010 ... 110, 1110, 11110 ... 111111110).
    const int lengths[12] = {2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9};
    // Codes count up within a length and gain a zero bit when the length grows: 110 + 1 is 111,
    // shifted to 1110 for length 4.
    const int codes[12] = {0b00, 0b010, 0b011, 0b100, 0b101, 0b110, 0b1110, 0b11110, 0b111110, 0b1111110,
                           0b11111110, 0b111111110};
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(table.symbols[k], k);
        EXPECT_EQ(table.lengths[k], lengths[k]) << "symbol " << k;
        EXPECT_EQ(table.codes[k], codes[k]) << "symbol " << k;
    }
}

TEST(JpegParser, ReadsWhatTheSegmentsHold)
{
    Bytes two_huffman = small_huffman_table(0x11);  // AC slot 1
    Bytes dc1 = small_huffman_table(0x01);          // DC slot 1
    // Index 0 is the slot byte, so index 2 is the count for length 2. The table now holds three
    // codes, 0, 10 and 11, and needs the third symbol added next.
    dc1[2] = 2;                                     // two codes of length 2 instead of one
    dc1.push_back(7);
    two_huffman.insert(two_huffman.end(), dc1.begin(), dc1.end());

    Bytes two_quant = quant_table(0x00, 3);
    Bytes wide = quant_table(0x11, 0x1234);  // 16-bit entries into slot 1
    EXPECT_EQ(wide.size(), 129u);
    // The two tables differ in size, 65 and 129 bytes, so the second is found only if the parser
    // steps by the entry width of the first.
    two_quant.insert(two_quant.end(), wide.begin(), wide.end());

    Stream s;
    s.soi()
        .segment(0xE0, {'J', 'F', 'I', 'F', 0, 0xFF, 0xFF, 0xFF})  // skipped by its length
        .soi()                                                     // a repeated SOI is skipped
        .segment(0xDD, {0, 7})
        .segment(0xC4, two_huffman)
        .segment(0xDB, two_quant)
        .segment(0xFE, {'h', 'i'})
        .segment(0xC0, frame_header(20, 10, {{5, 0x22, 0}, {6, 0x11, 1}, {7, 0x11, 1}}))
        .segment(0xDD, {1, 2})  // a second DRI overwrites the first
        .segment(0xDA, scan_header({{7, 0x01}, {5, 0x10}, {6, 0x11}}));  // in another order than the frame
    // Taken before the scan data is added, so it is the offset at which the parser must stop.
    size_t scan_start = s.bytes.size();
    s.raw({0xAB}).eoi();

    ASSERT_EQ(parse(s.bytes), 1);
    EXPECT_EQ(Jpeg.pos, static_cast<int32_t>(scan_start));
    EXPECT_EQ(Jpeg.restart_interval, 0x0102);
    EXPECT_EQ((std::array{Jpeg.width, Jpeg.height}), (std::array{20, 10}));

    EXPECT_EQ(Jpeg.ac_tables[1].symbols[1], 1);
    EXPECT_EQ(Jpeg.ac_tables[1].codes[1], 0b10);
    EXPECT_EQ(Jpeg.dc_tables[1].counts[1], 2);
    EXPECT_EQ(Jpeg.dc_tables[1].symbols[2], 7);
    EXPECT_EQ(Jpeg.dc_tables[1].codes[2], 0b11);
    EXPECT_EQ(Jpeg.dc_tables[1].lengths[2], 2);

    EXPECT_EQ(Jpeg.quant_tables[0][0], 3);
    // 3 + 63. Positions 0 and 63 are the same in zigzag and in row order, so these checks do not
    // depend on the order in which a table is stored.
    EXPECT_EQ(Jpeg.quant_tables[0][63], 66);
    EXPECT_EQ(Jpeg.quant_tables[1][0], 0x1234);
    EXPECT_EQ(Jpeg.quant_tables[1][63], 0x1273);

    // Tables matched by id: (id, td, ta).
    EXPECT_EQ((std::array{Jpeg.components[0].id, Jpeg.components[0].td, Jpeg.components[0].ta}), (std::array{5, 1, 0}));
    EXPECT_EQ((std::array{Jpeg.components[1].id, Jpeg.components[1].td, Jpeg.components[1].ta}), (std::array{6, 1, 1}));
    // Components keep the frame's order although id 7 comes first in the scan; its selector 0x01
    // gives DC 0 and AC 1.
    EXPECT_EQ((std::array{Jpeg.components[2].id, Jpeg.components[2].td, Jpeg.components[2].ta}), (std::array{7, 0, 1}));
}

TEST(JpegParser, GreyFixtureDecodes)
{
    // The base of the refusal cases below is itself a good stream.
    Stream s = grey_stream(GREY_FRAME, GREY_TABLES, GREY_QUANT, GREY_SCAN);
    RgbaPixel* pixels = jpeg_decode(s.bytes.data(), static_cast<int32_t>(s.bytes.size()));
    ASSERT_NE(pixels, nullptr);
    // With all coefficients zero, the level shift alone gives 128, or 0x80, in each colour
    // channel.
    EXPECT_EQ(pixels[0], 0x808080u);
    std::free(pixels);
}

struct Refusal {
    const char* name;
    Stream stream;
};

TEST(JpegParser, RefusedStreamsGiveNull)
{
    auto grey = [](const Bytes& frame, const Bytes& tables, const Bytes& quant, const Bytes& scan) {
        return grey_stream(frame, tables, quant, scan);
    };
    // 255 codes of length 8 and 2 of length 9 make 257 symbols, one more than a byte can tell
    // apart. The codes themselves still fit their lengths, the last two being 510 and 511, so only
    // the symbol count is out of range.
    Bytes too_many_symbols = {0x00, 0, 0, 0, 0, 0, 0, 0, 255, 2, 0, 0, 0, 0, 0, 0, 0};
    // Supplies all 257 symbol bytes, so the segment is not refused merely for being short.
    too_many_symbols.resize(too_many_symbols.size() + 257, 0);
    Bytes short_frame = GREY_FRAME;
    // Leaves 8 bytes where one component needs 9. The segment length is computed from the
    // shortened payload, so it disagrees with the component count and not with the bytes present.
    short_frame.pop_back();

    // Cases built with grey() start from the good stream and change one header. In the last three,
    // a length below 2 cannot even cover its own field, and 0x4000 reaches far beyond the 8 bytes
    // of the stream.
    const Refusal cases[] = {
        {"first byte not 0xFF", Stream{{0x00, 0xD8, 0xFF, 0xD9}}},
        {"progressive frame", Stream().soi().segment(0xC2, GREY_FRAME).eoi()},
        {"lossless frame", Stream().soi().segment(0xC3, GREY_FRAME).eoi()},
        {"end before any scan", Stream().soi().segment(0xDB, GREY_QUANT).eoi()},
        {"scan before any frame", Stream().soi().segment(0xDA, GREY_SCAN).eoi()},
        {"frame length off its component count", grey(short_frame, GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"no components", grey(frame_header(8, 8, {}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"two components", grey(frame_header(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"four components",
         grey(frame_header(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}}), GREY_TABLES, GREY_QUANT,
              GREY_SCAN)},
        {"width 0", grey(frame_header(0, 8, {{1, 0x11, 0}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"height 0", grey(frame_header(8, 0, {{1, 0x11, 0}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"width 8193", grey(frame_header(8193, 8, {{1, 0x11, 0}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"height 8193", grey(frame_header(8, 8193, {{1, 0x11, 0}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"horizontal factor 0", grey(frame_header(8, 8, {{1, 0x01, 0}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"vertical factor 0", grey(frame_header(8, 8, {{1, 0x10, 0}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"chroma wider than luma",
         grey(frame_header(8, 8, {{1, 0x11, 0}, {2, 0x21, 0}, {3, 0x11, 0}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"chroma taller than luma",
         grey(frame_header(8, 8, {{1, 0x21, 0}, {2, 0x11, 0}, {3, 0x12, 0}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"quantisation slot 4 in the frame", grey(frame_header(8, 8, {{1, 0x11, 4}}), GREY_TABLES, GREY_QUANT, GREY_SCAN)},
        {"quantisation table slot 4", grey(GREY_FRAME, GREY_TABLES, quant_table(0x04, 1), GREY_SCAN)},
        {"Huffman table slot 4", grey(GREY_FRAME, small_huffman_table(0x14), GREY_QUANT, GREY_SCAN)},
        {"257 Huffman symbols", grey(GREY_FRAME, too_many_symbols, GREY_QUANT, GREY_SCAN)},
        {"scan DC slot 4", grey(GREY_FRAME, GREY_TABLES, GREY_QUANT, scan_header({{1, 0x40}}))},
        {"scan AC slot 4", grey(GREY_FRAME, GREY_TABLES, GREY_QUANT, scan_header({{1, 0x04}}))},
        {"segment length 0", Stream().soi().raw({0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xD9})},
        {"segment length 1", Stream().soi().raw({0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xD9})},
        {"segment skips past the end", Stream().soi().raw({0xFF, 0xE1, 0x40, 0x00, 0xFF, 0xC0})},
    };
    for (const Refusal& c : cases) {
        EXPECT_EQ(parse(c.stream.bytes), 0) << c.name;
        // The decoder gets the raw bytes again, so the refusal is checked through the public call
        // as well as in the header parser.
        RgbaPixel* pixels = jpeg_decode(c.stream.bytes.data(), static_cast<int32_t>(c.stream.bytes.size()));
        EXPECT_EQ(pixels, nullptr) << c.name;
        // Does nothing for the expected null, and releases the image if a stream was wrongly
        // accepted, since EXPECT_EQ lets the loop go on.
        std::free(pixels);
    }
}

TEST(JpegParser, EveryCutInsideTheHeadersGivesNull)
{
    // Each cut gets a buffer of exactly its length, so that a read past it
    // shows under the address sanitizer.
    for (int32_t length = 0; length < 623; length++) {
        Bytes cut(TextureStream.begin(), TextureStream.begin() + length);
        RgbaPixel* pixels = jpeg_decode(cut.data(), length);
        EXPECT_EQ(pixels, nullptr) << "cut at " << length;
        std::free(pixels);
    }
}

}  // namespace
