// font_face: the typeset path's fonts, checked and opened from their own bytes, and the cells of
// their glyphs.
#include "font_face.hpp"

#include <algorithm>  // min: the field kept in a cell
#include <cstdlib>  // malloc, free: nothing here ends the process
#include <cstring>  // memcpy of the caller's bytes, memset of a cell

#include "font_check.hpp"     // the file check and the glyph check
#include "font_internal.hpp"  // the generator's parameters
#include "font_priv.hpp"      // generation at any scale and cell side

// --- constants ---

// An outline of at least this many points (stb_truetype's vertices: on- and off-curve points
// and contour starts) is given the fine cell: at 32 px the strokes of dense CJK characters
// (警 鬱 龍 議 醫 have 82 to 144 in Droid Sans Fallback) lie closer than the field's texels, while
// Latin, Greek and Cyrillic letters (at most 59 in DejaVu Sans) and simple hanzi stay below it.
constexpr int fine_cell_points = 72;

// --- module state ---

namespace {
uint32_t last_face_id;  // ids are handed out on the thread of the renderer only

void *system_alloc(size_t size, void *) { return malloc(size); }
void system_free(void *ptr, void *) { free(ptr); }
}  // namespace

const msdf_AllocCtx font_system_hooks = {system_alloc, system_free, nullptr};

// --- private helpers ---

namespace {

// Points of the glyph's outline (0 for none); the glyph is checked before this is asked.
int point_count(const stbtt_fontinfo *font, uint32_t glyph)
{
    stbtt_vertex *vertices = nullptr;
    const int n = stbtt_GetGlyphShape(font, (int)glyph, &vertices);
    stbtt_FreeShape(font, vertices);
    return n;
}

// The field's texels into the cell with the wide ramp: its first `side` columns and rows, zero
// around them.
void fill_cell(font_cell *cell, const msdf_Result &field, float scale)
{
    const uint32_t side = cell->side;
    memset(cell->rgb, 0, (size_t)side * side * 3);
    for (uint32_t y = 0; y < cell->h; y++) {
        const float *src = field.rgb + (size_t)field.width * y * 3;
        uint8_t *dst = cell->rgb + (size_t)y * side * 3;
        for (uint32_t i = 0; i < cell->w * 3; i++)
            dst[i] = font_wide_ramp_byte(src[i], scale);
    }
}

// Whether every point of the glyph's outline, control points included, lies near its box (within
// the box's own size of it): stb_truetype's rasteriser cuts curves by their length, which the box
// a font states need not bound, while the generator's work follows the box.
bool outline_near_box(const stbtt_fontinfo *font, uint32_t glyph)
{
    int x0, y0, x1, y1;
    if (!stbtt_GetGlyphBox(font, (int)glyph, &x0, &y0, &x1, &y1))
        return false;
    const int reach = std::max(x1 - x0, y1 - y0);
    auto near = [&](int x, int y) { return x >= x0 - reach && x <= x1 + reach && y >= y0 - reach && y <= y1 + reach; };
    stbtt_vertex *v = nullptr;
    const int n = stbtt_GetGlyphShape(font, (int)glyph, &v);
    bool all = true;
    for (int i = 0; i < n && all; i++) {  // a vertex's control points are set for its type only
        all = near(v[i].x, v[i].y) && (v[i].type < STBTT_vcurve || near(v[i].cx, v[i].cy)) &&
              (v[i].type != STBTT_vcubic || near(v[i].cx1, v[i].cy1));
    }
    stbtt_FreeShape(font, v);
    return all;
}

}  // namespace

// --- public interface ---

// The generator's value v is dist / range + 0.5 with dist in outline units (font units / 64) and
// range 1 / 16, so the edge is at 0.5 and one unit of v is 4 font units: d = (v - 0.5) * 4 * scale
// pixels. Its sign follows the edges' direction (positive to their right) and outer contours run
// clockwise (CFF ones are reversed on import), so inside is positive.
uint8_t font_wide_ramp_byte(float value, float scale)
{
    const float d = (value - 0.5f) * 4.0f * scale;
    const float t = 0.5f + d / font_wide_ramp;
    if (!(t > 0.0f))  // NaN included
        return 0;
    if (t >= 1.0f)
        return 255;
    return (uint8_t)(255.0f * t + 0.5f);
}

int font_face_open(font_face *face, const void *data, size_t size)
{
    *face = font_face{};
    if (!data || size == 0 || size > (size_t)INT32_MAX)
        return -1;
    face->bytes = (char *)malloc(size);
    if (!face->bytes)
        return -1;
    memcpy(face->bytes, data, size);
    face->size = (int32_t)size;
    if (font_open(&face->stb, (const uint8_t *)face->bytes, face->size) != 0) {
        font_face_close(face);
        return -1;
    }
    face->scale = stbtt_ScaleForPixelHeight(&face->stb, font_pixel_height);
    stbtt_GetFontVMetrics(&face->stb, &face->ascent, &face->descent, &face->line_gap);
    face->blob = hb_blob_create(face->bytes, (unsigned)face->size, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face->hb_face = hb_face_create(face->blob, 0);
    face->hb_font = hb_font_create(face->hb_face);  // scale: units per em, so positions are font units
    if (hb_face_get_glyph_count(face->hb_face) == 0) {
        font_face_close(face);
        return -1;
    }
    face->id = ++last_face_id;
    return 0;
}

void font_face_close(font_face *face)
{
    hb_font_destroy(face->hb_font);  // HarfBuzz takes null objects
    hb_face_destroy(face->hb_face);
    hb_blob_destroy(face->blob);
    free(face->bytes);
    *face = font_face{};
}

uint32_t font_face_glyph(const font_face *face, uint32_t codepoint)
{
    return (uint32_t)font_find_glyph(&face->stb, codepoint);
}

float font_face_scale(const font_face *face, float size)
{
    return stbtt_ScaleForPixelHeight(&face->stb, size);
}

font_line_metrics font_face_line_metrics(const font_face *face, float size)
{
    const float scale = font_face_scale(face, size);
    return font_line_metrics{scale, (float)face->ascent * scale, (float)face->descent * scale,
                             (float)(face->ascent - face->descent + face->line_gap) * scale};
}

uint32_t font_face_cell_side(const font_face *face, uint32_t glyph)
{
    if (face->base_cells_only || font_check_glyph(&face->stb, (int)glyph, face->scale) != 0)
        return font_cell_side;
    return point_count(&face->stb, glyph) >= fine_cell_points ? font_fine_cell_side : font_cell_side;
}

void font_face_make_cell(const font_face *face, uint32_t glyph, font_cell *cell, msdf_AllocCtx hooks)
{
    if (glyph >= (uint32_t)face->stb.numGlyphs)  // an id the font does not have is its missing glyph
        glyph = 0;
    uint32_t side = font_face_cell_side(face, glyph);
    // The fine cell's field is the base one at twice the scale; when the glyph's limits refuse
    // that, the base cell is tried.
    msdf_Result field{};
    int generated = 0;
    float scale = 0;
    for (;; side = font_cell_side) {
        scale = face->scale * (float)(side / font_cell_side);
        generated = font_generate_field_at(&face->stb, scale, side, (int)glyph, &field, &hooks);
        if (generated || side == font_cell_side)
            break;
    }
    cell->side = side;
    cell->w = generated && field.width > 0 ? std::min((uint32_t)field.width, side) : 0;
    cell->h = generated && field.height > 0 ? std::min((uint32_t)field.height, side) : 0;
    cell->left = cell->bottom = 0;
    cell->size = 0;
    cell->shift_x = cell->shift_y = 0.5f;  // samples at whole texels
    fill_cell(cell, field, scale);
    if (!generated)
        return;
    // Where the generator sampled: the left column from the glyph box and the border, as
    // msdf_fieldGeometry works it out; the bottom from the field's offset and the rows kept.
    int x0, y0, x1, y1;
    if (stbtt_GetGlyphBox(&face->stb, (int)glyph, &x0, &y0, &x1, &y1)) {
        const int border = (int)font_fit_border_in(&face->stb, (int)glyph, scale, side);
        cell->left = (int)((float)x0 * scale) - border;
        cell->bottom = field.yOffset + field.height - (int)cell->h;
    }
    hooks.free(field.rgb, hooks.ctx);
}

bool font_face_make_stand_in(const font_face *face, uint32_t glyph, float size, float shift_x, float shift_y,
                             font_cell *cell)
{
    constexpr uint32_t side = font_cell_side, margin = 1, most = side - 2 * margin;
    if (glyph >= (uint32_t)face->stb.numGlyphs)
        glyph = 0;
    cell->side = side;
    cell->w = cell->h = 0;
    cell->left = cell->bottom = 0;
    cell->size = 0;  // until it has ink: an empty cell is the glyph's final one
    cell->shift_x = shift_x;
    cell->shift_y = shift_y;
    memset(cell->rgb, 0, (size_t)side * side * 3);  // only the base cell's texels are uploaded
    if (font_check_glyph(&face->stb, (int)glyph, face->scale) != 0)
        return true;  // its field is empty as well
    const float scale = font_face_scale(face, size);
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBoxSubpixel(&face->stb, (int)glyph, scale, scale, shift_x, shift_y, &x0, &y0, &x1, &y1);
    const int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0)
        return true;  // no outline: nothing to draw
    if (w > (int)most || h > (int)most || !outline_near_box(&face->stb, glyph))
        return false;
    cell->size = size;
    uint8_t coverage[most * most];
    stbtt_MakeGlyphBitmapSubpixel(&face->stb, coverage, w, h, w, scale, scale, shift_x, shift_y, (int)glyph);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *texel = cell->rgb + ((size_t)(y + margin) * side + (size_t)(x + margin)) * 3;
            texel[0] = texel[1] = texel[2] = coverage[y * w + x];
        }
    cell->w = (uint32_t)w + 2 * margin;
    cell->h = (uint32_t)h + 2 * margin;
    // Pixel column i is centred on x0 + i + 0.5 - shift_x and row j (down) on y0 + j + 0.5 - shift_y.
    cell->left = x0 - (int)margin;
    cell->bottom = -y1;
    return true;
}
