// text_layout: one line of UTF-8 text as positioned font glyphs, by the Unicode Bidirectional
// Algorithm (ICU's ubidi) and OpenType shaping (HarfBuzz), with a small cache of shaped lines.
//
// Calling order: text_layout_init with the font's bytes (which must outlive the module), then
// any number of text_layout_line and text_layout_shape, then text_layout_free. Positions are
// font units (unscaled, no hinting), so one shaped line serves every size: the caller
// multiplies by its scale. x grows to the right from the line's start, y upward from the
// baseline. Results: 0 on success, text_layout_failed (no memory, no usable font) or
// text_layout_too_wide (a line whose width or length the layout cannot count). Ill-formed
// UTF-8 becomes U+FFFD as HarfBuzz decodes it; control characters take part in nothing.
//
// The cost of a line is linear in its length: a combining grapheme joiner (U+034F) is put
// after every 30 combining marks in a row, as Unicode's stream-safe format does, and a run of
// more than 4096 characters is shaped in pieces cut at spaces (or, failing that, before a
// base character), which changes nothing for lines of ordinary length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct text_glyph {
    uint32_t glyph;  // font glyph id
    int32_t x;       // glyph origin, font units right of the line's start
    int32_t y;       // glyph origin, font units above the baseline
};

struct text_line {
    const text_glyph *glyphs;  // `count` glyphs in visual order, left to right
    uint32_t count;
    int32_t advance;           // the line's width: the sum of its advances, font units
};

struct text_shaped {
    std::vector<text_glyph> glyphs;  // as text_line.glyphs
    int32_t advance;                 // as text_line.advance
};

constexpr uint32_t text_cache_lines = 256;  // shaped lines kept, least recently used evicted
constexpr int text_layout_failed = -1;
constexpr int text_layout_too_wide = -2;

namespace textren {
int  text_layout_init(const char *font, int32_t size);
void text_layout_free(void);
// The line of `len` bytes (no line feed in it), from the cache or shaped afresh and cached.
// *line stays valid until the next call of text_layout_line or text_layout_free.
int  text_layout_line(const char *bytes, size_t len, text_line *line);
// The same line shaped afresh, the cache neither read nor changed.
int  text_layout_shape(const char *bytes, size_t len, text_shaped *out);
// Lines shaped afresh (cache misses) since init; for tests and benchmarks.
uint64_t text_layout_misses(void);
}  // namespace textren
using textren::text_layout_init;
using textren::text_layout_free;
using textren::text_layout_line;
using textren::text_layout_shape;
using textren::text_layout_misses;
