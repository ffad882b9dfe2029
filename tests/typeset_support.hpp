// Support of the typeset text tests: the font they use (DejaVu Sans), a layout of a line computed
// here with HarfBuzz and FriBiDi directly (the reference the module's layout is judged by), a
// renderer started on that font in a window of the test's own, and the reference's glyph places.
#pragma once

#include <cstdint>  // SIZE_MAX
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fribidi.h>
#include <gtest/gtest.h>
#include <hb.h>
#include <hb-ot.h>  // the horizontal header's metrics

#include "font_internal.hpp"
#include "font_priv.hpp"
#include "glyph_reference.hpp"
#include "ren_internal.hpp"
#include "support.hpp"

namespace typeset {

inline const std::string dejavu_sans = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSans.ttf";

// A glyph of a reference layout: font units, x from the line's start, y up from the baseline.
struct ref_glyph {
    uint32_t glyph;
    int32_t x, y;
    bool operator==(const ref_glyph &) const = default;
};

struct ref_line {
    std::vector<ref_glyph> glyphs;
    int32_t advance = 0;
};

// Marks the constructor of hb_font that takes the font's bytes rather than a path.
struct from_bytes_t {};
inline constexpr from_bytes_t from_bytes;

// HarfBuzz over a font file of the test's own.
struct hb_font {
    std::string bytes;
    hb_blob_t *blob;
    hb_face_t *face;
    hb_font_t *font;

    explicit hb_font(const std::string &path = dejavu_sans) : hb_font(support::read_file(path), from_bytes) {}
    hb_font(std::string font_bytes, from_bytes_t)
        : bytes(std::move(font_bytes)),
          blob(hb_blob_create(bytes.data(), (unsigned)bytes.size(), HB_MEMORY_MODE_READONLY, nullptr, nullptr)),
          face(hb_face_create(blob, 0)), font(hb_font_create(face))
    {
    }
    ~hb_font()
    {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    hb_font(const hb_font &) = delete;
    hb_font &operator=(const hb_font &) = delete;

    // The horizontal header's ascender, descender (negative) and line gap, font units.
    struct vertical { hb_position_t ascent = 0, descent = 0, line_gap = 0; };
    vertical hhea() const
    {
        vertical v;
        hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &v.ascent);
        hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &v.descent);
        hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &v.line_gap);
        return v;
    }

    // A line of one script and one direction shaped whole, its properties guessed by HarfBuzz.
    ref_line shape(const std::string &text) const
    {
        hb_buffer_t *buf = hb_buffer_create();
        hb_buffer_add_utf8(buf, text.data(), (int)text.size(), 0, (int)text.size());
        hb_buffer_guess_segment_properties(buf);
        hb_shape(font, buf, nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
        ref_line line;
        for (unsigned i = 0; i < n; i++) {
            line.glyphs.push_back({info[i].codepoint, line.advance + pos[i].x_offset, pos[i].y_offset});
            line.advance += pos[i].x_advance;
        }
        hb_buffer_destroy(buf);
        return line;
    }

    // The nominal glyphs of a line's characters in FriBiDi's visual order (mirrored where the
    // algorithm mirrors), paragraph direction from the first strong character.
    std::vector<uint32_t> visual_glyphs(const std::string &text) const
    {
        std::vector<FriBidiChar> logical(text.size() + 1), visual(text.size() + 1);
        const FriBidiStrIndex n =
            fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, text.c_str(), (FriBidiStrIndex)text.size(), logical.data());
        FriBidiParType direction = FRIBIDI_PAR_ON;
        if (!fribidi_log2vis(logical.data(), n, &direction, visual.data(), nullptr, nullptr, nullptr))
            throw std::runtime_error("fribidi_log2vis");
        std::vector<uint32_t> glyphs;
        for (FriBidiStrIndex i = 0; i < n; i++) {
            hb_codepoint_t g = 0;
            hb_font_get_nominal_glyph(font, visual[(size_t)i], &g);
            glyphs.push_back(g);
        }
        return glyphs;
    }
};

// The renderer started on DejaVu Sans in a window of its own: by ren_init_font on the context it
// makes for the window, or, for a core profile, by ren_init_context on a 3.3 core context the
// test makes as a host would; released with the object.
struct started {
    support::sdl_window window;
    SDL_GLContext host_ctx = nullptr;

    explicit started(int w = 600, int h = 200, bool core = false) : window(w, h)
    {
        if (!core) {
            if (ren_init_font(window.win, dejavu_sans.c_str()) != 0)
                throw std::runtime_error(std::string("ren_init_font: ") + ren_strerror());
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        host_ctx = SDL_GL_CreateContext(window.win);
        if (!host_ctx)
            throw std::runtime_error(std::string("SDL_GL_CreateContext: ") + SDL_GetError());
        if (ren_init_context(dejavu_sans.c_str()) != 0)
            throw std::runtime_error(std::string("ren_init_context: ") + ren_strerror());
    }
    ~started()
    {
        ren_free();
        if (host_ctx)
            SDL_GL_DeleteContext(host_ctx);
    }
    started(const started &) = delete;
    started &operator=(const started &) = delete;

    static float scale(float size) { return stbtt_ScaleForPixelHeight(&font_priv_of(ren.font)->stb, size); }
    static const stbtt_fontinfo &font() { return font_priv_of(ren.font)->stb; }
};

// Clears the w by h window to black, draws `text` in white with `font` and reads the frame back as
// coverage (the red channel / 255).
inline glyph_reference::coverage_image drawn_coverage(ren_font *font, const std::string &text, float x, float y,
                                                      float size, int w, int h)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ren_font_draw(font, text.c_str(), x, y, size, ren_color{255, 255, 255, 255}), 0) << ren_strerror();
    glFinish();
    const support::rgb_image shot = support::read_framebuffer(w, h);
    return glyph_reference::coverage_from_bytes(shot.px.data(), w, h, w * 3, 3, 0);
}

// While it lives, every new glyph's field is made during its call, as the cases on the glyph
// store and its workers expect; no call draws stand-ins.
struct fields_at_once {
    size_t was = ren_stand_in_glyphs;
    fields_at_once() { ren_stand_in_glyphs = SIZE_MAX; }
    ~fields_at_once() { ren_stand_in_glyphs = was; }
    fields_at_once(const fields_at_once &) = delete;
    fields_at_once &operator=(const fields_at_once &) = delete;
};

// The glyphs of `text` placed as the test's own HarfBuzz layout puts them, each line shaped
// whole, the pen on the first baseline at (x, y), each next line one line height lower; sizes
// are those of `font` (the renderer's start-up font by default), which must be hb's font.
inline std::vector<glyph_reference::placed_glyph> reference_layout(const hb_font &hb, const std::string &text,
                                                                   float x, float y, float size,
                                                                   const stbtt_fontinfo *font = nullptr)
{
    const float scale = font ? stbtt_ScaleForPixelHeight(font, size) : started::scale(size);
    const auto m = hb.hhea();
    const float line_height = (float)(m.ascent - m.descent + m.line_gap) * scale;
    std::vector<glyph_reference::placed_glyph> out;
    size_t start = 0;
    for (float base = y;; base += line_height) {
        const size_t end = text.find('\n', start);
        const ref_line line = hb.shape(text.substr(start, end == std::string::npos ? end : end - start));
        for (const ref_glyph &g : line.glyphs)
            out.push_back({(int)g.glyph, x + (float)g.x * scale, base - (float)g.y * scale});
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

}  // namespace typeset
