// The fields of a font's printable ASCII glyphs as one byte string, so that two builds of the
// generator can be compared bit for bit. Per codepoint 32 to 126: five int32 values (codepoint,
// msdf_genGlyph's result, width, height, yOffset; the last three 0 without a field), then the
// field's floats as they are in memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "msdf/msdf.hpp"

constexpr uint32_t kDumpBorder = 4;     // the atlas's border, pixels
constexpr float kDumpRange = 0.0625f;   // the atlas's range, outline units

inline std::string dump_fields(stbtt_fontinfo *font, float pixelHeight)
{
    std::string out;
    float scale = stbtt_ScaleForPixelHeight(font, pixelHeight);
    for (int32_t code = 32; code <= 126; code++) {
        msdf_Result r = {};
        int32_t made = msdf_genGlyph(&r, font, stbtt_FindGlyphIndex(font, code), kDumpBorder, scale, kDumpRange, nullptr);
        int32_t head[5] = {code, made, made ? r.width : 0, made ? r.height : 0, made ? r.yOffset : 0};
        out.append((const char *)head, sizeof head);
        if (made) {
            out.append((const char *)r.rgb, (size_t)r.width * (size_t)r.height * 3 * sizeof(float));
            free(r.rgb);
        }
    }
    return out;
}
