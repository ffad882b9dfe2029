// text_layout: one line of UTF-8 text as positioned font glyphs: runs by font at grapheme cluster
// boundaries (ICU), the Unicode Bidirectional Algorithm (ICU's ubidi) and OpenType shaping
// (HarfBuzz), with a small cache of shaped lines.
//
// Calling order: text_layout_init, then any number of text_layout_line and text_layout_shape with
// the fonts of the line, then text_layout_free. Positions are font units of the line's first font
// (unscaled, no hinting), so one shaped line serves every size: the caller multiplies by that
// font's scale. x grows to the right from the line's start, y upward from the baseline.
// Results: 0 on success, text_layout_failed (no memory, no usable font) or text_layout_too_wide (a
// line whose width or length the layout cannot count). Ill-formed UTF-8 becomes U+FFFD as HarfBuzz
// decodes it; control characters take part in nothing.
//
// The cost of a line is linear in its length: a combining grapheme joiner (U+034F) is put
// after every 30 combining marks in a row, as Unicode's stream-safe format does, and a run of
// more than 4096 characters is shaped in pieces cut at spaces (or, failing that, before a
// base character), which changes nothing for lines of ordinary length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <hb.h>  // the fonts a line is shaped with

// The fonts a line may use, as the caller numbers them: font 0 is the line's own, and each
// grapheme cluster goes to the font `cover` picks for it.
struct text_fonts {
    uint64_t key;  // lines are cached under it: the same key must mean the same fonts and picks
    void *ctx;     // the caller's, passed to both functions
    // The HarfBuzz font of font `index` (one `cover` returned, or 0), and in *units how many
    // units of font 0 one of its units is at the same size: a line's positions are font 0's units.
    hb_font_t *(*font)(void *ctx, uint32_t index, float *units);
    // The first font that has every codepoint of the cluster (`count` codepoints), else the first
    // that has its first codepoint, else 0. Null: every cluster goes to font 0.
    uint32_t (*cover)(void *ctx, const uint32_t *cluster, uint32_t count);
};

struct text_glyph {
    uint32_t font;     // the font it comes from, as text_fonts numbers them
    uint32_t glyph;    // font glyph id
    int32_t x;         // glyph origin, font units (of font 0) right of the line's start
    int32_t y;         // glyph origin, font units (of font 0) above the baseline
    uint32_t cluster;  // byte offset in the line of the first character of its shaping cluster
    int32_t advance;   // how far it moves the pen, font units (of font 0)
    bool rtl;          // shaped right to left

    bool operator==(const text_glyph &) const = default;  // field by field: the padding is not compared
};

// The direction of the paragraph a line belongs to: from the line's first strong character
// (left to right without one), or given, as for the lines of a wrapped paragraph.
enum class text_direction : uint8_t { automatic, ltr, rtl };

// What the caller keeps beside a cached line about its glyphs, one entry each (the renderer:
// where each one is in its glyph store), under a stamp of the caller's that says whether the
// entries still hold. A line shaped afresh has none (stamp 0); room for `count` entries is
// reserved with it and counted in the cache's budget, so filling them allocates nothing.
struct text_memo {
    uint64_t stamp;
    std::vector<uint64_t> entries;
};

struct text_line {
    const text_glyph *glyphs;  // `count` glyphs in visual order, left to right
    uint32_t count;
    int32_t advance;           // the line's width: the sum of its advances, font units
    text_memo *memo;           // the cached line's, valid as long as `glyphs`
};

struct text_shaped {
    std::vector<text_glyph> glyphs;  // as text_line.glyphs
    int32_t advance;                 // as text_line.advance
};

// The shaped-line cache's budget: least recently used lines are evicted while the lines held
// take more, except lines used in the open frame (text_layout_frame), which stay however many.
constexpr size_t text_cache_bytes = 4u << 20;
constexpr int text_layout_failed = -1;
constexpr int text_layout_too_wide = -2;

namespace textren {
int  text_layout_init(void);
void text_layout_free(void);
// The line of `len` bytes (no line feed in it), from the cache or shaped afresh and cached.
// *line stays valid until the next call of text_layout_line, text_layout_forget or
// text_layout_free.
int  text_layout_line(const text_fonts *fonts, const char *bytes, size_t len, text_line *line,
                      text_direction direction = text_direction::automatic);
// The line as the cache holds it, without shaping it or changing its recency; false when it is
// not cached. *line stays valid as text_layout_line's does.
bool text_layout_cached(const text_fonts *fonts, const char *bytes, size_t len, text_line *line,
                        text_direction direction = text_direction::automatic);
// The same line shaped afresh, the cache neither read nor changed.
int  text_layout_shape(const text_fonts *fonts, const char *bytes, size_t len, text_shaped *out,
                       text_direction direction = text_direction::automatic);
// Empties the cache: fonts or picks have changed under a key.
void text_layout_forget(void);
// Opens (true) or closes a frame: while one is open, no line used since it opened is evicted.
void text_layout_frame(bool open);
// Sets the cache's budget in bytes and returns the previous one; for tests.
size_t text_layout_set_budget(size_t bytes);
// Bytes the cached lines hold.
size_t text_layout_cache_bytes(void);
// Lines shaped afresh (cache misses) since init; for tests and benchmarks.
uint64_t text_layout_misses(void);
}  // namespace textren
using textren::text_layout_init;
using textren::text_layout_free;
using textren::text_layout_line;
using textren::text_layout_cached;
using textren::text_layout_shape;
using textren::text_layout_forget;
using textren::text_layout_frame;
using textren::text_layout_set_budget;
using textren::text_layout_cache_bytes;
using textren::text_layout_misses;
