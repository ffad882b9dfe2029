// font_internal: what the font atlas offers the renderer and its tests beyond font.hpp: the
// constants of the atlas grid and the contrast ramp (and the typeset path's wide ramp), the
// conversion of a field into a cell, where a slot's cell lies, and the one reporting file reader.
// The private record and the steps that read the font through stb_truetype are in font_priv.hpp,
// so that nothing including this header sees either.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cache_internal.hpp"  // cache_slots: one atlas cell per slot
#include "font.hpp"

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

// --- contrast ramp: field value -> byte, linear between about -11.2 and +11.2 ---
// Computed in single precision in this order; the ramp's bytes depend on these exact floats.

constexpr float ramp_s = (float)glyph_w;                            // normalising scale, 32
constexpr float ramp_tw = (0.7f * ramp_s + ramp_s) / (ramp_s + ramp_s);  // 0.85000002
constexpr float ramp_ta = ramp_tw - 0.5f;                           // ramp width, 0.35000002
constexpr float ramp_ts = 0.5f - ramp_ta / 2.0f;                    // ramp start, 0.32499999
constexpr float ramp_te = ramp_ts + ramp_ta;                        // ramp end, 0.67500001

// --- the typeset path's wide ramp ---
//
// Typeset glyphs are fields of the same generator kept in the glyph store's cells (see
// font_face.hpp), with a wide ramp that keeps the whole border: a channel's signed distance d in
// atlas pixels (inside positive) becomes round(255 * clamp(0.5 + d / 8, 0, 1)).

constexpr float font_wide_ramp = 8.0f;               // atlas pixels from byte 0 to byte 255
constexpr uint32_t font_last_codepoint = 0x10FFFF;   // codes above it are no codepoints

// One channel value of a field as an atlas byte. constexpr, so that the shaders' edge byte is
// the ramp's own; each step rounds to float as at run time (-ffp-contract=off).
constexpr uint8_t font_ramp(float value)
{
    float n = (value + ramp_s) / (ramp_s + ramp_s);
    float ramped = 0.0f;
    if (n > ramp_ts)
        ramped = n > ramp_te ? 1.0f : (n - ramp_ts) / ramp_ta;
    return (uint8_t)(255.0f * ramped);
}
constexpr uint8_t font_edge_byte = font_ramp(0.5f);  // the field's edge (value 0.5) in the atlas
static_assert(font_edge_byte == 133, "the edge byte the atlas's readers are documented with");

// Converts a width x height field (three floats per pixel, top row first) into the cell of
// `slot`, from the cell's top-left corner; a field larger than the cell keeps its first
// glyph_w columns and glyph_h rows. A slot outside the atlas writes nothing. Returns the
// entry of what is in the cell (codepoint, cell origin, size written).
font_glyph font_fill_cell(font_atlas *atlas, uint32_t slot, uint32_t code, const float *rgb,
                          int width, int height);

// One channel value of a field at `scale` as a byte of the wide ramp.
uint8_t font_wide_ramp_byte(float value, float scale);

// The slot whose cell is at g's (u, v).
inline uint32_t font_slot_of(const font_glyph *g)
{
    return g->v / glyph_h * (font_atlas_w / glyph_w) + g->u / glyph_w;
}
// The pixel column and row of the top-left corner of `slot`'s cell.
constexpr uint32_t font_cell_u(uint32_t slot) { return glyph_w * slot % font_atlas_w; }
constexpr uint32_t font_cell_v(uint32_t slot) { return glyph_h * (glyph_w * slot / font_atlas_w); }

// --- reading font files ---

// Reads the whole regular file at `path` into a block from malloc, which the caller frees: its
// size, or -1 (nothing kept) for a path that is missing, not a regular file, unreadable, empty or
// of 2^31 bytes or more. Never ends the process: the one reader of every reporting load.
int32_t font_read_file(const char *path, char **bytes);

