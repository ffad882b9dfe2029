// font_face: a font of the typeset path, apart from the start-up atlas. A face owns a copy of the
// font's bytes, checked exactly as font_load checks a file, stb_truetype's record over them and
// its own HarfBuzz face and font made from the same bytes. It makes the cells of the glyph store:
// a glyph's field from the generator, converted with the wide ramp into a square cell, and where
// that field lies relative to the glyph's origin.
//
// Calling order: font_face_open, any number of the queries and font_face_make_cell (from any
// number of threads at once: they only read the face), then font_face_close. Results: 0 on
// success, -1 on failure; nothing ends the process, and a failed open leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include <hb.h>                 // the face's shaping font
#include <stb/stb_truetype.h>

#include "msdf/msdf.hpp"        // the generator's allocation hooks

// Cells of the store: the base cell is the atlas's 32 by 32 field; outlines whose strokes lie
// too close for it get a cell twice as fine.
constexpr uint32_t font_cell_side = 32;        // texels of a base cell, at pixel height 32
constexpr uint32_t font_fine_cell_side = 64;   // texels of a fine cell, at pixel height 64
constexpr uint32_t font_cell_bytes = font_fine_cell_side * font_fine_cell_side * 3;  // room for either

struct font_face {
    uint32_t id;            // unique in the process (never reused), the glyph store's font key
    char *bytes;            // the font file, owned
    int32_t size;           // its length
    stbtt_fontinfo stb;     // points into `bytes`
    float scale;            // font units -> pixels at pixel height 32
    int ascent, descent, line_gap;  // the horizontal header, font units (descent negative)
    hb_blob_t *blob;        // over `bytes`
    hb_face_t *hb_face;
    hb_font_t *hb_font;     // scaled to units per em: positions come out in font units
    bool base_cells_only;   // false after opening; true keeps every glyph in a base cell
};

// A glyph's cell: field texels converted with the wide ramp, zero around the field.
struct font_cell {
    uint32_t side;          // font_cell_side or font_fine_cell_side
    uint32_t w, h;          // the field kept in the cell from its top-left corner, texels
    int32_t left, bottom;   // texel column 0 samples `left` texels right of the glyph's origin, and
                            // the last kept row lies `bottom` texels above the baseline
    float size;             // 0 for a field; for a stand-in, the pixel size of its coverage
    float shift_x, shift_y; // texel centres lie this far before the whole texels `left` and
                            // `bottom` name, right and down, plus one half: 0.5 for a field
    uint8_t rgb[font_cell_bytes];  // side x side RGB texels, rows top first, `side * 3` bytes a row
};

// Copies and checks `size` bytes of font and opens them: 0, or -1 (a refused font, no memory)
// with *face zeroed.
int  font_face_open(font_face *face, const void *data, size_t size);
void font_face_close(font_face *face);  // harmless on a zeroed face

// The glyph of a codepoint, 0 when the face has none (font_find_glyph's rule).
uint32_t font_face_glyph(const font_face *face, uint32_t codepoint);
// Font units -> pixels for a typeset size (pixel height from ascent to descent).
float font_face_scale(const font_face *face, float size);

// The face's vertical metrics at a typeset size, pixels: a line's ascent and (negative) descent,
// and the advance from one baseline to the next.
struct font_line_metrics {
    float scale;        // font_face_scale
    float ascent, descent, line_height;
};
font_line_metrics font_face_line_metrics(const font_face *face, float size);

// The cell side a glyph's field needs: the fine cell for outlines of many points, whose strokes a
// 32 px field blurs together.
uint32_t font_face_cell_side(const font_face *face, uint32_t glyph);

// The system's allocator as the generator's hooks for cells: a block it cannot give makes the
// glyph's cell empty.
extern const msdf_AllocCtx font_system_hooks;

// Makes the cell of `glyph` at the side font_face_cell_side picks: the field generated with the
// largest border that fits and the wide ramp. A glyph without an outline, refused by the glyph
// check, or whose blocks `hooks` cannot give, is an empty cell (w = h = 0). Reads the face only.
void font_face_make_cell(const font_face *face, uint32_t glyph, font_cell *cell, msdf_AllocCtx hooks);

// Makes a base cell standing in for the glyph's field while that is being made: its coverage at
// pixel height `size` from stb_truetype's rasteriser, a texel a pixel, in all three channels,
// with a margin of zero texels. The glyph is rasterised shifted by (shift_x, shift_y) pixels,
// right and down, so that drawn with its origin that far past whole pixels the texels land on
// pixels. False, with the cell undefined, when the glyph's coverage at that size does not fit;
// a glyph without an outline, or one the glyph check refuses, is an empty cell. Reads the face
// only.
bool font_face_make_stand_in(const font_face *face, uint32_t glyph, float size, float shift_x, float shift_y,
                             font_cell *cell);
