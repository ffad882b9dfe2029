// The path the font fuzz target drives, shared with the test that replays its findings: font
// bytes -> font_load_mem (the file check and the start-up glyphs) -> a table of codepoint and
// glyph-id lookups -> font_free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "font_internal.hpp"
#include "font_priv.hpp"

// Codepoints beyond the printable ASCII that loading generates: controls, Latin-1, Greek,
// Cyrillic, CJK, a supplementary-plane symbol, the largest codepoint and past it.
constexpr uint32_t fuzz_extra_codes[] = {0x00, 0x0A, 0x7F, 0xE9, 0xC5, 0x1FA, 0x3A9, 0x416, 0x1EC7, 0x4E2D,
                                         0xFFFD, 0xFFFF, 0x1D538, 0x1F600, 0x10FFFF, 0x110000, 0xFFFFFFFF};

// Glyph ids asked for directly, as a shaping path asks: the first few, the largest, beyond.
constexpr int fuzz_extra_glyphs[] = {0, 1, 2, 3, 4, 5, 9, 100, 0xFFFE, 0xFFFF, 0x10000, -1};

// Runs the bytes through the whole path; font_load_mem's result.
inline int32_t fuzz_font_bytes(const uint8_t *data, size_t size)
{
    font_atlas *atlas = font_init();
    int32_t result = font_load_mem(atlas, data, (int32_t)size);
    if (result == 0) {
        for (uint32_t code : fuzz_extra_codes)
            font_get_glyph_texture(atlas, code, nullptr);
        font_priv *priv = font_priv_of(atlas);
        msdf_AllocCtx ctx = priv->ctx;
        for (int glyph : fuzz_extra_glyphs) {
            msdf_Result field = {};
            if (font_generate_field(priv, glyph, &field, &ctx))
                ctx.free(field.rgb, ctx.ctx);
        }
    }
    font_free(atlas);
    return result;
}
