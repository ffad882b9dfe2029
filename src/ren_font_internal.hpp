// ren_font_internal: the renderer's fonts (ren_font.cpp) as the typeset path and the tests see
// them: the font record, the live fonts, and the fonts a line drawn with a font may use. Results:
// 0 on success, -1 with ren_errno set on failure, or a pointer that is null on failure.
#pragma once

#include <cstdint>
#include <vector>

#include "font_face.hpp"
#include "ren.hpp"
#include "text_layout.hpp"

struct ren_font {
    font_face face;                 // its own bytes, checked, with its HarfBuzz font
    std::vector<ren_font *> chain;  // fallbacks in the order they were added
    bool system_fallback;           // after the chain, fontconfig's pick per character
};

// The default font over the start-up font's bytes (copied): 0, or -1 with ren_errno set.
int  ren_fonts_init(const char *bytes, int32_t size);
// Frees every font, the system fallback's included.
void ren_fonts_free(void);

// `font` when it is a live font, else null with ren_errno = REN_INVAL.
ren_font *ren_font_checked(ren_font *font);

// The fonts a line drawn with `font` may use, numbered as text_layout reports them: 0 the font,
// then its chain, then the system fallback's fonts. Valid until the next change of any chain.
text_fonts ren_font_line_fonts(ren_font *font);
// The face of font `index` of ren_font_line_fonts(font).
const font_face *ren_font_face_of(const ren_font *font, uint32_t index);

// --- from the typeset path (ren_typeset.cpp) ---

// The check every font entry point makes first: 0 when the typeset path is started, else -1
// with ren_errno set.
int  ren_typeset_check(void);
// ren_typeset_check for a call that only reads fonts or queues quads: in a batch such a call makes
// no GL call unless it uploads a glyph or draws, and the context is checked there (and by ren_begin
// and ren_end) instead of at every queued label.
int  ren_typeset_check_queued(void);
// The checks of every drawing and measuring call with a font: the typeset path started, a live
// font, a string and a result (`out`) that are not null, a size in range; 0, or -1 with
// ren_errno set.
int  ren_typeset_check_call(ren_font *font, const void *str, const void *out, float size);
// The error code of a failed layout (text_layout's result): a line too wide to lay out is out
// of range, anything else (no memory) is the font's.
int  ren_layout_error(int result);
// A glyph placed by its caller: font `font` of ren_font_line_fonts, its glyph id, its origin in
// drawable pixels.
struct ren_placed_glyph {
    uint32_t font;
    uint32_t glyph;
    float x, y;
};
// Draws `count` placed glyphs of `font`'s line fonts at `size` as one call; 0, or -1 with
// ren_errno set.
int  ren_typeset_draw_glyphs(ren_font *font, const ren_placed_glyph *glyphs, size_t count, float size,
                             ren_color color);
// In a batch, draws what is queued (under a save of the host's state) and keeps the batch open;
// 0 also outside a batch, or -1 with ren_errno set. Its callers have checked the context.
int  ren_typeset_draw_batch(void);
// A face is about to be freed: its glyphs leave the glyph store.
void ren_typeset_forget_face(const font_face *face);
