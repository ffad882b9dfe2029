// The path the typeset fuzz target drives, shared with the test that replays its findings: font
// bytes and a text -> font_load_mem -> the typeset face over the same bytes -> the line layout of
// every line (cached and afresh) -> the cells of the glyphs the lines show -> font_free. No GL.
//
// An input is a font and a text: a 4-byte little-endian length n, n bytes of font, and the
// text in the bytes after them (any bytes: ill-formed UTF-8 included). An input too short for
// its length is taken as a font alone.
#pragma once

#include <algorithm>  // equal: glyphs compared field by field
#include <cstddef>
#include <cstdint>
#include <cstdlib>  // abort: a broken invariant is a finding
#include <cstring>

#include "font_face.hpp"  // the typeset path's font and its cells
#include "font_internal.hpp"
#include "font_priv.hpp"  // the font's glyph count
#include "text_layout.hpp"

struct typeset_input {
    const uint8_t *font;
    size_t font_size;
    const char *text;
    size_t text_size;
};

inline typeset_input split_typeset_input(const uint8_t *data, size_t size)
{
    if (size < 4)
        return typeset_input{data, 0, "", 0};
    const size_t n = (size_t)data[0] | (size_t)data[1] << 8 | (size_t)data[2] << 16 | (size_t)data[3] << 24;
    const size_t font_size = n <= size - 4 ? n : size - 4;
    return typeset_input{data + 4, font_size, (const char *)data + 4 + font_size, size - 4 - font_size};
}

// The one font of the fuzzed lines.
inline hb_font_t *fuzz_face_font(void *ctx, uint32_t, float *units)
{
    *units = 1;
    return ((const font_face *)ctx)->hb_font;
}

// The glyphs of one line: each id one the font has, its cell and stand-in made (while *new_cells lasts)
// and within their sides; the cached layout is the layout made afresh.
inline void fuzz_typeset_line(const font_face *face, const text_fonts *fonts, const char *line, size_t len,
                              text_shaped *fresh, size_t *new_cells)
{
    text_line cached;
    const int a = text_layout_line(fonts, line, len, &cached), b = text_layout_shape(fonts, line, len, fresh);
    if (a != b || (a != 0 && a != text_layout_failed && a != text_layout_too_wide))
        abort();
    if (a != 0)
        return;
    if (cached.count != fresh->glyphs.size() || cached.advance != fresh->advance ||
        !std::equal(cached.glyphs, cached.glyphs + cached.count, fresh->glyphs.begin()))
        abort();
    const uint32_t glyphs = (uint32_t)face->stb.numGlyphs;
    static font_cell cell;
    for (uint32_t i = 0; i < cached.count; i++) {
        const uint32_t id = cached.glyphs[i].glyph;
        if (id >= glyphs || cached.glyphs[i].font != 0)
            abort();
        if (*new_cells == 0)
            continue;
        --*new_cells;
        font_face_make_cell(face, id, &cell, font_system_hooks);
        if (cell.w > cell.side || cell.h > cell.side ||
            (cell.side != font_cell_side && cell.side != font_fine_cell_side))
            abort();
        if (font_face_make_stand_in(face, id, 16.0f, 0.25f, 0.75f, &cell) &&
            (cell.w > cell.side || cell.h > cell.side || cell.side != font_cell_side))
            abort();
    }
}

// The text of an input through the layout and the cells of a loaded font's face, at most
// `new_cells` of them made.
inline void fuzz_typeset_text(font_atlas *atlas, const typeset_input &in, size_t new_cells = SIZE_MAX)
{
    font_face face;
    if (font_face_open(&face, atlas->file, (size_t)atlas->file_size) != 0)
        abort();  // the atlas took the same bytes
    if (text_layout_init() != 0) {
        font_face_close(&face);
        return;
    }
    const text_fonts fonts{face.id, &face, fuzz_face_font, nullptr};
    text_shaped fresh;
    for (size_t start = 0; start <= in.text_size;) {
        const void *feed = in.text_size ? memchr(in.text + start, '\n', in.text_size - start) : nullptr;
        const size_t end = feed ? (size_t)((const char *)feed - in.text) : in.text_size;
        fuzz_typeset_line(&face, &fonts, in.text + start, end - start, &fresh, &new_cells);
        start = end + 1;
    }
    text_layout_free();
    font_face_close(&face);
}

// Runs the input through the whole path, its font loaded afresh; font_load_mem's result.
inline int32_t fuzz_typeset_input(const uint8_t *data, size_t size)
{
    const typeset_input in = split_typeset_input(data, size);
    font_atlas *atlas = font_init();
    const int32_t result = font_load_mem(atlas, in.font, (int32_t)in.font_size);
    if (result == 0)
        fuzz_typeset_text(atlas, in);
    font_free(atlas);
    return result;
}
