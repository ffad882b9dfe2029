// font_check: the checks that run before stb_truetype reads a font (those of CFF outlines are in
// font_cff.cpp). stb_truetype trusts every
// offset and count it reads, asserts on what it cannot parse and bounds no glyph's cost, so the
// file is checked once at load (table directory, the tables stbtt_InitFont and the glyph
// lookups read, the CFF structures) and each glyph once before its outline is read.
#include <algorithm>  // std::max of a field side and its border
#include <cmath>    // fabs, fmin, fmax, sqrt: coordinate ranges
#include <cstdint>
#include <cstring>  // memcmp for table tags

#include <stb/stb_truetype.h>  // the font record the checks mirror and the ids it picks a cmap by

#include "font_check.hpp"
#include "font_cff.hpp"   // the CFF outlines' checks
#include "font_internal.hpp"  // the atlas scale and border a glyph's field is checked at
#include "msdf/msdf.hpp"      // the generator's field geometry

// --- byte access ---

namespace {

uint32_t be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t be32(const uint8_t *p) { return be16(p) << 16 | be16(p + 2); }
int32_t s16(const uint8_t *p) { return (int16_t)be16(p); }

}  // namespace

struct table {
    const uint8_t *data;  // first byte of the table, null when the font has none
    uint32_t length;      // bytes, known to lie within the file
};

namespace {

// The first table with this tag, as stb_truetype picks it (an offset of 0 counts as absent).
table find_table(const uint8_t *file, const char *tag)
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

}  // namespace

// --- table directory and metrics ---

namespace {

// The offset table and every table record lie inside the file.
bool directory_fits(const uint8_t *file, uint64_t size)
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

// Ascent above descent, so that the scale for a pixel height is finite and positive, and an em
// at that scale no larger than the largest field a glyph may have. Both tables hold their
// fields (head 54 bytes, hhea 36).
bool vertical_metrics_fit(table head, table hhea)
{
    uint32_t units_per_em = be16(head.data + 18);
    int32_t ascent = s16(hhea.data + 4), descent = s16(hhea.data + 6);
    if (units_per_em < font_min_units_per_em || units_per_em > font_max_units_per_em || ascent <= descent)
        return false;
    float scale = font_pixel_height / (float)(ascent - descent);  // as stbtt_ScaleForPixelHeight
    return (float)units_per_em * scale <= (float)font_max_field;
}

// hmtx holds numberOfHMetrics long entries (at least one) and a bearing for every glyph after
// them, as stbtt_GetGlyphHMetrics reads it.
bool horizontal_metrics_fit(table hhea, table hmtx, uint32_t num_glyphs)
{
    uint32_t long_metrics = be16(hhea.data + 34);
    uint64_t bearings = num_glyphs > long_metrics ? num_glyphs - long_metrics : 0;
    return long_metrics >= 1 && 4 * uint64_t{long_metrics} + 2 * bearings <= hmtx.length;
}

}  // namespace

// --- cmap ---

namespace {

// Format 4's binary search starts at rangeShift and halves searchRange entrySelector times: the
// furthest entry it can reach, plus every segment's glyph id array, lie inside the subtable.
bool segment_map_fits(const uint8_t *sub, uint64_t length)
{
    if (length < 14)
        return false;
    uint32_t seg_x2 = be16(sub + 6);
    uint32_t segments = seg_x2 / 2;
    if (seg_x2 % 2 != 0 || segments == 0 || 16 + 8 * uint64_t{segments} > length)
        return false;
    uint64_t reach = (be16(sub + 12) >> 1) * 2;
    uint32_t search_range = be16(sub + 8) >> 1, steps = be16(sub + 10);
    for (uint32_t k = 1; k <= steps && k <= 16; k++)
        reach += (search_range >> k) * 2;
    if (reach > 2 * uint64_t{segments} - 2)
        return false;
    for (uint32_t i = 0; i < segments; i++) {
        uint32_t end = be16(sub + 14 + 2 * i), start = be16(sub + 16 + seg_x2 + 2 * i);
        uint64_t range_at = 16 + 3 * uint64_t{seg_x2} + 2 * i;
        uint32_t range_offset = be16(sub + range_at);
        if (range_offset != 0 && start <= end && range_at + range_offset + 2 * (end - start) + 2 > length)
            return false;
    }
    return true;
}

// Format 12 and 13 groups as the format requires them: each a range of codepoints (start not
// above end, end not above U+10FFFF), in increasing order without overlap. Their glyph ids
// stay below 2^31 as well: stb_truetype reads all three fields into an int, shifting the top
// byte into its sign bit, and a font's glyph ids are 16 bits anyway.
bool groups_in_order(const uint8_t *sub, uint32_t groups)
{
    uint64_t next = 0;  // the lowest codepoint the next group may start at
    for (uint32_t i = 0; i < groups; i++) {
        const uint8_t *group = sub + 16 + 12 * uint64_t{i};
        uint32_t start = be32(group), end = be32(group + 4), glyph = be32(group + 8);
        if (start < next || end < start || end > font_last_codepoint || glyph > INT32_MAX)
            return false;
        next = uint64_t{end} + 1;
    }
    return true;
}

// A subtable in a format stb_truetype reads, whose declared length lies inside the room left
// in cmap and holds every entry its counts declare.
bool cmap_subtable_fits(const uint8_t *sub, uint64_t room)
{
    if (room < 4)
        return false;
    uint32_t format = be16(sub);
    if (format == 12 || format == 13) {
        if (room < 16)
            return false;
        uint64_t length = be32(sub + 4);
        uint32_t groups = be32(sub + 12);
        return length <= room && 16 + 12 * uint64_t{groups} <= length && groups_in_order(sub, groups);
    }
    uint64_t length = be16(sub + 2);
    if (length > room)
        return false;
    switch (format) {
    case 0: return true;  // glyph ids are read below the declared length only
    case 4: return segment_map_fits(sub, length);
    case 6: return length >= 10 && 10 + 2 * uint64_t{be16(sub + 8)} <= length;
    default: return false;
    }
}

// Every encoding record and the header of its subtable lie inside cmap, and the subtable
// stb_truetype picks (the last Unicode one) is one it reads, whole.
bool cmap_fits(table cmap)
{
    if (cmap.length < 4)
        return false;
    uint32_t count = be16(cmap.data + 2);
    if (4 + 8 * uint64_t{count} > cmap.length)
        return false;
    uint64_t picked = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *rec = cmap.data + 4 + 8 * i;
        uint32_t platform = be16(rec), encoding = be16(rec + 2);
        uint64_t offset = be32(rec + 4);
        if (offset + 4 > cmap.length)
            return false;
        if (platform == STBTT_PLATFORM_ID_UNICODE ||
            (platform == STBTT_PLATFORM_ID_MICROSOFT &&
             (encoding == STBTT_MS_EID_UNICODE_BMP || encoding == STBTT_MS_EID_UNICODE_FULL)))
            picked = offset;
    }
    return picked != 0 && cmap_subtable_fits(cmap.data + picked, cmap.length - picked);
}

}  // namespace

// --- glyph locations ---

namespace {

// Every glyph's range in the location table lies inside glyf, the ranges do not run backwards,
// and a glyph that has data holds at least its header (contour count and box).
bool glyph_locations_fit(table loca, table glyf, uint32_t loc_format, uint32_t num_glyphs)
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

}  // namespace

// --- TrueType glyph records ---

namespace {

// Coordinates the vertex list of a glyph can hold, 0 included: stb_truetype sets a move's and
// a line's control point to (0, 0), and a composite transforms those too.
struct coord_box {
    double x0, y0, x1, y1;
};

// One glyph's check: the totals its components share, and the glyphs above the one in hand.
struct glyph_walk {
    const stbtt_fontinfo *info;
    uint32_t points;                           // points of every simple glyph met so far
    uint32_t components;                       // composite components met so far
    int ancestors[font_max_composite_depth];   // composite glyphs above the current one
    uint32_t depth;                            // entries of ancestors in use
};

// stb_truetype's reading of a simple glyph's flags: a flag byte, and a repeat count after it
// when bit 3 is set.
struct flag_reader {
    const uint8_t *p;
    uint32_t flags;
    uint32_t repeat;
};

}  // namespace

namespace {

uint32_t next_flag(flag_reader *r)
{
    if (r->repeat == 0) {
        r->flags = *r->p++;
        if (r->flags & 8)
            r->repeat = *r->p++;
    } else {
        r->repeat--;
    }
    return r->flags;
}

void include(coord_box *box, double x, double y)
{
    box->x0 = fmin(box->x0, x);
    box->x1 = fmax(box->x1, x);
    box->y0 = fmin(box->y0, y);
    box->y1 = fmax(box->y1, y);
}

// The glyph's record in glyf as stb_truetype locates it: [*start, *end) of the file, empty
// when the glyph has no outline. The locations were checked at load.
void glyph_record(const stbtt_fontinfo *info, int glyph, uint32_t *start, uint32_t *end)
{
    const uint8_t *loca = info->data + info->loca;
    if (info->indexToLocFormat == 0) {
        *start = info->glyf + be16(loca + 2 * glyph) * 2;
        *end = info->glyf + be16(loca + 2 * glyph + 2) * 2;
    } else {
        *start = info->glyf + be32(loca + 4 * glyph);
        *end = info->glyf + be32(loca + 4 * glyph + 4);
    }
}

// One axis of a simple glyph's coordinates, decoded as stb_truetype decodes it; its bytes
// were counted against the record before.
const uint8_t *decode_axis(const uint8_t *flags_at, const uint8_t *p, uint32_t points, uint32_t short_bit,
                                  uint32_t same_bit, double *lo, double *hi)
{
    flag_reader r = {flags_at, 0, 0};
    int32_t v = 0;
    for (uint32_t i = 0; i < points; i++) {
        uint32_t f = next_flag(&r);
        if (f & short_bit) {
            int32_t d = *p++;
            v += (f & same_bit) ? d : -d;
        } else if (!(f & same_bit)) {
            v += (int16_t)be16(p);
            p += 2;
        }
        double stored = (int16_t)v;
        *lo = fmin(*lo, stored);
        *hi = fmax(*hi, stored);
    }
    return p;
}

// A simple glyph's record holds its end points (non-decreasing), instructions, flags and the
// coordinate bytes the flags call for, within the contour and point limits.
bool simple_glyph_fits(const uint8_t *rec, uint32_t length, uint32_t contours, glyph_walk *walk,
                              coord_box *box)
{
    if (contours > font_max_contours || 12 + 2 * uint64_t{contours} > length)
        return false;
    uint32_t last = 0;
    for (uint32_t j = 0; j < contours; j++) {
        uint32_t end = be16(rec + 10 + 2 * j);
        if (j > 0 && end < last)
            return false;
        last = end;
    }
    uint32_t points = last + 1;
    walk->points += points;
    if (walk->points > font_max_points)
        return false;
    // stb_truetype looks one point ahead of a contour that starts off the curve: a contour
    // may start at the last point (a one-point contour) only on the curve.
    bool last_starts = points == 1;
    for (uint32_t j = 0; j + 1 < contours; j++)
        last_starts = last_starts || be16(rec + 10 + 2 * j) + 2 == points;
    uint64_t at = 12 + 2 * uint64_t{contours} + be16(rec + 10 + 2 * contours);
    if (at > length)
        return false;
    const uint8_t *flags_at = rec + at, *end = rec + length;
    flag_reader r = {flags_at, 0, 0};
    uint64_t coord_bytes = 0;
    uint32_t f = 0;
    for (uint32_t i = 0; i < points; i++) {
        if (r.repeat == 0 && (r.p >= end || ((*r.p & 8) && r.p + 1 >= end)))
            return false;
        f = next_flag(&r);
        coord_bytes += (f & 2) ? 1 : (f & 16) ? 0 : 2;
        coord_bytes += (f & 4) ? 1 : (f & 32) ? 0 : 2;
    }
    if ((uint64_t)(end - r.p) < coord_bytes || (last_starts && !(f & 1)))
        return false;
    const uint8_t *y_at = decode_axis(flags_at, r.p, points, 2, 16, &box->x0, &box->x1);
    decode_axis(flags_at, y_at, points, 4, 32, &box->y0, &box->y1);
    return true;
}

bool glyph_outline_fits(glyph_walk *walk, int glyph, coord_box *box);

// stb_truetype's transform of a component: a 2 by 2 matrix in 2.14 and an offset, the result
// scaled by the lengths of the matrix columns. The component's coordinates must stay 16-bit.
bool transformed_fits(const float mtx[6], const coord_box &child, coord_box *box)
{
    constexpr double limit = 32766.0;  // below the int16 range by more than float rounding
    double m = sqrt((double)mtx[0] * mtx[0] + (double)mtx[1] * mtx[1]);
    double n = sqrt((double)mtx[2] * mtx[2] + (double)mtx[3] * mtx[3]);
    const double xs[2] = {child.x0, child.x1}, ys[2] = {child.y0, child.y1};
    for (double x : xs) {
        for (double y : ys) {
            double tx = m * (mtx[0] * x + mtx[2] * y + mtx[4]), ty = n * (mtx[1] * x + mtx[3] * y + mtx[5]);
            if (fabs(tx) > limit || fabs(ty) > limit)
                return false;
            include(box, tx - 1, ty - 1);
            include(box, tx + 1, ty + 1);
        }
    }
    return true;
}

// A composite glyph: each component's flags (offsets as x and y values, which stb_truetype
// requires), glyph, arguments and transform inside the record, within the depth, component and
// point limits, and without a component that refers back to a glyph above it.
bool composite_glyph_fits(const uint8_t *rec, uint32_t length, int glyph, glyph_walk *walk, coord_box *box)
{
    if (walk->depth >= font_max_composite_depth)
        return false;
    for (uint32_t d = 0; d < walk->depth; d++) {
        if (walk->ancestors[d] == glyph)
            return false;
    }
    walk->ancestors[walk->depth++] = glyph;
    uint64_t at = 10;
    uint32_t flags;
    do {
        if (++walk->components > font_max_components || at + 4 > length)
            return false;
        flags = be16(rec + at);
        uint32_t component = be16(rec + at + 2);
        if (!(flags & 2) || component >= (uint32_t)walk->info->numGlyphs)
            return false;
        at += 4;
        uint64_t args = (flags & 1) ? 4 : 2;
        uint64_t matrix = (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
        if (at + args + matrix > length)
            return false;
        float mtx[6] = {1, 0, 0, 1, 0, 0};
        const uint8_t *p = rec + at;
        mtx[4] = (flags & 1) ? (float)s16(p) : (float)(int8_t)p[0];
        mtx[5] = (flags & 1) ? (float)s16(p + 2) : (float)(int8_t)p[1];
        p += args;
        if (matrix == 2) {
            mtx[0] = mtx[3] = (float)s16(p) / 16384.0f;
        } else if (matrix == 4) {
            mtx[0] = (float)s16(p) / 16384.0f;
            mtx[3] = (float)s16(p + 2) / 16384.0f;
        } else if (matrix == 8) {
            for (int k = 0; k < 4; k++)
                mtx[k] = (float)s16(p + 2 * k) / 16384.0f;
        }
        at += args + matrix;
        coord_box child = {0, 0, 0, 0};
        if (!glyph_outline_fits(walk, (int)component, &child) || !transformed_fits(mtx, child, box))
            return false;
    } while (flags & 32);
    walk->depth--;
    return true;
}

// The glyph's outline as stb_truetype reads it: nothing outside its record, within the limits.
bool glyph_outline_fits(glyph_walk *walk, int glyph, coord_box *box)
{
    uint32_t start, end;
    glyph_record(walk->info, glyph, &start, &end);
    if (start == end)
        return true;
    const uint8_t *rec = walk->info->data + start;
    int32_t contours = s16(rec);
    if (contours > 0)
        return simple_glyph_fits(rec, end - start, (uint32_t)contours, walk, box);
    if (contours < 0)
        return composite_glyph_fits(rec, end - start, glyph, walk, box);
    return true;
}

}  // namespace

// --- public functions ---

int32_t font_check_file(const uint8_t *data, int32_t size)
{
    if (!data || size <= 0 || !directory_fits(data, (uint64_t)size))
        return -1;
    table cmap = find_table(data, "cmap"), head = find_table(data, "head");
    table hhea = find_table(data, "hhea"), hmtx = find_table(data, "hmtx");
    table maxp = find_table(data, "maxp"), glyf = find_table(data, "glyf");
    if (!cmap.data || head.length < 54 || hhea.length < 36 || !hmtx.data || maxp.length < 6)
        return -1;  // a table absent has length 0
    uint32_t num_glyphs = be16(maxp.data + 4), loc_format = be16(head.data + 50);
    if (!cmap_fits(cmap) || !vertical_metrics_fit(head, hhea) || num_glyphs == 0 ||
        !horizontal_metrics_fit(hhea, hmtx, num_glyphs) || loc_format > 1)
        return -1;
    if (!glyf.data) {
        table cff = find_table(data, "CFF ");
        return cff.data && font_cff_fits(cff.data, cff.length) ? 0 : -1;
    }
    table loca = find_table(data, "loca");
    if (!loca.data || !glyph_locations_fit(loca, glyf, loc_format, num_glyphs))
        return -1;
    return 0;
}

int font_open(stbtt_fontinfo *info, const uint8_t *data, int32_t size)
{
    if (font_check_file(data, size) != 0 || !stbtt_InitFont(info, data, 0))
        return -1;
    // Kerning is not read by the module, and its tables are not checked: hidden from stb.
    info->kern = 0;
    info->gpos = 0;
    return 0;
}

int font_find_glyph(const stbtt_fontinfo *info, uint32_t code)
{
    if (code > font_last_codepoint)
        return 0;
    int glyph = stbtt_FindGlyphIndex(info, (int)code);
    return glyph >= 0 && glyph < info->numGlyphs ? glyph : 0;
}

int font_check_glyph(const stbtt_fontinfo *info, int glyph, float scale)
{
    if (glyph < 0 || glyph >= info->numGlyphs)
        return -1;
    uint32_t points;
    if (info->cff.size) {
        if (!font_cff_glyph_fits(info, glyph, &points))
            return -1;
    } else {
        glyph_walk walk = {info, 0, 0, {}, 0};
        coord_box box = {0, 0, 0, 0};
        if (!glyph_outline_fits(&walk, glyph, &box))
            return -1;
        points = walk.points;
    }
    msdf_Box box = {0, 0, 0, 0};
    if (!stbtt_GetGlyphBox(info, glyph, &box.ix0, &box.iy0, &box.ix1, &box.iy1))
        return 0;  // no outline: nothing more is read
    // The generator's field at the widest border: its sides without the border at most
    // font_max_field, its pixels (a side below zero counts as the border alone) times the points
    // within the work limit. A field the generator cannot size at all is never made either.
    msdf_Field field;
    if (!msdf_fieldGeometry(&field, &box, font_border, scale))
        return -1;
    const int widest = 2 * (int)font_border;
    if (field.w - widest > (int)font_max_field || field.h - widest > (int)font_max_field)
        return -1;
    const double pixels = (double)std::max(field.w, widest) * std::max(field.h, widest);
    return pixels * points <= font_max_field_work ? 0 : -1;
}
