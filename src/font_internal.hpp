// font_internal: what the font atlas keeps to itself but its tests need: the constants of the
// atlas grid and the contrast ramp, the private record, and the steps of one glyph request
// (border fit, conversion of a field into a cell) and of loading (the font-file check).
#pragma once

#include <cstddef>
#include <cstdint>

#include <stb/stb_truetype.h>

#include "font.hpp"
#include "msdf/msdf.hpp"

// --- atlas grid ---

constexpr uint32_t glyph_w = 32;                                   // cell width, pixels
constexpr uint32_t glyph_h = 32;                                   // cell height, pixels
constexpr uint32_t font_cells = 512;                               // cells = glyph cache slots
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

// --- private record ---

struct font_png_pieces;  // the atlas PNG's coded pieces (font_png.cpp)

struct font_priv {
    stbtt_fontinfo stb;   // the loaded font; points into font_atlas.file
    msdf_AllocCtx ctx;    // generator hooks of the loading path (see font.cpp), null context
    msdf_Result msdf;     // the generator's result for the glyph being generated
    float scale;          // font units -> pixels for a font height of one cell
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
// no outline or its field cannot be made. Reads the font only, so that fields of different
// glyphs can be made at once with a result and hooks each.
int font_generate_field(font_priv *priv, int glyph, msdf_Result *field, msdf_AllocCtx *ctx);

// Converts a width x height field (three floats per pixel, top row first) into the cell of
// `slot`, from the cell's top-left corner; a field larger than the cell keeps its first
// glyph_w columns and glyph_h rows. A slot outside the atlas writes nothing. Returns the
// entry of what is in the cell (codepoint, cell origin, size written).
font_glyph font_fill_cell(font_atlas *atlas, uint32_t slot, uint32_t code, const float *rgb,
                          int width, int height);

// Releases what font_dump keeps in the record (nothing before the first dump).
void font_png_release(font_priv *priv);

// 0 when the font file's table directory and the tables stb_truetype reads at start-up and
// when locating glyphs lie within the file, -1 otherwise.
int32_t font_check_file(const uint8_t *data, int32_t size);
