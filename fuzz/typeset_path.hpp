// The path the typeset fuzz target drives, shared with the test that replays its findings: font
// bytes and a text -> font_load_mem -> the line layout of every line (cached and afresh) -> the
// glyph-id entries and placements of the glyphs the lines show -> font_free. No GL.
//
// An input is a font and a text: a 4-byte little-endian length n, n bytes of font, and the
// text in the bytes after them (any bytes: ill-formed UTF-8 included). An input too short for
// its length is taken as a font alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>  // abort: a broken invariant is a finding
#include <cstring>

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

// The glyphs of one line: each id one the font has, its entry under a glyph-id key (made while
// *new_entries lasts), its placement read; the cached layout is the layout made afresh.
inline void fuzz_typeset_line(font_atlas *atlas, const char *line, size_t len, text_shaped *fresh,
                              size_t *new_entries)
{
    text_line cached;
    const int a = text_layout_line(line, len, &cached), b = text_layout_shape(line, len, fresh);
    if (a != b || (a != 0 && a != text_layout_failed && a != text_layout_too_wide))
        abort();
    if (a != 0)
        return;
    if (cached.count != fresh->glyphs.size() || cached.advance != fresh->advance ||
        (cached.count && memcmp(cached.glyphs, fresh->glyphs.data(), cached.count * sizeof(text_glyph)) != 0))
        abort();
    const uint32_t glyphs = (uint32_t)font_priv_of(atlas)->stb.numGlyphs;
    for (uint32_t i = 0; i < cached.count; i++) {
        const uint32_t id = cached.glyphs[i].glyph;
        if (id >= glyphs)
            abort();
        const font_glyph *g = font_find_glyph_id(id);
        if (!g && *new_entries > 0) {
            --*new_entries;
            g = font_make_glyph_id(atlas, id);
        }
        if (!g)
            continue;
        if (g->codepoint != font_glyph_key(id) || g->w > glyph_w || g->h > glyph_h || font_slot_of(g) >= font_cells)
            abort();
        (void)font_glyph_place(atlas, g);
    }
}

// The text of an input through the layout and the glyph-id entries of a loaded font, at most
// `new_entries` of them made afresh.
inline void fuzz_typeset_text(font_atlas *atlas, const typeset_input &in, size_t new_entries = SIZE_MAX)
{
    if (text_layout_init(atlas->file, atlas->file_size) != 0)
        return;
    text_shaped fresh;
    for (size_t start = 0; start <= in.text_size;) {
        const void *feed = in.text_size ? memchr(in.text + start, '\n', in.text_size - start) : nullptr;
        const size_t end = feed ? (size_t)((const char *)feed - in.text) : in.text_size;
        fuzz_typeset_line(atlas, in.text + start, end - start, &fresh, &new_entries);
        start = end + 1;
    }
    text_layout_free();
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
