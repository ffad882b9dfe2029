// ren_text: draws a UTF-8 string as one textured quad per codepoint from the font atlas.
//
// Pixel space has its origin at the window's top-left corner, y growing downward. A glyph's
// quad hangs from the pen: its top edge lies at the pen's y and carries the cell's first
// atlas row, so glyphs stand upright. The pen moves right by the glyph's field width, a line
// feed moves it 20 pixels down without returning to the start x. All quads of one string go
// to the GL in one upload and one draw call, clipped to the string's box; only when a new
// glyph takes the cell of a glyph already queued are the queued quads drawn first. A glyph
// generated during the call goes to the texture as its own cell, and the atlas image file is
// rewritten once at the end of a call that added glyphs.
//
// A call binds everything it uses and puts the host's GL state back (ren_gl_state.hpp), but
// for the scissor box, which stays in force.

#include <algorithm>  // copy of one quad's indices
#include <bitset>     // the cells queued in one call
#include <climits>    // INT_MAX: the quad index buffer's size is an int
#include <cstdlib>    // getenv: the switch that turns the atlas image file off
#include <cstring>    // strcmp
#include <vector>     // the quad indices before their upload

#include <unicode/utf8.h>  // U8_NEXT_OR_FFFD: UTF-8 decoding with maximal-subpart U+FFFD

#include "font_internal.hpp"  // the atlas grid: a glyph's cell from its position
#include "ren_gl_state.hpp"
#include "ren_font_internal.hpp"  // the batch drawn first
#include "ren_internal.hpp"

// --- constants ---

constexpr int32_t line_advance = 20;               // pixels a line feed moves the pen down
constexpr int32_t longest_sequence = 4;            // bytes of the longest UTF-8 sequence
constexpr const char *atlas_png = "./atlas.png";   // rewritten by every call that adds glyphs
constexpr const char *no_png_variable = "TEXTREN_NO_ATLAS_PNG";  // "1": no atlas image file

// --- module state ---

namespace textren {
ren_counters ren_test_counters;
}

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

// The state of an atlas draw: the fixed-function state of text, with the destination's alpha
// blended as its colour is (the start-up's blending), clipped to the box (x, y, w, h) of pixel
// space, which the scissor takes in GL window coordinates (origin at the lower-left corner).
// Inside the caller's gl_state_scope.
void set_text_state(int32_t x, int32_t y, int32_t w, int32_t h)
{
    gl_set_text_draw_state(GL_SRC_ALPHA, ren_drawable_width, ren_drawable_height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, wrapping_add(ren_drawable_height, -int64_t{y} - h), w, h);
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

// Rewrites the atlas image file once, when the drawing call that owns it has added glyphs,
// on whichever path the call returns.
struct atlas_png_on_exit {
    bool added = false;  // a glyph was generated during the call
    ~atlas_png_on_exit()
    {
        if (added)
            ren_write_atlas_png();
    }
};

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
    if (ren_require_context() != 0)
        return -1;
    // A box of negative size would be the GL's error at glScissor; it is refused before any
    // GL call instead.
    if (!str || w < 0 || h < 0) {
        ren_errno = REN_INVAL;
        return -1;
    }
    if (ren_typeset_draw_batch() != 0)  // a batch's text lies under this call's
        return -1;
    gl_state_scope host;
    host.keep = GL_KEEP_SCISSOR;  // callers may rely on the text box staying in force
    scope_exit drop_queue{[] { vtstack_clear(&ren.font_stack); }};
    set_text_state(x, y, w, h);

    std::bitset<font_cells> queued;  // cells that quads of the stack show
    int32_t gx = x, gy = y;
    int32_t updated = 0;  // set by every glyph request
    atlas_png_on_exit png;
    for (const char *s = str;;) {
        const auto [cp, ret] = decode(s);
        if (cp == 0)
            break;
        const font_glyph *g = font_get_glyph_texture(ren.font, cp, &updated);
        if (!g) {
            ren_errno = REN_FONT;
            return -1;
        }
        const uint32_t cell = font_slot_of(g);
        if (updated) {
            // The texture still shows the cell's old glyph to the quads queued for it.
            if (queued.test(cell)) {
                if (ren_draw_font_stack() != 0) {
                    ren_errno = REN_DRAW;
                    return -1;
                }
                vtstack_clear(&ren.font_stack);
                queued.reset();
            }
            if (ren_upload_glyph_cell(g) != 0) {
                ren_errno = REN_TEXTURE;
                return -1;
            }
        }
        png.added |= updated != 0;
        queue_glyph(g, gx, gy);
        queued.set(cell);
        gx = wrapping_add(gx, g->w);
        if (cp == '\n')
            gy = wrapping_add(gy, line_advance);
        s += ret;
    }
    if (ren_draw_font_stack() != 0 || gl_take_errors()) {
        ren_errno = REN_DRAW;
        return -1;
    }
    return 0;
}

// The element buffer bound (with its vertex array) draws at least `quads` quads, quad k as the
// triangles (4k, 4k+1, 4k+2) and (4k, 4k+2, 4k+3): the halves GL_QUADS splits it into.
// *covered is the count it already draws; it grows by doubling. 0, or -1 when the indices
// cannot be stored.
int ren_cover_quads(int quads, int *covered)
{
    if (quads <= *covered)
        return 0;
    int64_t capacity = *covered > 0 ? *covered : 64;
    while (capacity < quads)
        capacity *= 2;
    if (capacity * 6 * int64_t{sizeof(GLuint)} > INT_MAX)
        return -1;
    std::vector<GLuint> indices(static_cast<size_t>(capacity) * 6);
    for (size_t k = 0; k < static_cast<size_t>(capacity); k++) {
        const GLuint first = static_cast<GLuint>(4 * k);
        const GLuint quad[6] = {first, first + 1, first + 2, first, first + 2, first + 3};
        std::copy(quad, quad + 6, indices.begin() + static_cast<std::ptrdiff_t>(6 * k));
    }
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)),
                 indices.data(), GL_STATIC_DRAW);
    *covered = static_cast<int>(capacity);
    return 0;
}

// Binds the program, vertex array, buffer and atlas texture it uses and leaves them bound
// (the caller's gl_state_scope puts the host's back). -1 when the quads cannot be indexed.
int ren_draw_font_stack(void)
{
    const int count = ren.font_stack.idx;
    glUseProgram(ren.font_prog);
    glBindVertexArray(ren.vertex_array);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ren.font_texture);
    glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * GLsizeiptr{sizeof(v_text)},
                 ren.font_stack.items, GL_STREAM_DRAW);
    // Vertices 4k to 4k + 3 are the k-th glyph's quad.
    if (ren.quad_indices && ren_cover_quads(count / 4, &ren.index_quads) != 0)
        return -1;
    if (ren.quad_indices)
        glDrawElements(GL_TRIANGLES, count / 4 * 6, GL_UNSIGNED_INT, nullptr);
    else
        glDrawArrays(GL_QUADS, 0, count);
    ren_test_counters.draws++;
    ren_test_counters.last_draw_vertices = count;
    return 0;
}

namespace textren {
// The upload goes to the atlas texture on unit 0 whatever the host has bound, reading the
// atlas image as it lies in memory (no unpack buffer, rows one after another). -1 when the GL
// refuses it.
int update_font_texture(void)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ren.font_texture);
    gl_unpack_from_memory();
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(ren.font->width),
                    static_cast<GLsizei>(ren.font->height), GL_RGB, GL_UNSIGNED_BYTE,
                    ren.font->atlas);
    ren_test_counters.atlas_uploads++;
    if (gl_take_errors())
        return -1;
    ren_write_atlas_png();
    return 0;
}
}  // namespace textren

// The cell is read in place from the atlas image: rows of the atlas's width, starting at the
// cell's corner, tightly packed. The caller's gl_state_scope puts the host's unpack state back.
int ren_upload_glyph_cell(const font_glyph *g)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ren.font_texture);
    gl_unpack_from_memory();
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(ren.font->width));
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, static_cast<GLint>(g->u));
    glPixelStorei(GL_UNPACK_SKIP_ROWS, static_cast<GLint>(g->v));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(g->u), static_cast<GLint>(g->v),
                    static_cast<GLsizei>(glyph_w), static_cast<GLsizei>(glyph_h), GL_RGB,
                    GL_UNSIGNED_BYTE, ren.font->atlas);
    ren_test_counters.cell_uploads++;
    return gl_take_errors() ? -1 : 0;
}

void ren_write_atlas_png(void)
{
    const char *off = getenv(no_png_variable);
    if (off && strcmp(off, "1") == 0)
        return;
    font_dump(ren.font, atlas_png);
    ren_test_counters.png_writes++;
}
