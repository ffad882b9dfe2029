// ren_text: draws a UTF-8 string as one textured quad per codepoint from the font atlas.
//
// Pixel space has its origin at the window's top-left corner, y growing downward. A glyph's
// quad hangs from the pen: its top edge lies at the pen's y and carries the cell's first
// atlas row, so glyphs stand upright. The pen moves right by the glyph's field width, a line
// feed moves it 20 pixels down without returning to the start x. All quads of one string go
// to the GL in one upload and one draw call, clipped to the string's box.

#include <unicode/utf8.h>  // U8_NEXT_OR_FFFD: UTF-8 decoding with maximal-subpart U+FFFD

#include "ren_internal.hpp"

// --- constants ---

constexpr int32_t line_advance = 20;               // pixels a line feed moves the pen down
constexpr int32_t longest_sequence = 4;            // bytes of the longest UTF-8 sequence
constexpr const char *atlas_png = "./atlas.png";   // rewritten whenever a glyph is added

// --- module state ---

ren_counters ren_test_counters;

// --- private helpers ---

namespace {

// Pixel arithmetic for positions near the ends of the int range: the sum is taken in 64
// bits and wraps to 32 (a modular conversion), where a 32-bit sum would overflow.
int32_t wrapping_add(int32_t a, int64_t b)
{
    return static_cast<int32_t>(a + b);
}

// Bytes a decode at s may look at: those of the longest sequence, stopping before the first
// zero byte, so the terminator is never read as part of a sequence and nothing after it at all.
int32_t decode_bound(const char *s)
{
    int32_t n = 0;
    while (n < longest_sequence && s[n] != '\0')
        n++;
    return n;
}

// One decoded codepoint and the bytes it took. Returned by value, so that the codepoint of
// the common one-byte case stays in a register.
struct decoded {
    uint32_t cp;  // the codepoint, U+FFFD for an ill-formed sequence, 0 for the terminator
    size_t len;   // bytes processed, at least 1
};

// Decodes the sequence at s, whose lead byte is not ASCII, with ICU.
decoded decode_sequence(const char *s)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(s);
    int32_t i = 0;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, decode_bound(s), c);
    return decoded{static_cast<uint32_t>(c), static_cast<size_t>(i)};
}

// ren_decode_utf8's decoding. A byte below 0x80 is a sequence of its own, as ICU decodes it;
// the terminator decodes so too.
decoded decode(const char *s)
{
    const uint8_t lead = static_cast<uint8_t>(s[0]);
    if (lead < 0x80)
        return decoded{lead, 1};
    return decode_sequence(s);
}

v_text text_vertex(int32_t x, int32_t y, int32_t u, int32_t v)
{
    v_text t;
    t.pos.x = x;
    t.pos.y = y;
    t.uv.u = u;
    t.uv.v = v;
    return t;
}

// Queues the four corners of g's quad with its top-left corner at the pen (gx, gy), going
// around the rectangle from the bottom-left. A failed push drops only that vertex.
void queue_glyph(const font_glyph *g, int32_t gx, int32_t gy)
{
    const int32_t x1 = wrapping_add(gx, g->w), y1 = wrapping_add(gy, g->h);
    const int32_t u0 = static_cast<int32_t>(g->u), v0 = static_cast<int32_t>(g->v);
    const int32_t u1 = wrapping_add(u0, g->w), v1 = wrapping_add(v0, g->h);
    vstack_push4(&ren.font_stack, text_vertex(gx, y1, u0, v1), text_vertex(x1, y1, u1, v1),
                 text_vertex(x1, gy, u1, v0), text_vertex(gx, gy, u0, v0));
}

}  // namespace

// --- decoding ---

size_t ren_decode_utf8(const char *s, uint32_t *cp)
{
    const decoded d = decode(s);
    *cp = d.cp;
    return d.len;
}

// --- drawing ---

int ren_render_text(const char *str, int x, int y, int w, int h, int size)
{
    (void)size;  // the glyph size is fixed by the atlas
    int32_t gx = x, gy = y;
    int32_t updated = 0;  // set by every glyph request
    for (const char *s = str;;) {
        const auto [cp, ret] = decode(s);
        if (cp == 0)
            break;
        const font_glyph *g = font_get_glyph_texture(ren.font, cp, &updated);
        if (!g) {
            ren_errno = REN_FONT;
            return -1;
        }
        if (updated)
            update_font_texture();
        queue_glyph(g, gx, gy);
        gx = wrapping_add(gx, g->w);
        if (cp == '\n')
            gy = wrapping_add(gy, line_advance);
        s += ret;
    }
    // The box from (x, y) to (x + w, y + h) in pixel space, in GL window coordinates
    // (origin at the lower-left corner).
    glScissor(x, wrapping_add(ren_drawable_height, -int64_t{y} - h), w, h);
    ren_draw_font_stack();
    vtstack_clear(&ren.font_stack);
    return 0;
}

int ren_draw_font_stack(void)
{
    const int count = ren.font_stack.idx;
    glUseProgram(ren.font_prog);
    glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * GLsizeiptr{sizeof(v_text)},
                 ren.font_stack.items, GL_STREAM_DRAW);
    // Vertices 4k to 4k + 3 are the k-th glyph's quad; the atlas texture is bound for good.
    glDrawArrays(GL_QUADS, 0, count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    ren_test_counters.draws++;
    ren_test_counters.last_draw_vertices = count;
    return 0;
}

int update_font_texture(void)
{
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(ren.font->width),
                    static_cast<GLsizei>(ren.font->height), GL_RGB, GL_UNSIGNED_BYTE,
                    ren.font->atlas);
    ren_test_counters.atlas_uploads++;
    font_dump(ren.font, atlas_png);
    ren_test_counters.png_writes++;
    return 0;
}
