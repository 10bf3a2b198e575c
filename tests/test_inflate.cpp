#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/png_loader.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Deflate's bit order: values from their low bit up, Huffman codes from
// their top bit down, bytes filled from bit 0.
struct BitWriter {
    Bytes bytes;
    int bit = 0;

    void put(uint32_t value, int count)
    {
        for (int i = 0; i < count; i++) {
            if (bit == 0)
                bytes.push_back(0);
            bytes.back() |= ((value >> i) & 1) << bit;
            bit = (bit + 1) & 7;
        }
    }
    void put_code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; i--)
            put(code >> i, 1);
    }
    void put_ones_to_byte_end()
    {
        while (bit != 0)
            put(1, 1);
    }
};

// Deflate data behind a zlib header, without the trailer.
Bytes with_header(const Bytes& deflate)
{
    Bytes stream(2 + deflate.size());
    stream[0] = 0x78;
    stream[1] = 0x01;
    std::copy(deflate.begin(), deflate.end(), stream.begin() + 2);
    return stream;
}

// Header and trailer bytes are never checked, but a stream should look real.
Bytes zlib_wrap(const Bytes& deflate, const Bytes& content)
{
    Bytes stream = with_header(deflate);
    uint32_t check = static_cast<uint32_t>(adler32(1, content.data(), static_cast<uInt>(content.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<uint8_t>(check >> shift));
    return stream;
}

void put_fixed_symbol(BitWriter& w, uint32_t symbol)
{
    if (symbol < 144)
        w.put_code(0x30 + symbol, 8);
    else if (symbol < 256)
        w.put_code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        w.put_code(symbol - 256, 7);
    else
        w.put_code(0xC0 + symbol - 280, 8);
}

struct Inflated {
    Bytes out;
    size_t written;
    std::vector<int32_t> errors;
};

constexpr size_t GUARD = 64;

// Decodes into a buffer of the given capacity followed by guard bytes that
// must stay untouched.
Inflated inflate(const Bytes& stream, size_t capacity)
{
    Bytes buffer(capacity + GUARD, 0xEE);
    Inflated result;
    result.written = png_inflate_memory(stream.data(), stream.size(), buffer.data(), capacity);
    for (int32_t i = 0; i < png_error_count(); i++)
        result.errors.push_back(png_error(i));
    for (size_t i = capacity; i < buffer.size(); i++)
        EXPECT_EQ(buffer[i], 0xEE) << "written past the capacity at " << i;
    result.out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.written));
    return result;
}

// zlib's own decoding of raw deflate data, to prove a hand-made fixture.
Bytes zlib_inflate(const Bytes& deflate, size_t size)
{
    Bytes out(size + 1);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(deflate.data());
    z.avail_in = static_cast<uInt>(deflate.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : Bytes{};
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<int32_t> none() { return {}; }

TEST(InflateStored, LenMustBeTheComplementOfNlen)
{
    for (uint32_t nlen : {65530u, 65531u}) {
        BitWriter w;
        w.put(1, 1);
        w.put(0, 2);
        w.put_ones_to_byte_end();
        w.put(5, 16);
        w.put(nlen, 16);
        for (char c : std::string("hello"))
            w.put(static_cast<uint8_t>(c), 8);
        Inflated r = inflate(zlib_wrap(w.bytes, text("hello")), 16);
        if (nlen == 65530) {
            EXPECT_EQ(r.out, text("hello"));
            EXPECT_EQ(r.errors, none());
        } else {
            EXPECT_TRUE(r.out.empty());
            EXPECT_EQ(r.errors, std::vector<int32_t>{PNG_ERR_STORED_LENGTH});
        }
    }
}

TEST(InflateStored, StartsAtTheByteAfterAHuffmanBlock)
{
    BitWriter w;
    w.put(0, 1);  // fixed block, not final: "A"
    w.put(1, 2);
    put_fixed_symbol(w, 'A');
    put_fixed_symbol(w, 256);
    w.put(1, 1);  // final stored block; the rest of the byte is dropped
    w.put(0, 2);
    w.put_ones_to_byte_end();
    w.put(3, 16);
    w.put(0xFFFC, 16);
    for (char c : std::string("xyz"))
        w.put(static_cast<uint8_t>(c), 8);
    Inflated r = inflate(zlib_wrap(w.bytes, text("Axyz")), 4);
    EXPECT_EQ(r.out, text("Axyz"));
    EXPECT_EQ(r.errors, none());
}

TEST(InflateFixed, LengthOf258AtDistance1RepeatsTheLastByte)
{
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    put_fixed_symbol(w, 'q');
    put_fixed_symbol(w, 285);  // length 258, no extra bits
    w.put_code(0, 5);          // distance 1
    put_fixed_symbol(w, 256);
    Bytes expected(259, 'q');
    Inflated r = inflate(zlib_wrap(w.bytes, expected), expected.size());
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.errors, none());
}

TEST(InflateBlockType3, IsAnEmptyBlock)
{
    BitWriter not_final;
    not_final.put(0, 1);
    not_final.put(3, 2);
    not_final.put(1, 1);
    not_final.put(1, 2);
    put_fixed_symbol(not_final, 'Z');
    put_fixed_symbol(not_final, 256);
    Inflated r = inflate(zlib_wrap(not_final.bytes, text("Z")), 8);
    EXPECT_EQ(r.out, text("Z"));
    EXPECT_EQ(r.errors, none());

    BitWriter final_block;
    final_block.put(1, 1);
    final_block.put(3, 2);
    final_block.put(1, 1);  // a block that must never be read
    final_block.put(1, 2);
    put_fixed_symbol(final_block, 'Z');
    put_fixed_symbol(final_block, 256);
    r = inflate(zlib_wrap(final_block.bytes, {}), 8);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.errors, none());
}

// A model of the output: literals and (length, distance) copies.
struct Op {
    uint32_t literal_or_length;
    uint32_t distance;  // 0 for a literal
};

Bytes replay(const std::vector<Op>& ops, Bytes out = {})
{
    for (const Op& op : ops) {
        if (op.distance == 0) {
            out.push_back(static_cast<uint8_t>(op.literal_or_length));
            continue;
        }
        for (uint32_t i = 0; i < op.literal_or_length; i++)
            out.push_back(out[out.size() - op.distance]);
    }
    return out;
}

std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths)
{
    std::array<uint32_t, 17> count{}, next{};
    for (int length : lengths)
        if (length > 0)
            count[static_cast<size_t>(length)]++;
    for (int length = 2; length <= 16; length++)
        next[static_cast<size_t>(length)] = (next[static_cast<size_t>(length) - 1] + count[static_cast<size_t>(length) - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i] > 0)
            codes[i] = next[static_cast<size_t>(lengths[i])]++;
    return codes;
}

// One code-length symbol with its extra bits, as the header stores it.
struct LengthSymbol {
    uint32_t symbol;
    uint32_t extra;
};

// Every literal/length and distance length as a code-length symbol of its own.
std::vector<LengthSymbol> plain_lengths(const std::vector<int>& litlen, const std::vector<int>& dist)
{
    std::vector<LengthSymbol> symbols;
    for (int length : litlen)
        symbols.push_back({static_cast<uint32_t>(length), 0});
    for (int length : dist)
        symbols.push_back({static_cast<uint32_t>(length), 0});
    return symbols;
}

constexpr std::array<int, 19> CODELEN_ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block. The code-length code is complete: symbols 0 to 12 take
// 4 bits, 13 to 18 take 5.
void put_dynamic_block(BitWriter& w, bool final_block, const std::vector<int>& litlen, const std::vector<int>& dist,
                       const std::vector<LengthSymbol>& header, const std::vector<Op>& ops, bool end_of_block = true)
{
    w.put(final_block, 1);
    w.put(2, 2);
    w.put(static_cast<uint32_t>(litlen.size() - 257), 5);
    w.put(static_cast<uint32_t>(dist.size() - 1), 5);
    w.put(19 - 4, 4);
    std::vector<int> codelen(19);
    for (size_t symbol = 0; symbol < codelen.size(); symbol++)
        codelen[symbol] = symbol < 13 ? 4 : 5;
    std::vector<uint32_t> codelen_codes = canonical_codes(codelen);
    for (int symbol : CODELEN_ORDER)
        w.put(static_cast<uint32_t>(codelen[static_cast<size_t>(symbol)]), 3);
    for (const LengthSymbol& s : header) {
        w.put_code(codelen_codes[s.symbol], codelen[s.symbol]);
        if (s.symbol == 16)
            w.put(s.extra, 2);
        else if (s.symbol == 17)
            w.put(s.extra, 3);
        else if (s.symbol == 18)
            w.put(s.extra, 7);
    }
    std::vector<uint32_t> litlen_codes = canonical_codes(litlen);
    std::vector<uint32_t> dist_codes = canonical_codes(dist);
    auto put_litlen = [&](uint32_t symbol) {
        ASSERT_GT(litlen[symbol], 0) << "no code for " << symbol;
        w.put_code(litlen_codes[symbol], litlen[symbol]);
    };
    for (const Op& op : ops) {
        if (op.distance == 0) {
            put_litlen(op.literal_or_length);
            continue;
        }
        // Only lengths 3 to 10 and distances 1 to 4: no extra bits needed.
        ASSERT_TRUE(op.literal_or_length >= 3 && op.literal_or_length <= 10 && op.distance <= 4);
        put_litlen(254 + op.literal_or_length);
        uint32_t d = op.distance - 1;
        ASSERT_GT(dist[d], 0) << "no code for distance " << op.distance;
        w.put_code(dist_codes[d], dist[d]);
    }
    if (end_of_block)
        put_litlen(256);
}

std::vector<int> lengths_with(size_t count, std::initializer_list<std::pair<size_t, int>> set)
{
    std::vector<int> lengths(count, 0);
    for (auto [symbol, length] : set)
        lengths[symbol] = length;
    return lengths;
}

TEST(InflateDynamic, LongCodesDecodeThroughTheSecondLevel)
{
    // A complete code of lengths 1 to 15 (and a second 15): literals 'a' to
    // 'o' take 1 to 15 bits, the end of block the other 15-bit code.
    std::vector<int> litlen(257, 0);
    for (int i = 0; i < 15; i++)
        litlen['a' + i] = i + 1;
    litlen[256] = 15;
    std::vector<int> dist = {1};
    std::vector<Op> ops;
    for (int i = 14; i >= 0; i--)
        ops.push_back({static_cast<uint32_t>('a' + i), 0});
    ops.push_back({'m', 0});
    ops.push_back({'a', 0});

    BitWriter w;
    put_dynamic_block(w, true, litlen, dist, plain_lengths(litlen, dist), ops);
    Bytes expected = replay(ops);
    Inflated r = inflate(zlib_wrap(w.bytes, expected), expected.size());
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.errors, none());
    EXPECT_EQ(zlib_inflate(w.bytes, expected.size()), expected) << "fixture";
}

TEST(InflateDynamic, TwoBlocksEachWithItsOwnCodesAndRunsAcrossTheBoundary)
{
    // Block 1: the last literal/length lengths and the distance lengths are
    // all 3, so the first repeat (16) crosses the boundary.
    std::vector<int> litlen1 = lengths_with(259, {{'A', 2}, {'B', 2}, {256, 2}, {257, 3}, {258, 3}});
    std::vector<int> dist1(8, 3);
    // 65 zeros, A and B, 138 + 51 zeros up to 255, 256, 257, then three
    // runs of three copies of 3 for 258 and the eight distances.
    std::vector<LengthSymbol> crossing1 = {{18, 54}, {2, 0}, {2, 0}, {18, 127}, {18, 40},
                                           {2, 0}, {3, 0}, {16, 0}, {16, 0}, {16, 0}};
    std::vector<Op> ops1 = {{'A', 0}, {'B', 0}, {3, 2}, {4, 3}};

    // Block 2: the zeros at the end of the literal/length lengths run on
    // into the distance lengths (17 crosses the boundary).
    std::vector<int> litlen2 = lengths_with(260, {{'C', 1}, {256, 2}, {257, 2}});
    std::vector<int> dist2 = {0, 1, 1};
    // 67 zeros, C, 138 + 50 zeros up to 255, 256 and 257, three zeros for
    // 258, 259 and distance 0, then distances 1 and 2.
    std::vector<LengthSymbol> crossing2 = {{18, 56}, {1, 0}, {18, 127}, {18, 39}, {2, 0},
                                           {2, 0}, {17, 0}, {1, 0}, {1, 0}};
    std::vector<Op> ops2 = {{'C', 0}, {3, 2}, {'C', 0}, {3, 3}};

    Bytes expected = replay(ops2, replay(ops1));
    struct Header {
        const char* name;
        std::vector<LengthSymbol> first, second;
    };
    const Header headers[] = {
        {"every length on its own", plain_lengths(litlen1, dist1), plain_lengths(litlen2, dist2)},
        {"runs across the boundary", crossing1, crossing2},
    };
    for (const Header& header : headers) {
        BitWriter w;
        put_dynamic_block(w, false, litlen1, dist1, header.first, ops1);
        put_dynamic_block(w, true, litlen2, dist2, header.second, ops2);
        Inflated r = inflate(zlib_wrap(w.bytes, expected), expected.size());
        EXPECT_EQ(r.out, expected) << header.name;
        EXPECT_EQ(r.errors, none()) << header.name;
        EXPECT_EQ(zlib_inflate(w.bytes, expected.size()), expected) << "fixture: " << header.name;
    }
}

// What a damaged or hostile stream gets: a code, and nothing written at or
// past the capacity.
struct BadStream {
    const char* name;
    Bytes stream;
    size_t capacity;
    std::vector<int32_t> errors;
    std::string out;
};

Bytes fixed_block(std::initializer_list<std::pair<uint32_t, int>> pieces, bool final_block = true)
{
    BitWriter w;
    w.put(final_block, 1);
    w.put(1, 2);
    for (auto [value, bits] : pieces) {
        if (bits == 0)
            put_fixed_symbol(w, value);
        else
            w.put_code(value, bits);
    }
    return w.bytes;
}

Bytes stored_block(const std::string& content, size_t announced)
{
    BitWriter w;
    w.put(1, 1);
    w.put(0, 2);
    w.put_ones_to_byte_end();
    w.put(static_cast<uint32_t>(announced), 16);
    w.put(static_cast<uint32_t>(announced) ^ 0xFFFF, 16);
    for (char c : content)
        w.put(static_cast<uint8_t>(c), 8);
    return w.bytes;
}

Bytes repeat_first()
{
    BitWriter w;
    std::vector<int> litlen = lengths_with(257, {{'a', 1}, {256, 1}});
    put_dynamic_block(w, true, litlen, {1}, {{16, 0}}, {});
    return w.bytes;
}

TEST(InflateSafety, BadStreamsStopWithACode)
{
    const BadStream cases[] = {
        {"literal/length symbol 286", with_header(fixed_block({{'a', 0}, {286, 0}, {256, 0}})), 16, {PNG_ERR_DATA}, "a"},
        {"distance symbol 30", with_header(fixed_block({{'a', 0}, {257, 0}, {30, 5}, {256, 0}})), 16, {PNG_ERR_DATA}, "a"},
        {"distance before the start", with_header(fixed_block({{'a', 0}, {257, 0}, {1, 5}, {256, 0}})), 16, {PNG_ERR_DATA}, "a"},
        {"literal past the capacity", with_header(fixed_block({{'a', 0}, {'b', 0}, {'c', 0}, {'d', 0}, {256, 0}})), 3, {PNG_ERR_DATA}, "abc"},
        {"copy past the capacity", with_header(fixed_block({{'a', 0}, {285, 0}, {0, 5}, {256, 0}})), 10, {PNG_ERR_DATA}, "a"},
        {"stored block past the capacity", with_header(stored_block("hello", 5)), 3, {PNG_ERR_DATA}, ""},
        {"repeat as the first code length", with_header(repeat_first()), 16, {PNG_ERR_DATA}, ""},
        // Out of data: what arrived is written, and nothing is made of the
        // zeros the window takes past the end.
        {"cut after a block that is not the last", with_header(fixed_block({{'a', 0}}, false)), 16, {PNG_ERR_CUT_SHORT}, "a"},
        {"cut in a stored block", with_header(stored_block("hel", 5)), 16, {PNG_ERR_CUT_SHORT}, "hel"},
        // 23 bits to the length's extra bits: the distance code has one.
        {"cut in a copy's distance", with_header(fixed_block({{'a', 0}, {280, 0}, {0, 4}})), 16, {PNG_ERR_CUT_SHORT}, "a"},
        {"cut in the zlib header", {0x78}, 16, {PNG_ERR_CUT_SHORT}, ""},
    };
    for (const BadStream& c : cases) {
        Inflated r = inflate(c.stream, c.capacity);
        EXPECT_EQ(r.errors, c.errors) << c.name;
        EXPECT_EQ(r.out, text(c.out)) << c.name;
    }
}

Bytes random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// Words from a small vocabulary: compressible, with matches of every kind.
Bytes words(size_t size, uint32_t seed)
{
    static const char* const vocabulary[] = {"tunnel ", "flight ", "texture ", "palette ", "logo ", "order ",
                                             "row ", "camera ", "pixel ", "\n", "0x00FF ", "deflate "};
    std::mt19937 rng(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        const char* word = vocabulary[rng() % std::size(vocabulary)];
        bytes.insert(bytes.end(), word, word + std::char_traits<char>::length(word));
    }
    bytes.resize(size);
    return bytes;
}

struct ZlibSettings {
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    int window_bits = 15;
    int mem_level = 8;
    size_t piece = 0;  // when set: a full flush and new settings every piece bytes
};

// The input in pieces, cycling through stored, fixed and dynamic blocks when
// settings.piece is set.
Bytes zlib_deflate(const Bytes& input, const ZlibSettings& settings)
{
    z_stream z{};
    deflateInit2(&z, settings.level, Z_DEFLATED, settings.window_bits, settings.mem_level, settings.strategy);
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 1024 + input.size() / 8);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t piece = settings.piece ? settings.piece : input.size();
    size_t done = 0;
    int round = 0;
    do {
        size_t size = std::min(piece, input.size() - done);
        z.next_in = const_cast<Bytef*>(input.data() + done);
        z.avail_in = static_cast<uInt>(size);
        done += size;
        bool last = done == input.size();
        EXPECT_NE(deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
        if (!last && settings.piece) {
            static const int levels[] = {0, 1, 9};
            static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_DEFAULT_STRATEGY};
            round++;
            deflateParams(&z, levels[round % 3], strategies[round % 3]);
        }
    } while (done < input.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Bits that match no code of an incomplete code reach an entry that no code
// of the stream filled: symbol 0, consuming no bits, so zeros up to the
// capacity, and a code. Whatever an earlier stream left in the tables has
// no say, so the same comes out after a stream whose codes fill them all.
TEST(InflateSafety, IncompleteCodesEndWithinTheCapacity)
{
    BitWriter w;
    std::vector<int> litlen = lengths_with(257, {{'a', 2}, {256, 2}});
    put_dynamic_block(w, true, litlen, {1}, plain_lengths(litlen, {1}), {{'a', 0}}, false);
    w.put(0xFFFFFFFF, 32);  // "11": no code
    Bytes stream = with_header(w.bytes);
    Bytes expected(1000, 0);
    expected[0] = 'a';
    for (bool after_full_codes : {false, true}) {
        if (after_full_codes)
            inflate(zlib_deflate(words(5000, 12), {.level = 9}), 5000);
        Inflated r = inflate(stream, expected.size());
        EXPECT_TRUE(r.out == expected) << r.written << " bytes, after full codes: " << after_full_codes;
        EXPECT_EQ(r.errors, std::vector<int32_t>{PNG_ERR_DATA}) << "after full codes: " << after_full_codes;
    }
}

TEST(InflateAgainstZlib, DecodesWhatZlibMakes)
{
    struct Case {
        const char* name;
        Bytes input;
        ZlibSettings settings;
    };
    Bytes far_repeat = random_bytes(32000, 7);
    far_repeat.insert(far_repeat.end(), far_repeat.begin(), far_repeat.begin() + 5000);
    Bytes runs(200000, 'x');
    for (size_t i = 0; i < runs.size(); i += 9973)
        runs[i] = static_cast<uint8_t>(i);
    const Case cases[] = {
        {"empty input", {}, {}},
        {"stored blocks", random_bytes(150000, 1), {.level = 0}},
        {"fixed codes", words(50000, 2), {.strategy = Z_FIXED}},
        {"dynamic codes", words(50000, 3), {.level = 9}},
        {"Huffman codes only", words(50000, 4), {.strategy = Z_HUFFMAN_ONLY}},
        {"many small blocks", words(100000, 5), {.mem_level = 1}},
        {"stored, fixed and dynamic blocks in turn", words(300000, 6), {.piece = 20000}},
        {"long runs", runs, {.level = 9}},
        {"runs at distance 1", words(50000, 8), {.strategy = Z_RLE}},
        {"distances near the window's end", far_repeat, {.level = 9}},
        {"incompressible", random_bytes(100000, 9), {.level = 9}},
    };
    for (const Case& c : cases) {
        Bytes stream = zlib_deflate(c.input, c.settings);
        Inflated r = inflate(stream, c.input.size());
        EXPECT_EQ(r.errors, none()) << c.name;
        EXPECT_TRUE(r.out == c.input) << c.name << ": " << r.out.size() << " of " << c.input.size() << " bytes";
    }
}

TEST(InflateAgainstZlib, HeaderAndTrailerBytesAreNotRead)
{
    Bytes input = words(20000, 10);
    Bytes stream = zlib_deflate(input, {});
    Bytes garbled = stream;
    garbled[0] = 0xFF;  // another method, window and check bits
    garbled[1] = 0xFF;  // with a preset dictionary
    for (size_t i = garbled.size() - 4; i < garbled.size(); i++)
        garbled[i] ^= 0x5A;
    Bytes without_trailer(stream.begin(), stream.end() - 4);
    for (const Bytes& variant : {garbled, without_trailer}) {
        Inflated r = inflate(variant, input.size());
        EXPECT_EQ(r.errors, none());
        EXPECT_TRUE(r.out == input);
    }
}

// zlib never looks back further than 32506 bytes; the format allows 32768.
TEST(InflateAgainstZlib, LargestDistanceReachesBack32768Bytes)
{
    Bytes history = random_bytes(32768, 11);
    BitWriter w;
    for (size_t start = 0; start < history.size(); start += 16384) {  // two stored blocks
        w.put(0, 1);
        w.put(0, 2);
        w.put_ones_to_byte_end();
        w.put(16384, 16);
        w.put(16384 ^ 0xFFFF, 16);
        for (size_t i = start; i < start + 16384; i++)
            w.put(history[i], 8);
    }
    w.put(1, 1);
    w.put(1, 2);
    put_fixed_symbol(w, 258);  // length 4
    w.put_code(29, 5);         // distances 24577 to 32768
    w.put(32768 - 24577, 13);
    put_fixed_symbol(w, 256);

    Bytes expected = history;
    expected.insert(expected.end(), history.begin(), history.begin() + 4);
    EXPECT_EQ(zlib_inflate(w.bytes, expected.size()), expected) << "fixture";
    Inflated r = inflate(zlib_wrap(w.bytes, expected), expected.size());
    EXPECT_EQ(r.errors, none());
    EXPECT_TRUE(r.out == expected);
}

}  // namespace
