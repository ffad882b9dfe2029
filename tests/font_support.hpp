// Fixtures of the font atlas's tests: the fonts, loaded atlases and generated fields released
// with their objects, and comparisons of atlas images and cells.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_truetype.h>

#include "cache_internal.hpp"
#include "font.hpp"
#include "font_check.hpp"
#include "font_internal.hpp"
#include "font_priv.hpp"
#include "cache.hpp"
#include "font_workers.hpp"
#include "msdf/msdf.hpp"
#include "msdf/msdf_internal.hpp"  // msdf_fieldGeometry: where the generator samples
#include "support.hpp"


inline const std::string dejavu_mono = support::font_source;
inline const std::string nimbus_sans = TEXTREN_NIMBUS_SANS;

// Glyphs that are tall or wide at the atlas scale: brackets reach from below the baseline to
// above the capitals, U+00C5 carries its ring above a capital, U+01FA is missing from the
// font (its missing-glyph box is drawn), U+2588 fills the whole line height and more.
inline const std::vector<uint32_t> tall_or_wide = {'(', ')', '[', ']', '{', '}', '|', '@', '_', 'j', 'Q',
                                            0x00C5, 0x00C7, 0x01FA, 0x2588, 0x2014, 0x2551, 0x256C,
                                            0x222B, 0x2320};

inline std::vector<uint32_t> printable_ascii()
{
    std::vector<uint32_t> codes;
    for (uint32_t c = 32; c <= 126; c++)
        codes.push_back(c);
    return codes;
}

struct cell_origin {
    uint32_t u, v;
};

// Where the cell of slot n lies: 128 cells per row, 4 rows.
inline cell_origin slot_origin(uint32_t n) { return {32 * (n % 128), 32 * (n / 128)}; }

// A font atlas record loaded from a font file, released with the object.
struct loaded_atlas {
    font_atlas *atlas = font_init();
    int32_t result;

    explicit loaded_atlas(const std::string &path = dejavu_mono) : result(font_load(atlas, path.c_str())) {}
    ~loaded_atlas() { font_free(atlas); }
    loaded_atlas(const loaded_atlas &) = delete;
    loaded_atlas &operator=(const loaded_atlas &) = delete;

    font_priv *priv() const { return font_priv_of(atlas); }
    std::vector<uint8_t> image() const { return {atlas->atlas, atlas->atlas + font_atlas_bytes}; }
};

// A field straight from the generator (system allocator), released with the object.
struct generated_field {
    msdf_Result r{};
    int ok;

    generated_field(font_priv *priv, int glyph, uint32_t border)
        : ok(msdf_genGlyph(&r, &priv->stb, glyph, border, priv->scale, font_range, nullptr))
    {
    }
    ~generated_field()
    {
        if (ok)
            free(r.rgb);
    }
    generated_field(const generated_field &) = delete;
    generated_field &operator=(const generated_field &) = delete;

    int width() const { return ok ? r.width : 0; }
    int height() const { return ok ? r.height : 0; }
};

// An atlas-sized image filled with a pattern that no glyph writes by chance in every byte.
inline std::vector<uint8_t> pattern_image()
{
    std::vector<uint8_t> img(font_atlas_bytes);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = (uint8_t)(i * 7 % 251 + 1);
    return img;
}

// Number of bytes that differ between two atlas images outside the cell at (u, v).
inline size_t changed_outside_cell(const std::vector<uint8_t> &before, const uint8_t *after, cell_origin cell)
{
    size_t changed = 0;
    for (uint32_t y = 0; y < font_atlas_h; y++) {
        for (uint32_t x = 0; x < font_atlas_w; x++) {
            bool in_cell = x >= cell.u && x < cell.u + glyph_w && y >= cell.v && y < cell.v + glyph_h;
            size_t at = 3 * ((size_t)y * font_atlas_w + x);
            if (!in_cell)
                changed += (before[at] != after[at]) + (before[at + 1] != after[at + 1]) +
                           (before[at + 2] != after[at + 2]);
        }
    }
    return changed;
}

// Number of bytes in the w by h corner of the cell at (u, v) that are not the ramped values
// of the field's first w columns and h rows.
inline size_t cell_mismatches(const uint8_t *image, cell_origin cell, const float *rgb, int field_width, uint32_t w,
                       uint32_t h)
{
    size_t wrong = 0;
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            for (uint32_t c = 0; c < 3; c++) {
                uint8_t want = font_ramp(rgb[((size_t)field_width * y + x) * 3 + c]);
                wrong += image[3 * ((size_t)(cell.v + y) * font_atlas_w + cell.u + x) + c] != want;
            }
        }
    }
    return wrong;
}

inline bool cell_is_black(const uint8_t *image, cell_origin cell)
{
    for (uint32_t y = 0; y < glyph_h; y++) {
        const uint8_t *row = image + 3 * ((size_t)(cell.v + y) * font_atlas_w + cell.u);
        if (std::any_of(row, row + 3 * glyph_w, [](uint8_t b) { return b != 0; }))
            return false;
    }
    return true;
}

inline std::string code_name(uint32_t code)
{
    char s[16];
    snprintf(s, sizeof s, "U+%04X", code);
    return s;
}

class FontAtlas : public ::testing::Test {
protected:
    loaded_atlas font;

    void SetUp() override { ASSERT_EQ(font.result, 0); }
    int glyph_of(uint32_t code) { return stbtt_FindGlyphIndex(&font.priv()->stb, (int)code); }
};
