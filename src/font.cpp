// font: the loaded font, its atlas image, on-demand glyph generation and the PNG dump.
#include "font.hpp"

#include <algorithm>  // std::min
#include <cmath>      // ceilf for the field size
#include <csetjmp>    // setjmp: libpng reports its errors by longjmp
#include <cstdio>     // fopen for the PNG file
#include <cstring>    // memset, memcmp

#include <png.h>                  // the PNG writer of font_dump
#include <stb/stb_truetype.h>
#include <zlib.h>                 // Z_BEST_SPEED

#include "cache.hpp"
#include "font_internal.hpp"
#include "msdf/msdf.hpp"
#include "util.hpp"

// --- allocation adapters for the generator ---

static void *_emalloc(size_t size, void *ctx)
{
    (void)ctx;
    return emalloc(size);
}

static void _efree(void *ptr, void *ctx)
{
    (void)ctx;
    efree(ptr);
}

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

// --- glyph fields and cells ---

uint8_t font_ramp(float value)
{
    float n = (value + ramp_s) / (ramp_s + ramp_s);
    float ramped = 0.0f;
    if (n > ramp_ts)
        ramped = n > ramp_te ? 1.0f : (n - ramp_ts) / ramp_ta;
    return (uint8_t)(255.0f * ramped);
}

// One side of the field as the generator sizes it, before its conversion to int.
static float field_side(int box_side, float scale, uint32_t border)
{
    float side = (float)box_side;
    return ceilf(side * scale) + (float)border * 2;
}

uint32_t font_fit_border(const stbtt_fontinfo *font, int glyph, float scale)
{
    int x0, y0, x1, y1;
    if (!stbtt_GetGlyphBox(font, glyph, &x0, &y0, &x1, &y1))
        return font_border;
    for (uint32_t border = font_border; border > 0; border--) {
        if (field_side(x1 - x0, scale, border) <= (float)glyph_w &&
            field_side(y1 - y0, scale, border) <= (float)glyph_h)
            return border;
    }
    return 0;
}

// How much of a field side of `side` pixels fits a cell side of `cell` pixels.
static uint32_t kept_side(int side, uint32_t cell) { return side > 0 ? std::min((uint32_t)side, cell) : 0; }

font_glyph font_fill_cell(font_atlas *atlas, uint32_t slot, uint32_t code, const float *rgb,
                          int width, int height)
{
    font_glyph g;
    g.codepoint = code;
    g.u = glyph_w * slot % atlas->width;
    g.v = glyph_h * (glyph_w * slot / atlas->width);
    g.w = kept_side(width, glyph_w);
    g.h = kept_side(height, glyph_h);
    if (slot >= font_cells)
        return g;
    for (uint32_t y = 0; y < g.h; y++) {
        const float *src = rgb + (size_t)width * y * 3;
        uint8_t *dst = atlas->atlas + 3 * ((size_t)(g.v + y) * atlas->width + g.u);
        for (uint32_t i = 0; i < g.w * 3; i++)
            dst[i] = font_ramp(src[i]);
    }
    return g;
}

// --- public interface ---

font_atlas *font_init(void)
{
    font_atlas *atlas = (font_atlas *)emalloc(sizeof *atlas);
    memset(atlas, 0, sizeof *atlas);
    font_priv *priv = (font_priv *)emalloc(sizeof *priv);
    memset(priv, 0, sizeof *priv);
    atlas->priv = priv;
    return atlas;
}

int32_t font_load(font_atlas *atlas, const char *path)
{
    if (!atlas || !path)
        return -1;
    font_priv *priv = (font_priv *)atlas->priv;
    dump_file(path, &atlas->file, &atlas->file_size);
    if (font_check_file((const uint8_t *)atlas->file, atlas->file_size) != 0 ||
        !stbtt_InitFont(&priv->stb, (const unsigned char *)atlas->file, 0))
        return -1;
    priv->scale = stbtt_ScaleForPixelHeight(&priv->stb, font_pixel_height);
    atlas->atlas = (uint8_t *)emalloc(font_atlas_bytes);
    memset(atlas->atlas, 0, font_atlas_bytes);
    atlas->width = font_atlas_w;
    atlas->height = font_atlas_h;
    priv->ctx = msdf_AllocCtx{_emalloc, _efree, nullptr};
    cache_init();
    for (uint32_t code = 32; code <= 126; code++) {
        if (!font_get_glyph_texture(atlas, code, nullptr))
            return -1;
    }
    return 0;
}

const font_glyph *font_get_glyph_texture(font_atlas *atlas, uint32_t code, int32_t *updated)
{
    int32_t local_flag;
    if (!updated)
        updated = &local_flag;
    if (const font_glyph *hit = cache_search(code)) {
        *updated = 0;
        return hit;
    }
    *updated = 1;
    font_priv *priv = (font_priv *)atlas->priv;
    int glyph = stbtt_FindGlyphIndex(&priv->stb, (int)code);
    uint32_t border = font_fit_border(&priv->stb, glyph, priv->scale);
    int generated = msdf_genGlyph(&priv->msdf, &priv->stb, glyph, border, priv->scale, font_range,
                                  &priv->ctx);
    if (!generated) {
        priv->msdf.width = 0;
        priv->msdf.height = 0;
    }
    uint32_t slot = cache_get();
    font_glyph g = font_fill_cell(atlas, slot, code, priv->msdf.rgb, priv->msdf.width,
                                  priv->msdf.height);
    const font_glyph *entry = cache_insert(&g, slot);
    if (generated) {
        efree(priv->msdf.rgb);
        priv->msdf.rgb = nullptr;
    }
    return entry;
}

// libpng's error hook: no message (the dump reports nothing), back to the setjmp in
// write_png.
[[noreturn]] static void png_fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

static void png_ignore_warning(png_structp, png_const_charp) {}

// Writes the atlas as an 8-bit RGB PNG, rows top first. zlib's fastest level without a row
// filter: the atlas is rewritten for every new glyph while text is drawn, and on these
// fields the filters cost more time than they save bytes. Only plain data lives across the
// setjmp, as a longjmp skips destructors.
static bool write_png(png_structp png, png_infop info, FILE *file, const font_atlas *atlas)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, atlas->width, atlas->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    const size_t stride = (size_t)atlas->width * 3;
    for (uint32_t y = 0; y < atlas->height; y++)
        png_write_row(png, atlas->atlas + y * stride);
    png_write_end(png, nullptr);
    return true;
}

void font_dump(const font_atlas *atlas, const char *path)
{
    FILE *file = fopen(path, "wb");
    if (!file)
        return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info)
        write_png(png, info, file, atlas);
    png_destroy_write_struct(&png, &info);
    fclose(file);
}

int32_t font_free(font_atlas *atlas)
{
    efree(atlas->atlas);
    efree(atlas->file);
    efree(atlas->priv);
    efree(atlas);
    cache_destroy();
    return 0;
}
