// font_check: the font-file check that runs before stb_truetype reads a file.
#include <cstdint>
#include <cstring>  // memcmp for table tags

#include <stb/stb_truetype.h>  // the platform and encoding ids stb_truetype picks a cmap by

#include "font_internal.hpp"

// --- font-file check ---
// stb_truetype trusts every offset it reads, so the file is checked before it sees it: the
// table directory, the fields stbtt_InitFont reads, and for TrueType outlines the glyph
// location table that every glyph lookup goes through.

static uint32_t be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }
static uint32_t be32(const uint8_t *p) { return be16(p) << 16 | be16(p + 2); }

struct table {
    const uint8_t *data;  // first byte of the table, null when the font has none
    uint32_t length;      // bytes, known to lie within the file
};

// The first table with this tag, as stb_truetype picks it (an offset of 0 counts as absent).
static table find_table(const uint8_t *file, const char *tag)
{
    uint32_t count = be16(file + 4);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *rec = file + 12 + 16 * i;
        if (memcmp(rec, tag, 4) == 0) {
            uint32_t offset = be32(rec + 8);
            return offset ? table{file + offset, be32(rec + 12)} : table{nullptr, 0};
        }
    }
    return {nullptr, 0};
}

// The offset table and every table record lie inside the file.
static bool directory_fits(const uint8_t *file, uint64_t size)
{
    if (size < 12)
        return false;
    uint32_t count = be16(file + 4);
    if (count == 0 || 12 + 16 * uint64_t{count} > size)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *rec = file + 12 + 16 * i;
        if (uint64_t{be32(rec + 8)} + be32(rec + 12) > size)
            return false;
    }
    return true;
}

// The cmap header and encoding records, and the subtable stb_truetype picks from them (the
// last Unicode one) starts inside the table.
static bool cmap_fits(table cmap)
{
    if (cmap.length < 4)
        return false;
    uint32_t count = be16(cmap.data + 2);
    if (4 + 8 * uint64_t{count} > cmap.length)
        return false;
    uint64_t subtable = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *rec = cmap.data + 4 + 8 * i;
        uint32_t platform = be16(rec), encoding = be16(rec + 2);
        if (platform == STBTT_PLATFORM_ID_UNICODE ||
            (platform == STBTT_PLATFORM_ID_MICROSOFT &&
             (encoding == STBTT_MS_EID_UNICODE_BMP || encoding == STBTT_MS_EID_UNICODE_FULL)))
            subtable = be32(rec + 4);
    }
    return subtable != 0 && subtable + 2 <= cmap.length;
}

// Ascent above descent, so that the scale for a pixel height is finite and positive.
static bool hhea_fits(table hhea)
{
    if (hhea.length < 36)
        return false;
    int32_t ascent = (int16_t)be16(hhea.data + 4), descent = (int16_t)be16(hhea.data + 6);
    return ascent - descent > 0;
}

// Every glyph's range in the location table lies inside glyf, the ranges do not run backwards,
// and a glyph that has data holds at least its header (contour count and box).
static bool glyph_locations_fit(table loca, table glyf, uint32_t loc_format, uint32_t num_glyphs)
{
    constexpr uint32_t glyph_header = 10;
    if (loc_format > 1)
        return false;
    uint32_t entry = loc_format == 0 ? 2 : 4;
    if ((uint64_t{num_glyphs} + 1) * entry > loca.length)
        return false;
    uint64_t prev = 0;
    for (uint32_t i = 0; i <= num_glyphs; i++) {
        const uint8_t *p = loca.data + i * entry;
        uint64_t at = loc_format == 0 ? uint64_t{be16(p)} * 2 : be32(p);
        if (at > glyf.length || (i > 0 && (at < prev || (at != prev && at - prev < glyph_header))))
            return false;
        prev = at;
    }
    return true;
}

// End of the CFF INDEX that starts at `pos` (its count, offset size, offsets and data), or 0
// when it does not fit the table. stb_truetype skips an INDEX by its last offset alone.
static uint64_t cff_index_end(table cff, uint64_t pos, uint32_t *count_out)
{
    if (pos + 2 > cff.length)
        return 0;
    uint32_t count = be16(cff.data + pos);
    *count_out = count;
    if (count == 0)
        return pos + 2;
    if (pos + 3 > cff.length)
        return 0;
    uint32_t off_size = cff.data[pos + 2];
    uint64_t last = pos + 3 + uint64_t{count} * off_size;
    if (off_size < 1 || off_size > 4 || last + off_size > cff.length)
        return 0;
    uint64_t data_size = 0;
    for (uint32_t b = 0; b < off_size; b++)
        data_size = data_size << 8 | cff.data[last + b];
    uint64_t end = last + off_size + data_size - 1;  // offsets count from 1
    return data_size >= 1 && end <= cff.length ? end : 0;
}

// The CFF header and the four INDEXes that follow it (names, top DICTs, strings, global
// subroutines), with at least one top DICT.
static bool cff_fits(table cff)
{
    if (cff.length < 4)
        return false;
    uint64_t pos = cff.data[2];
    uint32_t counts[4];
    for (uint32_t &count : counts) {
        pos = cff_index_end(cff, pos, &count);
        if (pos == 0)
            return false;
    }
    return counts[1] >= 1;
}

int32_t font_check_file(const uint8_t *data, int32_t size)
{
    if (!data || size <= 0 || !directory_fits(data, (uint64_t)size))
        return -1;
    table cmap = find_table(data, "cmap"), head = find_table(data, "head");
    table hhea = find_table(data, "hhea"), hmtx = find_table(data, "hmtx");
    table maxp = find_table(data, "maxp"), glyf = find_table(data, "glyf");
    if (!cmap.data || !head.data || !hhea.data || !hmtx.data)
        return -1;
    if (!cmap_fits(cmap) || head.length < 54 || !hhea_fits(hhea) || (maxp.data && maxp.length < 6))
        return -1;
    if (!glyf.data) {
        table cff = find_table(data, "CFF ");
        return cff.data && cff_fits(cff) ? 0 : -1;
    }
    table loca = find_table(data, "loca");
    uint32_t num_glyphs = maxp.data ? be16(maxp.data + 4) : 0xffff;  // stb_truetype's default
    if (!loca.data || !glyph_locations_fit(loca, glyf, be16(head.data + 50), num_glyphs))
        return -1;
    return 0;
}

