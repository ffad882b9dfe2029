// font_check: the checks a font file and each glyph pass before stb_truetype reads them (see
// font.hpp for what a refused font or glyph gives). Each reads only the bytes it is given and
// the record over them, so glyphs can be checked on several threads at once. Results: 0 when
// the file or glyph passes, -1 when it is refused.
#pragma once

#include <cstdint>

#include <stb/stb_truetype.h>  // the font record the checks set up and read

// --- limits of what one glyph may cost ---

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

// --- checks ---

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
