#include "image/jpeg_parser.h"

#include "common/types.h"

JpegDecoder Jpeg;

// Past the end of the stream every byte reads as 0, so a damaged stream
// runs on to its end without the decoder touching memory it was not given.
static uint8_t jpeg_byte_at(int32_t pos)
{
    return static_cast<uint32_t>(pos) < static_cast<uint32_t>(Jpeg.length) ? Jpeg.data[pos] : 0;
}

int32_t jpeg_read_byte()
{
    uint8_t byte = jpeg_byte_at(Jpeg.pos);
    Jpeg.pos = wrap_add(Jpeg.pos, 1);
    Jpeg.bit_byte = byte;
    Jpeg.bit_pos = 0;
    return byte;
}

int32_t jpeg_read_u16()
{
    int32_t high = jpeg_byte_at(Jpeg.pos);
    int32_t low = jpeg_byte_at(wrap_add(Jpeg.pos, 1));
    Jpeg.pos = wrap_add(Jpeg.pos, 2);
    return high << 8 | low;
}

static bool jpeg_valid_slot(int32_t slot)
{
    return slot < JPEG_TABLE_SLOTS;
}

// SOF0. Besides the length check, refuses what the record cannot hold or
// the scan cannot place: 2 or more than 3 components, sizes of 0 or above
// JPEG_SIDE_LIMIT, sampling factors of 0, chroma sampled more finely
// than luma, quantisation slots above 3.
static int32_t jpeg_read_frame_header(int32_t length)
{
    jpeg_read_byte();  // sample precision: always taken as 8 bits
    Jpeg.height = jpeg_read_u16();
    Jpeg.width = jpeg_read_u16();
    Jpeg.component_count = jpeg_read_byte();
    if (length != 8 + 3 * Jpeg.component_count)
        return 0;
    if (Jpeg.component_count != 1 && Jpeg.component_count != 3)
        return 0;
    if (Jpeg.width == 0 || Jpeg.width > JPEG_SIDE_LIMIT || Jpeg.height == 0 || Jpeg.height > JPEG_SIDE_LIMIT)
        return 0;

    for (int32_t i = 0; i < Jpeg.component_count; i++) {
        JpegComponent& component = Jpeg.components[i];
        component.id = jpeg_read_byte();
        int32_t factors = jpeg_read_byte();
        component.h = factors >> 4;
        component.v = factors & 0x0F;
        component.tq = jpeg_read_byte();
        if (component.h == 0 || component.v == 0 || !jpeg_valid_slot(component.tq))
            return 0;
        if (i > 0 && (component.h > Jpeg.components[0].h || component.v > Jpeg.components[0].v))
            return 0;
    }
    return 1;
}

// The code assignment of ITU-T T.81 Annex C: codes count up within a length
// and double from one length to the next.
static void jpeg_assign_codes(JpegHuffmanTable& table)
{
    int32_t code = 0;
    int32_t k = 0;
    for (int32_t n = 1; n <= 16; n++) {
        for (int32_t i = 0; i < table.counts[n - 1]; i++) {
            table.lengths[k] = static_cast<uint8_t>(n);
            table.codes[k] = static_cast<uint16_t>(code);
            code++;
            k++;
        }
        code *= 2;
    }
}

// DHT: tables follow one another while the segment has bytes left.
static int32_t jpeg_read_huffman_tables(int32_t remaining)
{
    while (remaining > 0) {
        int32_t b = jpeg_read_byte();
        if (!jpeg_valid_slot(b & 0x0F))
            return 0;
        JpegHuffmanTable& table = (b & 0x10) ? Jpeg.ac_tables[b & 0x0F] : Jpeg.dc_tables[b & 0x0F];

        int32_t symbol_count = 0;
        for (uint8_t& count : table.counts) {
            count = static_cast<uint8_t>(jpeg_read_byte());
            symbol_count += count;
        }
        if (symbol_count > 256)
            return 0;
        remaining -= 17;

        for (int32_t i = 0; i < symbol_count; i++)
            table.symbols[i] = static_cast<uint8_t>(jpeg_read_byte());
        remaining -= symbol_count;

        jpeg_assign_codes(table);
    }
    return 1;
}

// DQT: 8-bit or 16-bit tables, in stream (zig-zag) order.
static int32_t jpeg_read_quant_tables(int32_t remaining)
{
    while (remaining > 0) {
        int32_t b = jpeg_read_byte();
        int32_t precision = b >> 4;
        if (!jpeg_valid_slot(b & 0x0F))
            return 0;
        std::array<int32_t, 64>& table = Jpeg.quant_tables[b & 0x0F];
        for (int32_t& entry : table)
            entry = precision == 0 ? jpeg_read_byte() : jpeg_read_u16();
        remaining -= 65;
        if (precision != 0)
            remaining -= 64;
    }
    return 1;
}

// SOS: assigns the entropy tables by component id. The scan itself always
// covers every frame component in frame order.
static int32_t jpeg_read_scan_header()
{
    if (Jpeg.component_count == 0)
        return 0;  // no frame header before the scan
    int32_t selector_count = jpeg_read_byte();
    for (int32_t s = 0; s < selector_count; s++) {
        int32_t selector = jpeg_read_byte();
        int32_t tables = jpeg_read_byte();
        if (!jpeg_valid_slot(tables >> 4) || !jpeg_valid_slot(tables & 0x0F))
            return 0;
        for (int32_t i = 0; i < Jpeg.component_count; i++) {
            if (Jpeg.components[i].id == selector) {
                Jpeg.components[i].td = tables >> 4;
                Jpeg.components[i].ta = tables & 0x0F;
            }
        }
    }
    jpeg_read_byte();  // Ss
    jpeg_read_byte();  // Se
    jpeg_read_byte();  // Ah, Al
    // Headers cut off by the end of the stream are refused; a scan cut
    // short decodes on zeros.
    return Jpeg.pos <= Jpeg.length ? 1 : 0;
}

int32_t jpeg_parse_headers()
{
    for (;;) {
        if (jpeg_read_byte() != 0xFF)
            return 0;
        int32_t marker = jpeg_read_byte();
        if (marker == 0xD8)
            continue;  // SOI, no length
        int32_t length = jpeg_read_u16();
        int32_t remaining = length - 2;

        switch (marker) {
        case 0xC0:
            if (!jpeg_read_frame_header(length))
                return 0;
            break;
        case 0xC4:
            if (!jpeg_read_huffman_tables(remaining))
                return 0;
            break;
        case 0xDB:
            if (!jpeg_read_quant_tables(remaining))
                return 0;
            break;
        case 0xDD:
            Jpeg.restart_interval = jpeg_read_u16();
            break;
        case 0xDA:
            return jpeg_read_scan_header();
        case 0xC1: case 0xC2: case 0xC3:
        case 0xC5: case 0xC6: case 0xC7:
        case 0xC8: case 0xC9: case 0xCA: case 0xCB:
        case 0xCD: case 0xCE: case 0xCF:
        case 0xD9:
            return 0;  // another coding process, or the end before any scan
        default:
            // APPn, COM, DAC, DNL, RSTn and the rest. A length below 2 steps
            // back into the length field, whose bytes (0, then 0 or 1) are
            // not 0xFF and end the loop.
            Jpeg.pos = wrap_add(Jpeg.pos, remaining);
            break;
        }
    }
}
