// ren_typeset: typeset text from the glyph cache's glyph-id entries and the coverage texture.
//
// Each line is laid out by text_layout (bidi runs in visual order, shaped by HarfBuzz) in font
// units, scaled to `size` with stbtt_ScaleForPixelHeight. A glyph's quad is its cell's field
// scaled by size / 32 and placed so that each texel's centre lands on the point the generator
// sampled for it; coverage comes from the median of the wide-ramp texture. All quads of a call
// go out in one draw of triangles, except that a glyph about to take the slot of a glyph already
// queued in this call first draws what is queued (its cell is about to change).
#include <algorithm>  // max, swap
#include <climits>    // INT_MAX: the vertex queue's capacity is an int
#include <cstring>    // memcpy of a cell for its upload
#include <new>        // bad_alloc: a full heap fails the call
#include <vector>

#include <GL/glew.h>

#include "builtin_shaders.hpp"  // the typeset program's sources, built into the library
#include "cache.hpp"            // cache_get: which slot a new glyph will take
#include "font_internal.hpp"    // glyph-id entries, their placement, the coverage image
#include "ren_gl_state.hpp"     // the host's state, saved and put back around each call
#include "ren_internal.hpp"
#include "ren_text_effect.hpp"  // the outline and shadow layers and their uniforms
#include "text_layout.hpp"

// --- constants ---

constexpr float min_size = 6.0f;     // smallest size drawn, pixels
constexpr float max_size = 512.0f;   // largest size drawn, pixels
constexpr float atlas_size = (float)glyph_h;  // the size at which the atlas's fields are drawn 1:1
constexpr int quad_vertices = 4;     // corners of a quad: bottom-left, bottom-right, top-right, top-left

// --- module state ---

namespace textren {
typeset_counters ren_typeset_counters;
}

namespace {

// A glyph-id cell's quad as floats, derived from its entry and placement when first drawn.
struct cell_quad {
    uint32_t key;        // the entry's key it was derived for; 0 for none
    float left, bottom;  // the quad's left and bottom edges from the glyph's origin, atlas pixels, y up
    float w, h;          // the quad's size, atlas pixels (the field kept in the cell)
    float u, v;          // the cell's top-left texel
};

// A glyph already looked up in the current call.
struct seen_glyph {
    uint32_t glyph;           // font glyph id
    uint32_t stamp;           // typeset_state.seen_stamp when it was found; others are stale
    const font_glyph *entry;  // its entry
};
constexpr uint32_t seen_glyphs = 256;  // direct-mapped by glyph id

struct typeset_state {
    bool ready;                   // ren_typeset_init succeeded
    GLuint prog;                  // the typeset program
    GLint viewport_at;            // its uniform locations
    GLint scale_at;
    GLint srgb_at;
    GLuint vao;                   // vertex array of the typeset vertex format
    GLuint buffer;                // vertices of one draw
    GLuint indices;               // element buffer: two triangles for each of `index_quads` quads
    int index_quads;
    GLuint texture;               // the coverage image, linear filtering; 16 bits a channel, so that
                                  // filtering keeps the distance finer than the bytes it comes from
    vstack<typeset_vertex> vertices;  // queued for the next draw, four per quad
    vstack<typeset_vertex> last;      // of the most recent draw, for tests (swapped, not copied)
    uint64_t queued[font_cells / 64];      // slots whose cells quads of this call show
    cell_quad cells[font_cells];           // by slot
    seen_glyph seen[seen_glyphs];          // glyphs looked up in this call
    uint32_t seen_stamp;
    int uniform_w, uniform_h;              // the program's viewport uniform
    float uniform_size;                    // the size its pixels_per_texel uniform is set for
    int uniform_srgb;                      // its srgb_target uniform
    int layers;                            // instances of each draw: the effect's layers and the fill
};

typeset_state ts;

// --- private helpers ---

// The font's vertical metrics from its horizontal header, font units.
struct font_metrics {
    int ascent, descent, line_gap;
};

font_metrics metrics()
{
    font_metrics m;
    font_vertical_metrics(ren.font, &m.ascent, &m.descent, &m.line_gap);
    return m;
}

float size_scale(float size)
{
    return font_scale_for_pixel_height(ren.font, size);
}

// The checks both entry points make, after taking the errors pending; 0, or -1 with ren_errno
// set.
int check_call(const void *str, const void *out, float size)
{
    if (!ts.ready) {
        ren_errno = REN_NOT_READY;
        return -1;
    }
    if (ren_require_context() != 0)
        return -1;
    if (!str || !out) {
        ren_errno = REN_INVAL;
        return -1;
    }
    if (!(size >= min_size && size <= max_size)) {
        ren_errno = REN_RANGE;
        return -1;
    }
    return 0;
}

// The error code of a failed layout: a line too wide to lay out is out of range, anything
// else (no memory) is the font's.
int layout_error(int result)
{
    return result == text_layout_too_wide ? REN_RANGE : REN_FONT;
}

// Calls fn(bytes, length) for each line of str (split at line feeds); stops at the first
// nonzero result and returns it.
template <class F> int for_each_line(const char *str, F &&fn)
{
    for (const char *line = str;;) {
        const char *end = strchr(line, '\n');
        const size_t len = end ? (size_t)(end - line) : strlen(line);
        if (int r = fn(line, len))
            return r;
        if (!end)
            return 0;
        line = end + 1;
    }
}

// Attribute 0: position, 1: texel, 2: colour (normalised bytes), on ts.vao and ts.buffer, with
// the element buffer of the quads' triangles.
void set_vertex_format(void)
{
    glBindVertexArray(ts.vao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ts.indices);  // part of the vertex array's state
    glBindBuffer(GL_ARRAY_BUFFER, ts.buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(typeset_vertex), (const void *)offsetof(typeset_vertex, x));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(typeset_vertex), (const void *)offsetof(typeset_vertex, u));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(typeset_vertex),
                          (const void *)offsetof(typeset_vertex, rgba));
}
static_assert(sizeof(typeset_vertex) == 20, "the buffer's vertex format");

// The coverage texture, zero (far outside every glyph) until glyphs are written into it.
GLuint coverage_texture(void)
{
    std::vector<uint8_t> zero(font_atlas_bytes);
    GLuint t = 0;
    glGenTextures(1, &t);
    if (!t)
        return 0;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t);
    gl_unpack_from_memory();  // rows of 4096 * 3 bytes
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB16, font_atlas_w, font_atlas_h, 0, GL_RGB, GL_UNSIGNED_BYTE, zero.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return t;
}

// Deleted on their own context; under another, or none, only forgotten.
void delete_objects(void)
{
    if (ren_context_is_current()) {
        glDeleteProgram(ts.prog);
        glDeleteVertexArrays(1, &ts.vao);
        glDeleteBuffers(1, &ts.buffer);
        glDeleteBuffers(1, &ts.indices);
        glDeleteTextures(1, &ts.texture);
    }
    ts.prog = ts.vao = ts.buffer = ts.indices = ts.texture = 0;
    ts.index_quads = 0;
}

// Uploads g's cell of the coverage image (the texture is bound on unit 0).
void upload_cell(const font_glyph *g)
{
    const uint8_t *image = font_coverage_image(ren.font);
    uint8_t cell[glyph_h][glyph_w * 3];
    for (uint32_t y = 0; y < glyph_h; y++)
        memcpy(cell[y], image + 3 * ((size_t)(g->v + y) * font_atlas_w + g->u), sizeof cell[y]);
    gl_unpack_from_memory();  // rows of 96 bytes; the host's unpack state comes back after the call
    glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)g->u, (GLint)g->v, glyph_w, glyph_h, GL_RGB, GL_UNSIGNED_BYTE, cell);
    ren_typeset_counters.cell_uploads++;
}

// The state of a typeset draw: the program, vertex array and coverage texture bound, blending
// of coverage in alpha, no culling or depth test, filled polygons without primitive restart or
// sampler objects, the viewport of the drawable; the host's scissor as it is. Colours are sRGB
// values: where the framebuffer encodes what it stores, the shader takes them to linear first.
void bind_for_drawing(float size)
{
    const int w = ren_drawable_width, h = ren_drawable_height;
    glUseProgram(ts.prog);
    if (w != ts.uniform_w || h != ts.uniform_h) {  // the program keeps its uniforms
        glUniform2f(ts.viewport_at, (float)w, (float)h);
        ts.uniform_w = w;
        ts.uniform_h = h;
    }
    if (size != ts.uniform_size) {
        glUniform1f(ts.scale_at, size / atlas_size);
        ts.uniform_size = size;
    }
    ts.layers = text_effect_apply(size);
    glBindVertexArray(ts.vao);
    glBindBuffer(GL_ARRAY_BUFFER, ts.buffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ts.texture);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glViewport(0, 0, w, h);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    gl_set_text_raster_state();
    const int srgb = gl_draws_srgb();
    if (srgb != ts.uniform_srgb) {
        glUniform1i(ts.srgb_at, srgb);
        ts.uniform_srgb = srgb;
    }
}


// Draws the queued quads and empties the queue.
void flush(void)
{
    const int count = ts.vertices.idx;
    const int quads = count / quad_vertices;
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)count * (GLsizeiptr)sizeof(typeset_vertex), ts.vertices.items,
                 GL_STREAM_DRAW);
    if (ren_cover_quads(quads, &ts.index_quads) == 0)  // no draw when the indices cannot be stored
        glDrawElementsInstanced(GL_TRIANGLES, quads * 6, GL_UNSIGNED_INT, nullptr, ts.layers);
    std::swap(ts.last, ts.vertices);
    ts.vertices.idx = 0;
    for (uint64_t &word : ts.queued)
        word = 0;
    ren_typeset_counters.draws++;
    ren_typeset_counters.last_draw_vertices = count;
}

// Room for `quads` more quads, doubling the capacity; when it cannot grow, the pushes drop
// what does not fit, as the vertex stacks do.
void reserve_quads(size_t quads)
{
    const size_t needed = (size_t)ts.vertices.idx + quads * quad_vertices;
    if (needed > (size_t)ts.vertices.size && needed < (size_t)INT_MAX / 2)
        vstack_grow(&ts.vertices, std::max((int)needed - ts.vertices.size, ts.vertices.size));
}

bool is_queued(uint32_t slot)
{
    return slot < font_cells && ((ts.queued[slot / 64] >> (slot % 64)) & 1);
}

// Forgets the entries found so far (a new call, or a slot handed to a new glyph).
void forget_seen(void)
{
    if (++ts.seen_stamp == 0) {  // wrapped: no stale entry may carry the new stamp
        for (seen_glyph &s : ts.seen)
            s = seen_glyph{};
        ts.seen_stamp = 1;
    }
}

// The glyph's entry, generated and its cell uploaded on first use; null when it cannot be made.
// A glyph met again in the same call is answered from `seen`, so that it marks its slot once.
const font_glyph *glyph_entry(uint32_t glyph)
{
    seen_glyph &seen = ts.seen[glyph % seen_glyphs];
    if (seen.stamp == ts.seen_stamp && seen.glyph == glyph)
        return seen.entry;
    const font_glyph *g = font_find_glyph_id(glyph);
    if (!g) {
        if (is_queued(cache_get()))
            flush();
        forget_seen();  // the slot taken may be that of a glyph seen before
        g = font_make_glyph_id(ren.font, glyph);
        if (g)
            upload_cell(g);
    }
    seen = seen_glyph{glyph, ts.seen_stamp, g};
    return g;
}

// One line's pen and scale: where the quads of its glyphs go.
struct pen {
    float x, y;      // the line's start on the baseline, drawable pixels
    float scale;     // font units -> drawable pixels
    float k;         // atlas pixels -> drawable pixels, size / 32
    uint32_t rgba;   // the colour's bytes in memory order, as the vertices carry them
};

// The quad of entry g: texel centre u + c + 0.5 lands c + place.x atlas pixels right of the
// origin, and row r of the cell (from the top) h - 1 - r + place.y pixels above the baseline.
cell_quad derive_quad(const font_glyph *g)
{
    const font_place place = font_glyph_place(ren.font, g);
    return cell_quad{g->codepoint, (float)place.x - 0.5f, (float)place.y - 0.5f, (float)g->w, (float)g->h,
                     (float)g->u, (float)g->v};
}

// Queues the quad of glyph entry g whose origin is at (ox, oy), drawable pixels.
void queue_quad(const font_glyph *g, float ox, float oy, pen p)
{
    const uint32_t slot = font_slot_of(g);
    cell_quad &q = ts.cells[slot];
    if (q.key != g->codepoint)
        q = derive_quad(g);
    const float x0 = ox + q.left * p.k, x1 = x0 + q.w * p.k;
    const float y1 = oy - q.bottom * p.k, y0 = y1 - q.h * p.k;
    const float u1 = q.u + q.w, v1 = q.v + q.h;
    auto vertex = [&](float x, float y, float u, float v) {
        return typeset_vertex{x, y, u, v, p.rgba};
    };
    vstack<typeset_vertex> &out = ts.vertices;
    if (out.size - out.idx >= quad_vertices) {  // written in place: no copies through the stack
        typeset_vertex *corner = out.items + out.idx;
        corner[0] = vertex(x0, y1, q.u, v1);
        corner[1] = vertex(x1, y1, u1, v1);
        corner[2] = vertex(x1, y0, u1, q.v);
        corner[3] = vertex(x0, y0, q.u, q.v);
        out.idx += quad_vertices;
    } else {
        vstack_push4(&out, vertex(x0, y1, q.u, v1), vertex(x1, y1, u1, v1), vertex(x1, y0, u1, q.v),
                     vertex(x0, y0, q.u, q.v));
    }
    ts.queued[slot / 64] |= UINT64_C(1) << (slot % 64);
}

// Queues one line; 0, or -1 with ren_errno set.
int queue_line(const char *bytes, size_t len, pen p)
{
    text_line line;
    if (int result = text_layout_line(bytes, len, &line)) {
        ren_errno = layout_error(result);
        return -1;
    }
    reserve_quads(line.count);
    for (uint32_t i = 0; i < line.count; i++) {
        const text_glyph &tg = line.glyphs[i];
        const font_glyph *g = glyph_entry(tg.glyph);
        if (!g) {
            ren_errno = REN_FONT;
            return -1;
        }
        if (g->w && g->h)
            queue_quad(g, p.x + (float)tg.x * p.scale, p.y - (float)tg.y * p.scale, p);
    }
    return 0;
}

int draw_text(const char *str, float x, float y, float size, ren_color color)
{
    gl_state_scope host;
    bind_for_drawing(size);
    const font_metrics m = metrics();
    pen p{x, y, size_scale(size), size / atlas_size, 0};
    static_assert(sizeof p.rgba == sizeof color);
    memcpy(&p.rgba, &color, sizeof color);
    const float line_height = (float)(m.ascent - m.descent + m.line_gap) * p.scale;
    ts.vertices.idx = 0;
    for (uint64_t &word : ts.queued)
        word = 0;
    forget_seen();
    const int r = for_each_line(str, [&](const char *line, size_t len) {
        const int q = queue_line(line, len, p);
        p.y += line_height;
        return q;
    });
    if (r != 0) {
        ts.vertices.idx = 0;
        return -1;
    }
    flush();
    if (gl_take_errors()) {
        ren_errno = REN_DRAW;
        return -1;
    }
    return 0;
}

}  // namespace

// --- lifecycle ---

int ren_typeset_init(void)
{
    if (ts.ready)
        return 0;
    if (!ren.font || !ren.font->file || text_layout_init(ren.font->file, ren.font->file_size) != 0) {
        ren_errno = REN_FONT;
        return -1;
    }
    gl_state_scope host;
    auto fail = [](int code) {
        if (code != REN_SUCCESS)  // else the program's build has set its own
            ren_errno = code;
        delete_objects();
        text_layout_free();
        return -1;
    };
    ts.prog = ren_compile_sources(textren::builtin_shader::typeset_vertshader,
                                  textren::builtin_shader::typeset_fragshader);
    if (!ts.prog)
        return fail(REN_SUCCESS);
    glGenVertexArrays(1, &ts.vao);
    glGenBuffers(1, &ts.buffer);
    glGenBuffers(1, &ts.indices);
    if (!ts.vao || !ts.buffer || !ts.indices)
        return fail(REN_BUFFER);
    try {
        ts.texture = coverage_texture();
    } catch (const std::bad_alloc &) {
        ts.texture = 0;
    }
    if (!ts.texture || gl_take_errors())
        return fail(REN_TEXTURE);
    ts.uniform_w = ts.uniform_h = 0;
    ts.uniform_size = 0;
    ts.uniform_srgb = 0;
    for (cell_quad &q : ts.cells)  // quads of an earlier start-up's font are not this one's
        q = cell_quad{};
    ts.viewport_at = glGetUniformLocation(ts.prog, "viewport");
    ts.scale_at = glGetUniformLocation(ts.prog, "pixels_per_texel");
    ts.srgb_at = glGetUniformLocation(ts.prog, "srgb_target");
    glUseProgram(ts.prog);
    glUniform1i(glGetUniformLocation(ts.prog, "coverage_image"), 0);
    text_effect_init(ts.prog);
    set_vertex_format();
    if (gl_take_errors())
        return fail(REN_BUFFER);
    ts.ready = true;
    return 0;
}

void ren_typeset_free(void)
{
    if (!ts.ready)
        return;
    delete_objects();
    text_layout_free();
    vstack_free(&ts.vertices);
    vstack_free(&ts.last);
    ts.vertices = vstack_init<typeset_vertex>();
    ts.last = vstack_init<typeset_vertex>();
    ts.ready = false;
}

// --- drawing and measuring ---

int ren_draw_text(const char *str, float x, float y, float size, ren_color color)
{
    if (check_call(str, str, size) != 0)
        return -1;
    try {
        return draw_text(str, x, y, size, color);
    } catch (const std::bad_alloc &) {
        ts.vertices.idx = 0;
        ren_errno = REN_FONT;
        return -1;
    }
}

int ren_measure_text(const char *str, float size, ren_text_box *box)
{
    if (check_call(str, box, size) != 0)
        return -1;
    const font_metrics m = metrics();
    const float scale = size_scale(size);
    int32_t widest = 0;
    int lines = 0;
    const int r = for_each_line(str, [&](const char *line, size_t len) {
        text_line shaped;
        if (int result = text_layout_line(line, len, &shaped))
            return result;
        widest = std::max(widest, shaped.advance);
        lines++;
        return 0;
    });
    if (r != 0) {
        ren_errno = layout_error(r);
        return -1;
    }
    *box = ren_text_box{(float)widest * scale, (float)m.ascent * scale, (float)m.descent * scale,
                        (float)(m.ascent - m.descent + m.line_gap) * scale, lines};
    return 0;
}

const typeset_vertex *ren_typeset_vertices(void)
{
    return ts.last.items;
}
