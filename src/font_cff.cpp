// font_cff: the checks of a font's CFF outlines before stb_truetype reads them: the table's
// structures at load, each glyph's charstring before its outline is read.
#include "font_cff.hpp"

#include <cmath>    // fabs: operand magnitudes
#include <cstdint>

#include <stb/stb_truetype.h>  // the font record whose CFF buffers the checks walk

#include "font_check.hpp"  // the limits a charstring's run stays within

namespace {

uint32_t be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }

}  // namespace

// --- CFF: a reader with stb_truetype's own rules ---
// stb_truetype reads CFF through bounded buffers (a byte past the end reads as 0), but it
// makes its outer buffer 512 MiB long whatever the table's length, and asserts on offset sizes,
// seeks and operand encodings it cannot handle. The checks below walk the same structures with
// the same arithmetic, against the table's real length.

namespace {

struct cff_buf {
    const uint8_t *data;
    int32_t size;
    int32_t cursor;
};

}  // namespace

namespace {

cff_buf cff_of(const stbtt__buf &b) { return {b.data, b.size, 0}; }

uint32_t get8(cff_buf *b) { return b->cursor < b->size ? b->data[b->cursor++] : 0; }
uint32_t peek8(const cff_buf *b) { return b->cursor < b->size ? b->data[b->cursor] : 0; }

uint32_t get_n(cff_buf *b, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | get8(b);
    return v;
}

// The part [o, o + s) of b, or an empty buffer when it does not lie inside b.
cff_buf range(const cff_buf *b, int64_t o, int64_t s)
{
    if (o < 0 || s < 0 || o > b->size || s > b->size - o)
        return {nullptr, 0, 0};
    return {b->data + o, (int32_t)s, 0};
}

// Offset i of the INDEX whose offset array starts at `offsets`.
uint64_t index_offset(const uint8_t *offsets, uint32_t off_size, uint32_t i)
{
    uint64_t v = 0;
    for (uint32_t b = 0; b < off_size; b++)
        v = v << 8 | offsets[uint64_t{i} * off_size + b];
    return v;
}

// The offsets run from 1 without going back, so every item lies inside the INDEX's data:
// stb_truetype takes an item's length as the difference of two offsets in an int, which
// offsets from outside the table would overflow.
bool index_offsets_increase(const uint8_t *offsets, uint32_t off_size, uint32_t count)
{
    uint64_t prev = 1;
    for (uint32_t i = 0; i <= count; i++) {
        uint64_t at = index_offset(offsets, off_size, i);
        if (at < prev)
            return false;
        prev = at;
    }
    return true;
}

// The INDEX that starts at `pos` of `cff` as stb_truetype delimits it (its count, offset
// size, offsets and data), or false when any of it lies outside the table or its offsets
// go back.
bool cff_index_at(const cff_buf *cff, uint64_t pos, cff_buf *index)
{
    if (pos + 2 > (uint64_t)cff->size)
        return false;
    uint32_t count = be16(cff->data + pos);
    if (count == 0) {
        *index = range(cff, (int64_t)pos, 2);
        return true;
    }
    if (pos + 3 > (uint64_t)cff->size)
        return false;
    uint32_t off_size = cff->data[pos + 2];
    uint64_t last = pos + 3 + uint64_t{count} * off_size;
    if (off_size < 1 || off_size > 4 || last + off_size > (uint64_t)cff->size)
        return false;
    uint64_t data_size = index_offset(cff->data + last, off_size, 0);
    uint64_t end = last + off_size + data_size - 1;  // offsets count from 1
    if (data_size < 1 || end > (uint64_t)cff->size ||
        !index_offsets_increase(cff->data + pos + 3, off_size, count))
        return false;
    *index = range(cff, (int64_t)pos, (int64_t)(end - pos));
    return true;
}

uint32_t index_count(const cff_buf &index) { return index.size >= 2 ? be16(index.data) : 0; }

// Item i of an INDEX (below its count), delimited as stb_truetype's stbtt__cff_index_get does.
cff_buf index_item(const cff_buf &index, uint32_t i)
{
    cff_buf b = index;
    uint32_t count = get_n(&b, 2);
    int off_size = (int)get8(&b);
    b.cursor += (int32_t)i * off_size;
    int64_t start = get_n(&b, off_size), end = get_n(&b, off_size);
    return range(&b, 2 + (int64_t{count} + 1) * off_size + start, end - start);
}

}  // namespace

// --- CFF DICTs ---

constexpr uint32_t dict_charstrings = 17;       // Top DICT: offset of the CharStrings INDEX
constexpr uint32_t dict_private = 18;           // Top DICT, Font DICT: size and offset of Private
constexpr uint32_t dict_subrs = 19;             // Private DICT: offset of Subrs from Private
constexpr uint32_t dict_fd_array = 0x100 | 36;  // Top DICT: offset of the Font DICT INDEX
constexpr uint32_t dict_fd_select = 0x100 | 37; // Top DICT: offset of FDSelect
constexpr uint32_t dict_cs_type = 0x100 | 6;    // Top DICT: charstring type

namespace {

// An integer operand as stb_truetype's stbtt__cff_int decodes it (28 and 29 unsigned).
uint32_t dict_int(cff_buf *b)
{
    uint32_t b0 = get8(b);
    if (b0 >= 32 && b0 <= 246)
        return b0 - 139;
    if (b0 >= 247 && b0 <= 250)
        return (b0 - 247) * 256 + get8(b) + 108;
    if (b0 >= 251 && b0 <= 254)
        return (uint32_t)(-(int32_t)(b0 - 251) * 256 - (int32_t)get8(b) - 108);
    return b0 == 28 ? get_n(b, 2) : get_n(b, 4);
}

// Steps over one operand; false for the encodings stb_truetype asserts on (31, 255).
bool skip_operand(cff_buf *b, bool integer_only)
{
    uint32_t b0 = peek8(b);
    if (b0 == 30 && !integer_only) {
        b->cursor++;
        while (b->cursor < b->size) {
            uint32_t v = get8(b);
            if ((v & 0xF) == 0xF || (v >> 4) == 0xF)
                break;
        }
        return true;
    }
    if (b0 == 30 || b0 == 31 || b0 == 255)
        return false;
    dict_int(b);
    return true;
}

// Every operand of the DICT is an encoding stb_truetype parses, and the operands of the
// operators it reads as integers are integers.
bool dict_fits(cff_buf dict)
{
    while (dict.cursor < dict.size) {
        int32_t start = dict.cursor;
        while (peek8(&dict) >= 28) {
            if (!skip_operand(&dict, false))
                return false;
        }
        int32_t end = dict.cursor;
        uint32_t op = get8(&dict);
        if (op == 12)
            op = get8(&dict) | 0x100;
        if (op == dict_charstrings || op == dict_private || op == dict_subrs || op == dict_fd_array ||
            op == dict_fd_select || op == dict_cs_type) {
            cff_buf operands = range(&dict, start, end - start);
            while (operands.cursor < operands.size) {
                if (!skip_operand(&operands, true))
                    return false;
            }
        }
    }
    return true;
}

// The first `count` integer operands of the first `key` operator, as stbtt__dict_get_ints.
void dict_ints(cff_buf dict, uint32_t key, int count, uint32_t *out)
{
    while (dict.cursor < dict.size) {
        int32_t start = dict.cursor;
        while (peek8(&dict) >= 28)
            skip_operand(&dict, false);
        int32_t end = dict.cursor;
        uint32_t op = get8(&dict);
        if (op == 12)
            op = get8(&dict) | 0x100;
        if (op == key) {
            cff_buf operands = range(&dict, start, end - start);
            for (int i = 0; i < count && operands.cursor < operands.size; i++)
                out[i] = dict_int(&operands);
            return;
        }
    }
}

// The local subroutines a top or font DICT names (empty when it names none), as
// stbtt__get_subrs finds them; false when its Private DICT or Subrs INDEX leaves the table.
bool dict_subrs_of(const cff_buf *cff, cff_buf font_dict, cff_buf *subrs)
{
    *subrs = {nullptr, 0, 0};
    uint32_t private_loc[2] = {0, 0};  // size, offset
    dict_ints(font_dict, dict_private, 2, private_loc);
    if (!private_loc[0] || !private_loc[1])
        return true;
    cff_buf private_dict = range(cff, private_loc[1], private_loc[0]);
    if (!private_dict.data || !dict_fits(private_dict))
        return false;
    uint32_t subrs_offset = 0;
    dict_ints(private_dict, dict_subrs, 1, &subrs_offset);
    return !subrs_offset || cff_index_at(cff, uint64_t{private_loc[1]} + subrs_offset, subrs);
}

// FDSelect maps every charstring to a font DICT that exists: format 0 (a byte per glyph) or
// format 3 (ranges from glyph 0 up past the last glyph).
bool fd_select_fits(const cff_buf *cff, uint32_t at, uint32_t glyphs, uint32_t font_dicts)
{
    cff_buf b = range(cff, at, (int64_t)cff->size - at);
    if (!b.data || b.size < 1)
        return false;
    uint32_t format = get8(&b);
    if (format == 0) {
        if (b.size < 1 + (int64_t)glyphs)
            return false;
        for (uint32_t g = 0; g < glyphs; g++) {
            if (get8(&b) >= font_dicts)
                return false;
        }
        return true;
    }
    if (format != 3 || b.size < 5)
        return false;
    uint32_t ranges = get_n(&b, 2), start = get_n(&b, 2);
    if (ranges == 0 || start != 0 || b.size < 5 + 3 * (int64_t)ranges)
        return false;
    for (uint32_t i = 0; i < ranges; i++) {
        uint32_t fd = get8(&b), end = get_n(&b, 2);
        if (fd >= font_dicts || end <= start)
            return false;
        start = end;
    }
    return start >= glyphs;
}

}  // namespace

// The CFF header, the four INDEXes after it, the Top DICT and everything stbtt_InitFont and
// the charstrings reach from it: CharStrings, Private and Subrs, FDArray with each font DICT's
// Private and Subrs, and FDSelect.
bool font_cff_fits(const uint8_t *table, uint32_t length)
{
    if (length < 4 || length >= (1u << 29))
        return false;
    cff_buf cff = {table, (int32_t)length, 0};
    uint64_t pos = cff.data[2];
    cff_buf indexes[4];  // names, top DICTs, strings, global subroutines
    for (cff_buf &index : indexes) {
        if (!cff_index_at(&cff, pos, &index))
            return false;
        pos = (uint64_t)(index.data - cff.data) + index.size;
    }
    if (index_count(indexes[1]) < 1)
        return false;
    cff_buf top = index_item(indexes[1], 0);
    uint32_t charstrings_at = 0, fd_array_at = 0, fd_select_at = 0;
    cff_buf charstrings, subrs;
    if (!dict_fits(top))
        return false;
    dict_ints(top, dict_charstrings, 1, &charstrings_at);
    dict_ints(top, dict_fd_array, 1, &fd_array_at);
    dict_ints(top, dict_fd_select, 1, &fd_select_at);
    if (!charstrings_at || !cff_index_at(&cff, charstrings_at, &charstrings) || !dict_subrs_of(&cff, top, &subrs))
        return false;
    if (!fd_array_at)
        return true;
    cff_buf font_dicts;
    if (!fd_select_at || !cff_index_at(&cff, fd_array_at, &font_dicts))
        return false;
    uint32_t count = index_count(font_dicts);
    for (uint32_t i = 0; i < count; i++) {
        cff_buf font_dict = index_item(font_dicts, i);
        if (!dict_fits(font_dict) || !dict_subrs_of(&cff, font_dict, &subrs))
            return false;
    }
    return fd_select_fits(&cff, fd_select_at, index_count(charstrings), count);
}

// --- CFF charstrings ---

namespace {

// What running a charstring costs, counted while it is walked.
struct charstring_run {
    uint32_t tokens;    // operators and operands executed, subroutines included
    uint32_t vertices;  // an upper bound on the vertices the outline gets
    double magnitude;   // sum of the operands' magnitudes: bounds every coordinate
};

}  // namespace

namespace {

// The local subroutines of a glyph of a CID-keyed font, as stbtt__cid_get_glyph_subrs finds
// them (FDSelect and the font DICTs were checked at load).
cff_buf cid_subrs(const stbtt_fontinfo *info, int glyph)
{
    cff_buf fd_select = cff_of(info->fdselect);
    uint32_t format = get8(&fd_select), fd = 0;
    if (format == 0) {
        fd_select.cursor += glyph;
        fd = get8(&fd_select);
    } else {
        uint32_t ranges = get_n(&fd_select, 2), start = get_n(&fd_select, 2);
        for (uint32_t i = 0; i < ranges; i++) {
            uint32_t v = get8(&fd_select), end = get_n(&fd_select, 2);
            if ((uint32_t)glyph >= start && (uint32_t)glyph < end) {
                fd = v;
                break;
            }
            start = end;
        }
    }
    cff_buf cff = cff_of(info->cff), subrs;
    dict_subrs_of(&cff, index_item(cff_of(info->fontdicts), fd), &subrs);
    return subrs;
}

// Subroutine n of an INDEX with the bias its count calls for, as stbtt__get_subr picks it.
cff_buf subroutine(const cff_buf &index, int n)
{
    int count = (int)index_count(index);
    n += count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
    if (n < 0 || n >= count)
        return {nullptr, 0, 0};
    return index_item(index, (uint32_t)n);
}

// Walks the glyph's charstring with stb_truetype's interpreter rules (stack, hint masks,
// subroutine calls and returns) and counts what running it costs. False where stb_truetype
// would seek past the end of a charstring (it asserts there) or a limit is passed; a
// charstring stb_truetype rejects on its own (a stack error, no endchar) passes, as it reads
// nothing more.
bool charstring_fits(const stbtt_fontinfo *info, int glyph, charstring_run *run)
{
    constexpr uint32_t max_vertices = font_max_points;
    bool in_header = true, has_subrs = false;
    int maskbits = 0, depth = 0, sp = 0;
    float s[48];
    cff_buf calls[10], subrs = cff_of(info->subrs);
    cff_buf b = index_item(cff_of(info->charstrings), (uint32_t)glyph);
    while (b.cursor < b.size) {
        if (++run->tokens > font_max_charstring_tokens || run->vertices > max_vertices ||
            run->magnitude > font_max_charstring_magnitude)
            return false;
        bool clear_stack = true;
        uint32_t b0 = get8(&b);
        switch (b0) {
        case 0x13:  // hintmask
        case 0x14:  // cntrmask
            if (in_header)
                maskbits += sp / 2;
            in_header = false;
            if ((maskbits + 7) / 8 > b.size - b.cursor)
                return false;
            b.cursor += (maskbits + 7) / 8;
            break;
        case 0x01:  // hstem
        case 0x03:  // vstem
        case 0x12:  // hstemhm
        case 0x17:  // vstemhm
            maskbits += sp / 2;
            break;
        case 0x15: case 0x04: case 0x16:  // moves
            in_header = false;
            run->vertices += 2;
            break;
        case 0x05: case 0x06: case 0x07: case 0x08: case 0x18: case 0x19:
        case 0x1A: case 0x1B: case 0x1E: case 0x1F:  // lines and curves
            run->vertices += (uint32_t)sp + 1;
            break;
        case 0x0A:  // callsubr
            if (!has_subrs) {
                if (info->fdselect.size)
                    subrs = cid_subrs(info, glyph);
                has_subrs = true;
            }
            [[fallthrough]];
        case 0x1D: {  // callgsubr
            if (sp < 1 || depth >= 10)
                return true;
            int v = (int)s[--sp];
            calls[depth++] = b;
            b = subroutine(b0 == 0x0A ? subrs : cff_of(info->gsubrs), v);
            if (b.size == 0)
                return true;
            b.cursor = 0;
            clear_stack = false;
            break;
        }
        case 0x0B:  // return
            if (depth <= 0)
                return true;
            b = calls[--depth];
            clear_stack = false;
            break;
        case 0x0E:  // endchar
            run->vertices += 1;
            return run->vertices <= max_vertices;
        case 0x0C: {  // the flex operators draw two curves; others stop stb_truetype
            uint32_t b1 = get8(&b);
            if (b1 < 0x22 || b1 > 0x25)
                return true;
            run->vertices += 2;
            break;
        }
        default: {
            if (b0 != 255 && b0 != 28 && b0 < 32)
                return true;  // a reserved operator stops stb_truetype
            float f;
            if (b0 == 255) {
                f = (float)(int32_t)get_n(&b, 4) / 0x10000;
            } else {
                b.cursor--;
                f = (float)(int16_t)dict_int(&b);
            }
            if (sp >= 48)
                return true;
            s[sp++] = f;
            run->magnitude += fabs((double)f);
            clear_stack = false;
            break;
        }
        }
        if (clear_stack)
            sp = 0;
    }
    return true;
}

}  // namespace


// --- public functions ---

bool font_cff_glyph_fits(const stbtt_fontinfo *info, int glyph, uint32_t *vertices)
{
    charstring_run run = {0, 0, 0.0};
    if ((uint32_t)glyph >= index_count(cff_of(info->charstrings)) || !charstring_fits(info, glyph, &run))
        return false;
    *vertices = run.vertices;
    return true;
}
