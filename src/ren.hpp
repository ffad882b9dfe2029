// ren: draws UTF-8 text in an OpenGL window from the font atlas's distance fields.
//
// Calling order, all on the thread of the start-up: one start-up, then any number of
// ren_render_text and ren_update_viewport, then ren_free; after ren_free a new start-up may
// follow. The start-ups:
//   ren_init(w)                  makes a context for the window, reads ./monospace.ttf and the
//                                two shader files from the working directory, and ends the
//                                program (exit status 1) when the font file cannot be read;
//   ren_init_font(w, path)       the same with the font at `path` and the shaders built into
//                                the library: no files beside the program;
//   ren_init_context(path)       the host's context current on this thread (compatibility or
//                                3.3+ core profile, made through GLX or EGL), the font at
//                                `path`, the built-in shaders; ren_free then leaves the host's
//                                context alone.
// Pixel positions are drawable pixels with their origin at the top-left corner and y growing
// downward (ren_init takes the window size, the other start-ups the drawable size, which
// differs on HiDPI screens; ren_update_viewport sets it anew). Results: 0 on success; on
// failure -1 (ren_init may also return the GL loader's code) with the reason in
// ren_strerror(). A call before a start-up or after ren_free fails with "Renderer not
// initialised"; a second start-up while one is live fails; a second ren_free does nothing.
// A failed start-up leaves nothing behind, so another may follow.
//
// One context: every call runs on the context current at the start-up. Under another context,
// or none, a call touches none of that context's objects and fails with "Wrong OpenGL
// context"; ren_free there releases the module's memory and forgets its GL names without
// deleting them (they died with their context, or go with it), and a new start-up may follow.
// Call ren_free before destroying the context where you can: the names are then deleted.
//
// GL state: a drawing call binds what it uses and puts back the host's program, vertex array,
// array and element buffers, active texture unit and unit 0's texture and sampler, pixel unpack
// state, blending, culling and depth test, polygon mode, primitive restart and viewport; the
// host's framebuffer, colour mask, stencil and depth buffers stay in force. ren_render_text
// leaves its scissor box (and the scissor test) in force; ren_draw_text draws under the host's
// scissor state as it finds it. Uploads, the start-up's included, read memory with the unpack
// state the module sets, whatever the host's. GL errors pending when a call begins are taken
// and not reported; errors raised by the module's own calls are reported, and none is left
// pending. Drawing neither clears nor presents the frame: the host swaps buffers.
//
// A glyph drawn for the first time is generated and its atlas cell uploaded; a drawing call
// that added glyphs then rewrites "./atlas.png" in the working directory, once, unless the
// environment has TEXTREN_NO_ATLAS_PNG=1. TEXTREN_THREADS (the font's loading threads) is in
// font.hpp.
#pragma once

#include <cstdint>
#include <cstddef>  // size_t: the length of font bytes

struct SDL_Window;  // the host's window (SDL2); this header needs no SDL include path

struct vec2_i {
    union { int32_t x, u; };  // x/u and y/v: same type, GCC defines the punning
    union { int32_t y, v; };
};
struct v_text { vec2_i pos; vec2_i uv; };   // pixel position; atlas texel position in pixels
struct v_col  { vec2_i pos; vec2_i col; };  // pixel position; colour data

// A growable array of vertices: `items` holds `size` elements of which `idx` are in use.
template <class T> struct vstack {
    T *items;  // heap array, null until the first growth; owned by the stack
    int size;  // capacity in elements
    int idx;   // elements in use; the position of the next push
};
using vtstack = vstack<v_text>;
using vcstack = vstack<v_col>;

namespace textren {
vtstack vtstack_init(void);
int     vtstack_grow(vtstack *stack, int step);       // 0, or -1 with the stack unchanged
int     vtstack_push(vtstack *stack, const v_text *e); // 0, or -1 with nothing stored
v_text  vtstack_pop(vtstack *stack);                   // the top element, or all zero
int     vtstack_clear(vtstack *stack);                 // keeps the storage
int     vtstack_free(vtstack *stack);
}  // namespace textren
using textren::vtstack_init;
using textren::vtstack_grow;
using textren::vtstack_push;
using textren::vtstack_pop;
using textren::vtstack_clear;
using textren::vtstack_free;

namespace textren {
vcstack vcstack_init(void);
int     vcstack_grow(vcstack *stack, int step);
int     vcstack_push(vcstack *stack, const v_col *e);
v_col   vcstack_pop(vcstack *stack);
int     vcstack_clear(vcstack *stack);
int     vcstack_free(vcstack *stack);
}  // namespace textren
using textren::vcstack_init;
using textren::vcstack_grow;
using textren::vcstack_push;
using textren::vcstack_pop;
using textren::vcstack_clear;
using textren::vcstack_free;

int         ren_init(SDL_Window *w);
int         ren_init_font(SDL_Window *w, const char *font_path);
int         ren_init_context(const char *font_path);
// Sets the drawable size in pixels and the GL viewport (0, 0, w, h).
int         ren_update_viewport(int w, int h);
int         ren_free(void);
// Draws str with the pen starting at (x, y), clipped to the box from (x, y) to (x + w, y + h).
// The scissor test stays enabled with that box after the call: a host that clears or draws
// the whole frame afterwards sets its own scissor state first. `size` has no effect: the
// glyph size is fixed by the atlas.
int         ren_render_text(const char *str, int x, int y, int w, int h, int size);
const char *ren_strerror(void);

// --- typeset text ---
//
// Text as a UI sets it: each line laid out by the Unicode Bidirectional Algorithm and shaped
// (kerning, ligatures, marks), drawn at any size from 6 to 512 pixels in one colour. `size` is
// the pixel height from the font's ascent to its descent; (x, y) is the pen on the first line's
// baseline in drawable pixels (origin top-left, y down); each line feed starts a new line
// line_height lower at x. The host's scissor state applies as it is (on: clipped to its box)
// and the host's GL state is left as it was. The colour is sRGB, as a designer writes it: with
// GL_FRAMEBUFFER_SRGB on an sRGB framebuffer it is taken to linear before blending, so the
// pixel stored is the colour asked for.
// Both need a started renderer; -1 with the reason in ren_strerror() for a null string or
// box, a size out of range or a call before start-up.
struct ren_color { uint8_t r, g, b, a; };  // alpha multiplies the glyphs' coverage
struct ren_text_box {
    float width;        // the widest line's advance, pixels
    float ascent;       // the font's ascent, pixels above the baseline (positive)
    float descent;      // the font's descent, pixels (negative: below the baseline)
    float line_height;  // baseline to baseline, pixels
    int lines;          // line feeds + 1
};
int ren_draw_text(const char *str, float x, float y, float size, ren_color color);
int ren_measure_text(const char *str, float size, ren_text_box *box);

// An outline and a shadow drawn with the typeset text, from the same distance fields and in
// the same draw: the shadow under the outline under the fill, each blended as the fill is.
// The outline covers the glyph grown by outline_width (its corners stay sharp as the glyph's);
// the fill is drawn over it. The shadow is the glyph's fill moved by (shadow_dx, shadow_dy);
// with a softness it falls from full, softness / 2 inside the moved edge, to none, softness / 2
// outside. The field holds distances up to size / 8 pixels from the edge at the drawn size, so
// each draw clamps outline_width to size / 8 - 0.5 (its own edge half a pixel wide must fit)
// and shadow_softness to size / 4.
struct ren_text_effect {
    ren_color outline;           // alpha 0: none
    float outline_width;         // pixels outside the glyph's edge
    ren_color shadow;            // alpha 0: none
    float shadow_dx, shadow_dy;  // pixels, y down
    float shadow_softness;       // pixels over which the shadow fades; 0: a hard edge
};
// Sets the effect for the typeset draws that follow (NULL: none) until the next call or
// ren_free; a start-up begins with none. -1 with REN_NOT_READY before a start-up, and with
// REN_RANGE for a negative or non-finite width or softness or a non-finite offset, leaving the
// effect as it was.
int ren_set_text_effect(const ren_text_effect *effect);

// --- fonts ---
//
// Fonts as objects, each drawn and measured as the typeset calls above draw the start-up font
// (which is one of them: ren_default_font). A font is loaded from a file, from bytes (copied) or
// as the system font fontconfig picks for a pattern, and goes through the same checks as the
// start-up font; a refused font is NULL with "Font Error" and changes nothing else. A font is
// valid from its load until ren_font_free or ren_free, which frees them all.
//
// Fallback: a line drawn with a font is split at grapheme cluster boundaries into runs of the
// first font that has the cluster: the font itself, then its chain (ren_font_add_fallback) in
// order, then, with ren_font_system_fallback on, the font fontconfig picks for the character
// (loaded once and kept for the program's life; a character it cannot place is remembered too).
// A cluster no font has is drawn as the font's own missing glyph. A line's ascent, descent and
// line height are its first font's. Every call needs a started renderer; -1 with the reason in
// ren_strerror() otherwise, for a null or unknown font, a null string or a size out of range.
struct ren_font;                                                  // opaque
ren_font *ren_default_font(void);                                 // the start-up font; NULL outside a start-up
ren_font *ren_font_load(const char *path);                        // NULL on failure, the reason in ren_strerror()
ren_font *ren_font_load_mem(const void *data, size_t size);       // the bytes are copied
ren_font *ren_font_match(const char *pattern);                    // the system font fontconfig picks: "sans-serif:bold", "DejaVu Serif:italic", ":lang=ja"
int ren_font_add_fallback(ren_font *font, ren_font *fallback);    // appended to font's chain
int ren_font_system_fallback(ren_font *font, int on);             // after the chain, ask fontconfig per character (off by default)
int ren_font_free(ren_font *font);                                // refused for the default font; taken out of every chain
int ren_font_draw(ren_font *font, const char *str, float x, float y, float size, ren_color color);
int ren_font_measure(ren_font *font, const char *str, float size, ren_text_box *box);

// --- a frame's text in one go ---
//
// Between ren_begin and ren_end the typeset calls (ren_font_draw, ren_draw_text and the
// paragraph calls) queue their glyphs instead of drawing them; ren_end draws everything queued,
// in call order, under one save of the host's state, with the host's GL state at ren_end (its
// framebuffer, scissor and masks) in force. ren_render_text inside a batch first draws what is
// queued. Outside a batch every call draws at once. A second ren_begin before ren_end, or
// ren_end without ren_begin, is -1 with "Call out of order".
int ren_begin(void);   // typeset draws until ren_end are queued, not drawn
int ren_end(void);     // draws what was queued, in order, under one save of the host's state

// --- paragraphs ---
//
// A paragraph is text broken into lines: at every line feed and, when `width` > 0, where the
// Unicode line-breaking rules allow, each line taking as much as fits (a word wider than the
// width alone is broken between characters); spaces at the end of a line take no room. Each line
// is reordered by the Bidirectional Algorithm on its own, within its paragraph's direction (from
// its first strong character). Alignment places each line within `width` (within the widest
// line when `width` is 0); START is the left for a left-to-right paragraph and the right for a
// right-to-left one, END the other side. `max_lines` cuts the text; with `ellipsis` the last
// line kept is shortened between characters until it and "…" fit.
//
// Carets and hits are in the paragraph's own pixels (origin at the pen on the first baseline, y
// down) and in byte offsets of `str` at grapheme cluster boundaries (the end of the text is
// one): ren_font_caret gives the caret before byte `offset` (-1 with "Offset inside a
// character" for an offset inside a cluster), ren_font_hit the boundary nearest a point (on the
// nearest line; left of a line's start or right of its end, that line's start or end). A hit
// at a caret's x on its line gives the caret's offset back.
enum ren_align { REN_ALIGN_START, REN_ALIGN_END, REN_ALIGN_LEFT, REN_ALIGN_RIGHT, REN_ALIGN_CENTER };
struct ren_paragraph {
    float width;     // wrapping width in pixels; 0: lines end only at line feeds
    int align;       // a ren_align; START and END follow each paragraph's direction
    int max_lines;   // 0: all lines; otherwise the text is cut after this many
    int ellipsis;    // nonzero: a cut last line ends in U+2026 and fits the width
};
struct ren_caret { float x; float top; float bottom; int line; };  // pixels from the pen at the first baseline, y down
int ren_font_draw_paragraph(ren_font *font, const char *str, float x, float y, float size, ren_color color, const ren_paragraph *p);
int ren_font_measure_paragraph(ren_font *font, const char *str, float size, const ren_paragraph *p, ren_text_box *box);
int ren_font_caret(ren_font *font, const char *str, float size, const ren_paragraph *p, size_t offset, ren_caret *caret);
int ren_font_hit(ren_font *font, const char *str, float size, const ren_paragraph *p, float x, float y, size_t *offset);
