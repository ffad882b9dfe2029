// font_png: the atlas written as a PNG file by an encoder of its own.
#include <algorithm>  // std::min
#include <array>      // the encoder's code tables
#include <bit>        // std::countr_zero, std::endian
#include <cstdio>     // fopen for the PNG file
#include <cstring>    // memcpy

#include "font.hpp"
#include "font_internal.hpp"
#include "util.hpp"

// --- PNG encoding ---
// The atlas is rewritten as a PNG for every new glyph while text is drawn, so the encoder is
// built for speed on what the atlas holds: empty cells, and fields whose pixels often repeat
// the pixel to their left or the one above. The image data is one deflate block with the fixed
// Huffman codes (RFC 1951) whose only matches are those two repeats, so nothing is searched or
// hashed; rows are not filtered. The files come out up to a third larger than at zlib's
// fastest level (56 KB after loading, about 190 KB on a busy atlas, against 52 and 145 KB) in a
// quarter to a third of its time.

constexpr size_t png_stride = size_t{font_atlas_w} * 3;  // bytes of an atlas row
constexpr size_t png_row = 1 + png_stride;               // a row in the image data: filter byte, pixels
constexpr uint8_t png_filter_none = 0;                   // the filter byte of an unfiltered row
constexpr size_t deflate_min_match = 3;                  // shortest match deflate can code
constexpr size_t deflate_max_match = 258;                // longest match deflate can code
// Largest zlib stream: a 9-bit literal for every pixel byte (no match costs more bits per byte),
// an 8-bit one for every filter byte, plus the 2-byte header, the block header, the end code and
// the 4-byte Adler-32.
constexpr size_t zlib_bound = font_atlas_h * (png_stride * 9 / 8 + 1) + 16;
constexpr size_t png_chunk_frame = 12;                   // length, type and CRC around the data
constexpr size_t png_ihdr_size = 13;
constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t png_bound = sizeof png_signature + 3 * png_chunk_frame + png_ihdr_size + zlib_bound;

// Bits in the order deflate sends them: the first bit is the lowest.
struct bit_code {
    uint32_t bits;   // the bits, Huffman codes already reversed
    uint32_t count;  // how many, at most 32
};

struct bit_writer {
    uint8_t *out;    // where the next whole byte goes
    uint64_t bits;   // bits not yet stored, the first lowest
    uint32_t count;  // how many, below 32 between calls
};

// Huffman codes are sent from their most significant bit.
constexpr uint32_t reverse_bits(uint32_t code, uint32_t count)
{
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < count; i++)
        reversed |= (code >> i & 1) << (count - 1 - i);
    return reversed;
}

// The fixed Huffman code of a literal/length symbol (RFC 1951, 3.2.6).
constexpr bit_code fixed_code(uint32_t symbol)
{
    if (symbol < 144)
        return {reverse_bits(0x30 + symbol, 8), 8};
    if (symbol < 256)
        return {reverse_bits(0x190 + symbol - 144, 9), 9};
    if (symbol < 280)
        return {reverse_bits(symbol - 256, 7), 7};
    return {reverse_bits(0xC0 + symbol - 280, 8), 8};
}

// A match length's symbol followed by its extra bits, for lengths 3 to 258.
constexpr bit_code length_code(uint32_t length)
{
    constexpr uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    uint32_t i = 28;
    while (base[i] > length)
        i--;
    bit_code symbol = fixed_code(257 + i);
    return {symbol.bits | (length - base[i]) << symbol.count, symbol.count + extra[i]};
}

// Distance code 2 is the distance 3 without extra bits; code 27 starts at 12289, the distance
// to the same byte of the row above, and takes 12 extra bits, here all zero.
constexpr bit_code left_distance = {reverse_bits(2, 5), 5};
constexpr bit_code up_distance = {reverse_bits(27, 5), 5 + 12};
static_assert(png_row == 12289, "the row above is at the base distance of code 27");

constexpr auto literal_codes = [] {
    std::array<bit_code, 256> codes{};
    for (uint32_t byte = 0; byte < 256; byte++)
        codes[byte] = fixed_code(byte);
    return codes;
}();

// Indexed by match length; lengths below 3 are not used.
constexpr auto length_codes = [] {
    std::array<bit_code, deflate_max_match + 1> codes{};
    for (uint32_t length = deflate_min_match; length <= deflate_max_match; length++)
        codes[length] = length_code(length);
    return codes;
}();

// CRC-32 tables for eight bytes at a time: table[0] is the byte-wise table, table[k] the
// remainder of a byte followed by k zero bytes.
constexpr auto crc_tables = [] {
    std::array<std::array<uint32_t, 256>, 8> table{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ c >> 1 : c >> 1;
        table[0][n] = c;
    }
    for (size_t k = 1; k < 8; k++)
        for (uint32_t n = 0; n < 256; n++)
            table[k][n] = table[0][table[k - 1][n] & 0xFF] ^ table[k - 1][n] >> 8;
    return table;
}();

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// CRC-32 of PNG chunks, as zlib's crc32 computes it; eight bytes a step, the lookups of one
// step independent of each other.
static uint32_t crc32_of(const uint8_t *data, size_t size)
{
    const auto &t = crc_tables;
    uint32_t c = 0xFFFFFFFFu;
    for (; size >= 8; size -= 8, data += 8) {
        uint32_t lo = c ^ le32(data), hi = le32(data + 4);
        c = t[7][lo & 0xFF] ^ t[6][lo >> 8 & 0xFF] ^ t[5][lo >> 16 & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
            t[2][hi >> 8 & 0xFF] ^ t[1][hi >> 16 & 0xFF] ^ t[0][hi >> 24];
    }
    for (; size > 0; size--)
        c = t[0][(c ^ *data++) & 0xFF] ^ c >> 8;
    return c ^ 0xFFFFFFFFu;
}

// Adds the bytes to a running Adler-32. Runs of eight zero bytes, most of the atlas, leave the
// first sum as it is and add it eight times to the second.
static uint32_t adler32_add(uint32_t adler, const uint8_t *data, size_t size)
{
    constexpr uint32_t modulus = 65521;
    constexpr size_t run = 5552;  // most bytes before the sums could overflow 32 bits
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (size > 0) {
        size_t n = std::min(size, run);
        size -= n;
        for (; n >= 8; n -= 8, data += 8) {
            uint64_t word;
            memcpy(&word, data, 8);
            if (word == 0) {
                b += 8 * a;
                continue;
            }
            for (int i = 0; i < 8; i++) {
                a += data[i];
                b += a;
            }
        }
        for (; n > 0; n--) {
            a += *data++;
            b += a;
        }
        a %= modulus;
        b %= modulus;
    }
    return b << 16 | a;
}

static void put_be32(uint8_t *out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out[i] = (uint8_t)(value >> (24 - 8 * i));
}

static inline void put_bits(bit_writer *w, bit_code code)
{
    w->bits |= uint64_t{code.bits} << w->count;
    w->count += code.count;
    if (w->count >= 32) {
        for (int i = 0; i < 4; i++)
            *w->out++ = (uint8_t)(w->bits >> 8 * i);
        w->bits >>= 32;
        w->count -= 32;
    }
}

// Stores the bits left, the last byte padded with zeros.
static void flush_bits(bit_writer *w)
{
    for (uint32_t i = 0; i < w->count; i += 8)
        *w->out++ = (uint8_t)(w->bits >> i);
    w->bits = 0;
    w->count = 0;
}

// A match: its length, then its distance.
static void put_match(bit_writer *w, size_t length, bit_code distance)
{
    bit_code code = length_codes[length];
    put_bits(w, {code.bits | distance.bits << code.count, code.count + distance.count});
}

// How many bytes from the start a and b have in common, at most max; eight compared at a time,
// the first differing byte found from the lowest differing bit of the words in memory order.
static inline size_t common_length(const uint8_t *a, const uint8_t *b, size_t max)
{
    size_t n = 0;
    for (; n + 8 <= max; n += 8) {
        uint64_t wa, wb;
        memcpy(&wa, a + n, 8);
        memcpy(&wb, b + n, 8);
        if (wa != wb) {
            uint64_t differ = wa ^ wb;
            bool little = std::endian::native == std::endian::little;
            int bit = little ? std::countr_zero(differ) : std::countl_zero(differ);
            return n + (size_t)bit / 8;
        }
    }
    while (n < max && a[n] == b[n])
        n++;
    return n;
}

// One row of the image data: its filter byte, then each stretch of pixel bytes as the longer
// repeat of the pixel to the left or of the row above, or as literals where neither is 3 long.
static void deflate_row(bit_writer *w, const uint8_t *row, bool has_row_above)
{
    put_bits(w, literal_codes[png_filter_none]);
    size_t x = 0;
    while (x < png_stride) {
        size_t max = std::min(deflate_max_match, png_stride - x);
        size_t left = x >= 3 ? common_length(row + x, row + x - 3, max) : 0;
        size_t up = has_row_above && left < max ? common_length(row + x, row + x - png_stride, max) : 0;
        if (up > left && up >= deflate_min_match) {
            put_match(w, up, up_distance);
            x += up;
        } else if (left >= deflate_min_match) {
            put_match(w, left, left_distance);
            x += left;
        } else {
            put_bits(w, literal_codes[row[x]]);
            x++;
        }
    }
}

// The zlib stream of the unfiltered atlas rows into out (zlib_bound bytes); returns its size.
static size_t zlib_atlas(const uint8_t *image, uint8_t *out)
{
    out[0] = 0x78;  // deflate with a 32 KiB window
    out[1] = 0x01;  // no dictionary, fastest level; check bits: 0x7801 is a multiple of 31
    bit_writer w = {out + 2, 0, 0};
    put_bits(&w, {0b011, 3});  // the final block, fixed Huffman codes
    uint32_t adler = 1;
    for (uint32_t y = 0; y < font_atlas_h; y++) {
        const uint8_t *row = image + y * png_stride;
        deflate_row(&w, row, y > 0);
        adler = adler32_add(adler, &png_filter_none, 1);
        adler = adler32_add(adler, row, png_stride);
    }
    put_bits(&w, fixed_code(256));  // end of block
    flush_bits(&w);
    put_be32(w.out, adler);
    return (size_t)(w.out + 4 - out);
}

// Frames the size data bytes already at out + 8 as a chunk of this type; returns the chunk's
// whole size.
static size_t frame_chunk(uint8_t *out, const char *type, size_t size)
{
    put_be32(out, (uint32_t)size);
    memcpy(out + 4, type, 4);
    put_be32(out + 8 + size, crc32_of(out + 4, 4 + size));
    return png_chunk_frame + size;
}

// The whole PNG file of the atlas into out (png_bound bytes): signature, header, the image
// data in one chunk, end; returns its size.
static size_t png_atlas(const uint8_t *image, uint8_t *out)
{
    uint8_t *at = out;
    memcpy(at, png_signature, sizeof png_signature);
    at += sizeof png_signature;
    uint8_t *ihdr = at + 8;
    put_be32(ihdr, font_atlas_w);
    put_be32(ihdr + 4, font_atlas_h);
    ihdr[8] = 8;   // bits per channel
    ihdr[9] = 2;   // colour type: RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // the five row filters
    ihdr[12] = 0;  // not interlaced
    at += frame_chunk(at, "IHDR", png_ihdr_size);
    at += frame_chunk(at, "IDAT", zlib_atlas(image, at + 8));
    at += frame_chunk(at, "IEND", 0);
    return (size_t)(at - out);
}

// --- public interface ---

// Writes the atlas as an 8-bit RGB PNG, top row first. A file that cannot be written is not
// reported.
void font_dump(const font_atlas *atlas, const char *path)
{
    FILE *file = fopen(path, "wb");
    if (!file)
        return;
    uint8_t *png = (uint8_t *)emalloc(png_bound);
    fwrite(png, 1, png_atlas(atlas->atlas, png), file);
    efree(png);
    fclose(file);
}
