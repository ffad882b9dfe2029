// font_priv: the font atlas's private record and the steps of a glyph request that read the
// font through stb_truetype. Only the font module's sources and its tests include it.
#pragma once

#include <cstdint>

#include <stb/stb_truetype.h>  // the loaded font

#include "font_internal.hpp"  // the atlas grid
#include "msdf/msdf.hpp"      // the generator's hooks and result

struct font_png_pieces;  // the atlas PNG's coded pieces (font_png.cpp)

struct font_priv {
    stbtt_fontinfo stb;   // the loaded font; points into font_atlas.file
    msdf_AllocCtx ctx;    // generator hooks of the loading path (see font.cpp), null context
    msdf_Result msdf;     // the generator's result for the glyph being generated
    float scale;          // font units -> pixels for a font height of one cell
    font_png_pieces *png; // kept by font_dump for the next file; null before the first
};

// The record of a font_atlas from font_init. A const atlas still gives a writable record, as
// font_dump keeps its coded pieces there.
inline font_priv *font_priv_of(const font_atlas *atlas) { return static_cast<font_priv *>(atlas->priv); }

// The largest border, from font_border down to 0, at which the glyph's field fits a cell;
// 0 also when it does not fit at all. The size is worked out from the glyph box exactly as the
// generator does.
uint32_t font_fit_border(const stbtt_fontinfo *font, int glyph, float scale);
// The same for a square cell of `side` pixels at any scale.
uint32_t font_fit_border_in(const stbtt_fontinfo *font, int glyph, float scale, uint32_t side);

// The field of `glyph` at the atlas scale with the largest border that fits a cell, its blocks
// from `ctx`: 1 with *field filled, 0 (and an empty *field: null rgb, size 0) when the glyph has
// no outline, is refused by font_check_glyph or its field cannot be made. Reads the font only,
// so that fields of different glyphs can be made at once with a result and hooks each.
int font_generate_field(font_priv *priv, int glyph, msdf_Result *field, msdf_AllocCtx *ctx);
// The same for any font record, scale and square cell side.
int font_generate_field_at(const stbtt_fontinfo *font, float scale, uint32_t side, int glyph, msdf_Result *field,
                           msdf_AllocCtx *ctx);

// Releases what font_dump keeps in the record (nothing before the first dump).
void font_png_release(font_priv *priv);
