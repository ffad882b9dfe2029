// The straightforward generator kept as the judge of the library's optimised one (see
// msdf_reference.cpp): the same entry points on the same records, giving the fields the
// library must reproduce bit for bit.
#pragma once

#include "msdf/msdf_internal.hpp"

namespace msdf_reference {

// As msdf_genGlyph.
int genGlyph(msdf_Result *result, stbtt_fontinfo *font, int stbttGlyphIndex, uint32_t borderWidth, float scale,
             float range, msdf_AllocCtx *alloc);

// As msdf_genOutline: a hand-made vertex list (from the system allocator, given back through
// alloc->free) through the whole pipeline.
int genOutline(msdf_Result *result, int glyphIdx, const msdf_Box *box, stbtt_vertex *verts, int num_verts,
               int reverse, uint32_t borderWidth, float scale, float range, const msdf_AllocCtx *alloc);

}  // namespace msdf_reference
