// msdf: glyph outline to multi-channel signed distance field (the generator's pipeline).
#include "msdf/msdf_internal.hpp"

int msdf_genGlyph(msdf_Result *result, stbtt_fontinfo *font, int stbttGlyphIndex, uint32_t borderWidth,
                  float scale, float range, msdf_AllocCtx *alloc)
{
    (void)result, (void)font, (void)stbttGlyphIndex, (void)borderWidth, (void)scale, (void)range, (void)alloc;
    return 0;
}
