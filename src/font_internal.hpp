// font_internal: what the font atlas keeps to itself but its tests need: the constants of the
// atlas grid and the contrast ramp, the private record, and the steps of one glyph request
// (border fit, conversion of a field into a cell) and of loading (the font-file check).
#pragma once

#include <cstddef>
#include <cstdint>

#include <stb/stb_truetype.h>

#include "cache.hpp"           // cache_search: the glyph-id lookup below is inline
#include "cache_internal.hpp"  // cache_slots: one atlas cell per slot
#include "font.hpp"
#include "msdf/msdf.hpp"

// --- atlas grid ---

constexpr uint32_t glyph_w = 32;                                   // cell width, pixels
constexpr uint32_t glyph_h = 32;                                   // cell height, pixels
constexpr uint32_t font_cells = cache_slots;                       // cells, one per glyph cache slot: 512
constexpr uint32_t font_cell_rows = 4;                             // rows of cells in the atlas
constexpr uint32_t font_atlas_w = glyph_w * font_cells / font_cell_rows;  // 4096 pixels
constexpr uint32_t font_atlas_h = glyph_h * font_cell_rows;               // 128 pixels
constexpr size_t font_atlas_bytes = size_t{glyph_w} * glyph_h * 3 * font_cells;  // RGB, 1,572,864
static_assert(font_atlas_bytes == size_t{font_atlas_w} * font_atlas_h * 3, "cells tile the atlas");

constexpr uint32_t font_border = 4;                       // empty field margin per side, pixels
constexpr float font_range = 2.0f / (float)glyph_w;       // distance per channel unit, 0.0625
constexpr float font_pixel_height = (float)glyph_h;       // the font scale maps its height onto a cell

// --- limits of what one glyph may cost (see font.hpp) ---

constexpr uint32_t font_max_field = 256;               // largest field side, pixels
constexpr uint32_t font_max_contours = 2048;           // contours of a simple glyph
constexpr uint32_t font_max_points = 16384;            // outline points of a glyph, components summed
constexpr uint32_t font_max_composite_depth = 8;       // composite glyphs nested in one another
constexpr uint32_t font_max_components = 256;          // components of a glyph, nesting included
constexpr uint32_t font_max_charstring_tokens = 65536; // CFF operators and operands run, subroutines included
constexpr double font_max_charstring_magnitude = 1 << 24;  // sum of a charstring's operand magnitudes
constexpr double font_max_field_work = 1 << 24;        // field pixels x outline points (fonts Debian
                                                       // ships need at most 854,360)
constexpr uint32_t font_min_units_per_em = 16;         // head.unitsPerEm accepted
constexpr uint32_t font_max_units_per_em = 16384;
constexpr uint32_t font_max_codepoint = 0x10FFFF;      // codepoints above it have no glyph

// --- contrast ramp: field value -> byte, linear between about -11.2 and +11.2 ---
// Computed in single precision in this order; the ramp's bytes depend on these exact floats.

constexpr float ramp_s = (float)glyph_w;                            // normalising scale, 32
constexpr float ramp_tw = (0.7f * ramp_s + ramp_s) / (ramp_s + ramp_s);  // 0.85000002
constexpr float ramp_ta = ramp_tw - 0.5f;                           // ramp width, 0.35000002
constexpr float ramp_ts = 0.5f - ramp_ta / 2.0f;                    // ramp start, 0.32499999
constexpr float ramp_te = ramp_ts + ramp_ta;                        // ramp end, 0.67500001

// --- glyph-id path: keys, placement, the coverage image ---
//
// Glyphs found by font glyph id (the typeset text path) share the cache's slots and cells with
// codepoints, under keys above every codepoint. Their fields go into a second image of the same
// cells, the coverage image, with a wide ramp that keeps the whole border: a channel's signed
// distance d in atlas pixels (inside positive) becomes round(255 * clamp(0.5 + d / 8, 0, 1)).
// The specified atlas image is not written by this path, nor this image by the codepoint path.

constexpr uint32_t font_last_codepoint = 0x10FFFF;
constexpr uint32_t font_glyph_key_base = 0x110000;   // key = base + glyph id: above U+10FFFF
constexpr uint32_t font_not_a_codepoint = UINT32_MAX; // the key of every code above U+10FFFF
constexpr uint32_t font_max_glyph_id = 0xFFFF;        // glyph ids are 16 bits in a font
static_assert(font_glyph_key_base > font_last_codepoint &&
                  font_glyph_key_base + font_max_glyph_id < font_not_a_codepoint,
              "codepoints, glyph ids (16 bits in a font) and the other codes never share a key");
constexpr float font_wide_ramp = 8.0f;               // atlas pixels from byte 0 to byte 255

// The key of a glyph id; an id no font can have takes the missing glyph's key, so that no id
// reaches the key of a codepoint or of another code.
constexpr uint32_t font_glyph_key(uint32_t glyph)
{
    return font_glyph_key_base + (glyph <= font_max_glyph_id ? glyph : 0);
}

// Where a cell's field lies: texel column c samples c + x atlas pixels right of the glyph's
// origin, and the cell's bottom row (the field's last row kept) lies y pixels above the baseline.
struct font_place {
    int32_t x;
    int32_t y;
};

// --- private record ---

struct font_png_pieces;  // the atlas PNG's coded pieces (font_png.cpp)

struct font_priv {
    stbtt_fontinfo stb;   // the loaded font; points into font_atlas.file
    msdf_AllocCtx ctx;    // generator hooks of the loading path (see font.cpp), null context
    msdf_Result msdf;     // the generator's result for the glyph being generated
    float scale;          // font units -> pixels for a font height of one cell
    uint8_t *coverage;    // the coverage image of the glyph-id path (see below); null until its
                          // first glyph, then font_atlas_bytes in the atlas's layout
    font_place place[font_cells];  // where the field in each glyph-id slot's cell samples
    font_png_pieces *png; // kept by font_dump for the next file; null before the first
};

// One channel value of a field as an atlas byte.
uint8_t font_ramp(float value);

// The largest border, from font_border down to 0, at which the glyph's field fits a cell;
// 0 also when it does not fit at all. The size is worked out from the glyph box exactly as the
// generator does.
uint32_t font_fit_border(const stbtt_fontinfo *font, int glyph, float scale);

// The field of `glyph` at the atlas scale with the largest border that fits a cell, its blocks
// from `ctx`: 1 with *field filled, 0 (and an empty *field: null rgb, size 0) when the glyph has
// no outline, is refused by font_check_glyph or its field cannot be made. Reads the font only,
// so that fields of different glyphs can be made at once with a result and hooks each.
int font_generate_field(font_priv *priv, int glyph, msdf_Result *field, msdf_AllocCtx *ctx);

// Converts a width x height field (three floats per pixel, top row first) into the cell of
// `slot`, from the cell's top-left corner; a field larger than the cell keeps its first
// glyph_w columns and glyph_h rows. A slot outside the atlas writes nothing. Returns the
// entry of what is in the cell (codepoint, cell origin, size written).
font_glyph font_fill_cell(font_atlas *atlas, uint32_t slot, uint32_t code, const float *rgb,
                          int width, int height);

// One channel value of a field as a byte of the coverage image.
uint8_t font_wide_ramp_byte(float value, float scale);

// The glyph-id entry of `glyph` if the cache holds it (the hit marks its slot), else null.
inline const font_glyph *font_find_glyph_id(uint32_t glyph)
{
    return cache_search(font_glyph_key(glyph));
}
// Makes the entry of `glyph`: its field generated (never ending the process: a block the system
// cannot give makes the glyph empty), written into the coverage image's cell of the next free
// slot (the whole cell: zero around the field), its placement recorded; an id at or past the
// font's glyph count gets the missing glyph's field under its own key. Null when the coverage
// image cannot be allocated or the cache refuses the entry.
const font_glyph *font_make_glyph_id(font_atlas *atlas, uint32_t glyph);
// The slot whose cell is at g's (u, v).
inline uint32_t font_slot_of(const font_glyph *g)
{
    return g->v / glyph_h * (font_atlas_w / glyph_w) + g->u / glyph_w;
}
// The pixel column and row of the top-left corner of `slot`'s cell.
constexpr uint32_t font_cell_u(uint32_t slot) { return glyph_w * slot % font_atlas_w; }
constexpr uint32_t font_cell_v(uint32_t slot) { return glyph_h * (glyph_w * slot / font_atlas_w); }
// The placement of the field in entry g's cell (g from either glyph-id function); inline, as it
// is on the path of every typeset glyph.
inline font_place font_glyph_place(const font_atlas *atlas, const font_glyph *g)
{
    return ((const font_priv *)atlas->priv)->place[font_slot_of(g)];
}
// Releases what font_dump keeps in the record (nothing before the first dump).
void font_png_release(font_priv *priv);


// --- checks before stb_truetype reads (font_check.cpp) ---

// 0 when everything stb_truetype reads of the file at start-up and when it maps codepoints to
// glyphs lies within the file and is something it parses (table directory, cmap, head, hhea,
// hmtx, maxp, loca, the CFF structures), -1 otherwise.
int32_t font_check_file(const uint8_t *data, int32_t size);

// Checks the file and sets up stb_truetype's record over it (the kerning tables, which are
// not checked, are hidden from it): 0, or -1 for a refused font. `data` must outlive `info`.
int font_open(stbtt_fontinfo *info, const uint8_t *data, int32_t size);

// The glyph of a codepoint; 0 (the missing glyph) when the font maps it to no glyph or to one
// at or above its glyph count.
int font_find_glyph(const stbtt_fontinfo *info, uint32_t code);

// 0 when stb_truetype may read the glyph's box and outline: its glyf record or charstring lies
// within the file and parses, it stays within the limits above, and its field at `scale` is
// at most font_max_field pixels a side and font_max_field_work pixels x points; -1 otherwise
// (a glyph id outside the font too).
// Reads the font only, so glyphs can be checked on several threads at once.
int font_check_glyph(const stbtt_fontinfo *info, int glyph, float scale);
