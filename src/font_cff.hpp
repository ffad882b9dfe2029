// font_cff: the checks of CFF outlines (OpenType fonts with a "CFF " table), walking the same
// structures with stb_truetype's own arithmetic against the table's real length, since
// stb_truetype takes the outer buffer as 512 MiB long and asserts on what it cannot parse.
// Results: true when the structure passes, false when the font or glyph is refused.
#pragma once

#include <cstdint>

#include <stb/stb_truetype.h>  // the font record whose CFF buffers the glyph check walks

// The CFF header, its four INDEXes, the Top DICT and everything stbtt_InitFont and the
// charstrings reach from it, in the `length` bytes of the table at `table`.
bool font_cff_fits(const uint8_t *table, uint32_t length);

// The glyph's charstring runs within the file and the limits of font_check.hpp; *vertices is
// then an upper bound on the vertices of its outline. The font must have passed font_cff_fits.
bool font_cff_glyph_fits(const stbtt_fontinfo *info, int glyph, uint32_t *vertices);
