// font_png: the atlas written as a PNG file by an encoder of its own.
#include <algorithm>  // std::min
#include <array>      // the encoder's code tables
#include <bit>        // std::countr_zero, std::endian
#include <cstdio>     // the PNG file's stream
#include <cstring>    // memcpy

#include <fcntl.h>    // open without truncation: the file is rewritten in place
#include <unistd.h>   // ftruncate, close

#include "font.hpp"
#include "font_internal.hpp"
#include "font_priv.hpp"
#include "util.hpp"

// --- PNG encoding ---
// The atlas is rewritten as a PNG whenever drawing adds glyphs, so the encoder is built for
// speed on what the atlas holds: empty cells, and fields whose pixels often repeat the pixel to
// their left or the one above. The image data is one deflate block with the fixed Huffman codes
// (RFC 1951) whose only matches are those two repeats, so nothing is searched or hashed; rows
// are not filtered. The files come out up to a third larger than at zlib's fastest level (56 KB
// after loading, about 190 KB on a busy atlas, against 52 and 145 KB) in a quarter to a third of
// its time, and a rewrite codes again only the parts of rows that changed (see the pieces below).

constexpr size_t png_stride = size_t{font_atlas_w} * 3;  // bytes of an atlas row
constexpr size_t png_row = 1 + png_stride;               // a row in the image data: filter byte, pixels
constexpr uint8_t png_filter_none = 0;                   // the filter byte of an unfiltered row
constexpr size_t deflate_min_match = 3;                  // shortest match deflate can code
constexpr size_t deflate_max_match = 258;                // longest match deflate can code
constexpr size_t png_ihdr_size = 13;
constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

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

namespace {

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Adds the bytes to a running CRC-32 of PNG chunks (0 before the first byte), as zlib's crc32
// computes it; eight bytes a step, the lookups of one step independent of each other.
uint32_t crc32_add(uint32_t crc, const uint8_t *data, size_t size)
{
    const auto &t = crc_tables;
    uint32_t c = crc ^ 0xFFFFFFFFu;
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
uint32_t adler32_add(uint32_t adler, const uint8_t *data, size_t size)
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

void put_be32(uint8_t *out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out[i] = (uint8_t)(value >> (24 - 8 * i));
}

inline void put_bits(bit_writer *w, bit_code code)
{
    w->bits |= uint64_t{code.bits} << w->count;
    w->count += code.count;
    if (w->count >= 32) {
        if constexpr (std::endian::native == std::endian::little) {
            const uint32_t word = (uint32_t)w->bits;
            memcpy(w->out, &word, 4);
            w->out += 4;
        } else {
            for (int i = 0; i < 4; i++)
                *w->out++ = (uint8_t)(w->bits >> 8 * i);
        }
        w->bits >>= 32;
        w->count -= 32;
    }
}

// Stores the bits left, the last byte padded with zeros.
void flush_bits(bit_writer *w)
{
    for (uint32_t i = 0; i < w->count; i += 8)
        *w->out++ = (uint8_t)(w->bits >> i);
    w->bits = 0;
    w->count = 0;
}

// A match: its length, then its distance.
void put_match(bit_writer *w, size_t length, bit_code distance)
{
    bit_code code = length_codes[length];
    put_bits(w, {code.bits | distance.bits << code.count, code.count + distance.count});
}

// How many bytes from the start a and b have in common, at most max; eight compared at a time,
// the first differing byte found from the lowest differing bit of the words in memory order.
inline size_t common_length(const uint8_t *a, const uint8_t *b, size_t max)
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

// Bytes x0 to x1 of one row of the image data (preceded by the row's filter byte when x0 is 0):
// each stretch of pixel bytes as the longer repeat of the pixel to the left or of the row above,
// or as literals where neither is 3 long. Matches end at x1, so that what codes the stretch
// depends only on its bytes, the three before it and the same stretch of the row above.
void deflate_stretch(bit_writer *w, const uint8_t *row, size_t x0, size_t x1, bool has_row_above)
{
    if (x0 == 0)
        put_bits(w, literal_codes[png_filter_none]);
    size_t x = x0;
    while (x < x1) {
        size_t max = std::min(deflate_max_match, x1 - x);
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

}  // namespace

// --- pieces: the image data in stretches of eight cells' width, kept for the next file ---
// Drawing rewrites the file whenever it adds glyphs, and a glyph changes one cell. So each row
// is coded in 16 pieces of 768 bytes, each piece's bits kept, and the file is the pieces' bits
// one after another in a single deflate block. A piece is coded again only when the bytes its
// code depends on changed: its own, those of the piece to its left (its first matches reach
// three bytes back) and those of the piece above.

constexpr uint32_t png_pieces = 16;                           // pieces of a row
constexpr size_t png_piece = png_stride / png_pieces;         // pixel bytes of a piece, 768
static_assert(png_piece * png_pieces == png_stride && png_piece >= 3, "pieces tile a row");
// Largest piece: a 9-bit literal for every byte and the filter byte, whole 32-bit words.
constexpr size_t piece_bound = ((png_piece + 1) * 9 / 8 + 8) / 4 * 4 + 4;
constexpr uint8_t zlib_header[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest; 0x7801 % 31 == 0

// Bits on their way to the file through a buffer of whole bytes, counted into a CRC-32.
struct bit_stage {
    static constexpr size_t size = 64 << 10;  // bytes held before they are written
    uint8_t bytes[size + piece_bound];        // room for one more piece past `size`
    bit_writer w;
    uint32_t crc;
    FILE *file;
};

struct font_png_pieces {
    uint8_t image[font_atlas_bytes];                           // the atlas its pieces were coded from
    bool coded;                                                // the pieces hold a coding of `image`
    uint8_t code[font_atlas_h][png_pieces][piece_bound];       // each piece's bits, the first lowest
    uint32_t bits[font_atlas_h][png_pieces];                   // how many
    uint32_t adler[font_atlas_h][png_pieces];                  // Adler-32 of the piece's data alone
    bit_stage stage;                                           // the file's image data on its way
};

namespace {

// Adler-32 of a stream made of one with Adler-32 `first` and then `size` bytes with `second`:
// the sums of bytes add up, and every byte of the second part adds the first part's sum of
// bytes (its first sum less the starting 1) once more to the second sum.
uint32_t adler32_join(uint32_t first, uint32_t second, size_t size)
{
    constexpr uint64_t modulus = 65521;
    uint64_t a1 = first & 0xFFFF, b1 = first >> 16, a2 = second & 0xFFFF, b2 = second >> 16;
    uint64_t a = (a1 + a2 + modulus - 1) % modulus;
    uint64_t b = (b1 + b2 + size % modulus * ((a1 + modulus - 1) % modulus)) % modulus;
    return (uint32_t)(b << 16 | a);
}

// Image data bytes of piece p of a row: the filter byte comes with the first.
size_t piece_data(uint32_t p) { return png_piece + (p == 0); }

// Codes piece p of row y of the image into `pieces`, with its bit count and Adler-32.
void deflate_piece(const uint8_t *image, uint32_t y, uint32_t p, font_png_pieces *pieces)
{
    const uint8_t *row = image + y * png_stride;
    const size_t x0 = p * png_piece;
    uint8_t *code = pieces->code[y][p];
    bit_writer w = {code, 0, 0};
    deflate_stretch(&w, row, x0, x0 + png_piece, y > 0);
    pieces->bits[y][p] = (uint32_t)(w.out - code) * 8 + w.count;
    flush_bits(&w);
    uint32_t adler = p == 0 ? adler32_add(1, &png_filter_none, 1) : 1;
    pieces->adler[y][p] = adler32_add(adler, row + x0, png_piece);
}

// Brings the pieces up to date with `image`, coding again only those whose code may change.
void update_pieces(const uint8_t *image, font_png_pieces *pieces)
{
    static_assert(png_pieces <= 32, "a row's changed pieces fit one word");
    uint32_t changed[font_atlas_h];  // bit p: piece p of the row has other bytes than before
    for (uint32_t y = 0; y < font_atlas_h; y++) {
        changed[y] = 0;
        for (uint32_t p = 0; p < png_pieces; p++) {
            size_t at = y * png_stride + p * png_piece;
            if (!pieces->coded || memcmp(image + at, pieces->image + at, png_piece) != 0)
                changed[y] |= 1u << p;
        }
    }
    for (uint32_t y = 0; y < font_atlas_h; y++) {
        uint32_t stale = changed[y] | changed[y] << 1 | (y > 0 ? changed[y - 1] : 0);
        for (uint32_t p = 0; p < png_pieces; p++) {
            if (stale >> p & 1)
                deflate_piece(image, y, p, pieces);
        }
        for (uint32_t p = 0; p < png_pieces; p++) {
            size_t at = y * png_stride + p * png_piece;
            if (changed[y] >> p & 1)
                memcpy(pieces->image + at, image + at, png_piece);
        }
    }
    pieces->coded = true;
}

}  // namespace

// --- the file ---

namespace {

// Writes the bytes and adds them to the running CRC-32 *crc.
void put_counted(FILE *file, const void *data, size_t size, uint32_t *crc)
{
    fwrite(data, 1, size, file);
    *crc = crc32_add(*crc, (const uint8_t *)data, size);
}

// A chunk's length and type, counted into a new CRC-32 *crc.
void put_chunk_head(FILE *file, const char *type, size_t size, uint32_t *crc)
{
    uint8_t head[8];
    put_be32(head, (uint32_t)size);
    memcpy(head + 4, type, 4);
    fwrite(head, 1, 4, file);
    *crc = 0;
    put_counted(file, head + 4, 4, crc);
}

void put_chunk_tail(FILE *file, uint32_t crc)
{
    uint8_t tail[4];
    put_be32(tail, crc);
    fwrite(tail, 1, 4, file);
}

void stage_write(bit_stage *stage)
{
    put_counted(stage->file, stage->bytes, (size_t)(stage->w.out - stage->bytes), &stage->crc);
    stage->w.out = stage->bytes;
}

// Appends `bits` bits kept a piece's way (the first lowest, whole words readable) to the
// writer w of the stage; writes the stage out when it is full.
void stage_bits(bit_stage *stage, bit_writer *w, const uint8_t *code, uint32_t bits)
{
    for (; bits >= 32; bits -= 32, code += 4)
        put_bits(w, {le32(code), 32});
    if (bits > 0)
        put_bits(w, {le32(code) & ((1u << bits) - 1), bits});
    if (w->out >= stage->bytes + bit_stage::size) {
        stage->w = *w;
        stage_write(stage);
        w->out = stage->bytes;
    }
}

// The PNG file of the atlas: signature, header, the image data in one chunk (the zlib header,
// one deflate block of every piece in order, the Adler-32), end.
void write_png(FILE *file, font_png_pieces *pieces)
{
    fwrite(png_signature, 1, sizeof png_signature, file);
    uint8_t ihdr[png_ihdr_size];
    put_be32(ihdr, font_atlas_w);
    put_be32(ihdr + 4, font_atlas_h);
    ihdr[8] = 8;   // bits per channel
    ihdr[9] = 2;   // colour type: RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // the five row filters
    ihdr[12] = 0;  // not interlaced
    uint32_t crc;
    put_chunk_head(file, "IHDR", sizeof ihdr, &crc);
    put_counted(file, ihdr, sizeof ihdr, &crc);
    put_chunk_tail(file, crc);

    constexpr bit_code last_block = {0b011, 3};  // the last block, fixed Huffman codes
    const bit_code end_of_block = fixed_code(256);
    uint64_t bits = last_block.count + end_of_block.count;
    uint32_t adler = 1;
    for (uint32_t y = 0; y < font_atlas_h; y++) {
        for (uint32_t p = 0; p < png_pieces; p++) {
            bits += pieces->bits[y][p];
            adler = adler32_join(adler, pieces->adler[y][p], piece_data(p));
        }
    }
    const size_t size = sizeof zlib_header + (size_t)((bits + 7) / 8) + 4;

    bit_stage &stage = pieces->stage;
    stage.w = {stage.bytes, 0, 0};
    stage.file = file;
    put_chunk_head(file, "IDAT", size, &stage.crc);
    put_counted(file, zlib_header, sizeof zlib_header, &stage.crc);
    bit_writer w = stage.w;  // a copy the compiler can keep in registers
    put_bits(&w, last_block);
    for (uint32_t y = 0; y < font_atlas_h; y++)
        for (uint32_t p = 0; p < png_pieces; p++)
            stage_bits(&stage, &w, pieces->code[y][p], pieces->bits[y][p]);
    put_bits(&w, end_of_block);
    flush_bits(&w);
    put_be32(w.out, adler);
    w.out += 4;
    stage.w = w;
    stage_write(&stage);
    put_chunk_tail(file, stage.crc);

    put_chunk_head(file, "IEND", 0, &crc);
    put_chunk_tail(file, crc);
}

}  // namespace

// --- public interface ---

// Writes the atlas as an 8-bit RGB PNG, top row first. A file that cannot be written is not
// reported. A loaded atlas keeps its coded pieces (in its private record) for the next file;
// a record without one codes every piece afresh.
void font_dump(const font_atlas *atlas, const char *path)
{
    // Writing over the old file and cutting it at the end costs a small part of what freeing
    // its blocks on truncation and taking new ones does.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        return;
    }
    font_priv *priv = font_priv_of(atlas);
    font_png_pieces *pieces = priv ? priv->png : nullptr;
    if (!pieces) {
        pieces = (font_png_pieces *)emalloc(sizeof *pieces);
        pieces->coded = false;
    }
    update_pieces(atlas->atlas, pieces);
    write_png(file, pieces);
    if (priv)
        priv->png = pieces;
    else
        efree(pieces);
    const off_t end = ftello(file);
    if (fflush(file) == 0 && end >= 0) {
        [[maybe_unused]] const int cut = ftruncate(fd, end);  // a failure is not reported
    }
    fclose(file);
}

void font_png_release(font_priv *priv)
{
    efree(priv->png);
    priv->png = nullptr;
}
