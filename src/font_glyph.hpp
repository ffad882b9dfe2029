// font_glyph: the atlas entry of one glyph, shared by the font atlas and the glyph cache.
#pragma once

#include <cstdint>

struct font_glyph {
    uint32_t codepoint;  // the Unicode codepoint the entry belongs to
    uint32_t u;          // pixel column of the cell's left edge in the atlas
    uint32_t v;          // pixel row of the cell's top edge (row 0 = first row of the buffer)
    uint32_t w;          // width of the glyph's field in the cell, pixels (0 without outline)
    uint32_t h;          // height of the glyph's field in the cell, pixels (0 without outline)
};
