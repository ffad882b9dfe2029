// ren_typeset: typeset text from the glyph cache's glyph-id entries and the coverage texture.
//
// Each line is laid out by text_layout (bidi runs in visual order, shaped by HarfBuzz) in font
// units, scaled to `size` with stbtt_ScaleForPixelHeight. A glyph's quad is its cell's field
// scaled by size / 32 and placed so that each texel's centre lands on the point the generator
// sampled for it; coverage comes from the median of the wide-ramp texture. All quads of a call
// go out in one draw of triangles, except that a glyph about to take the slot of a glyph already
// queued in this call first draws what is queued (its cell is about to change).
#include <algorithm>  // max
#include <cstring>    // memcpy of a cell for its upload
#include <new>        // bad_alloc: a full heap fails the call
#include <vector>

#include <GL/glew.h>
#include <stb/stb_truetype.h>  // the scale for a size, the horizontal header's metrics

#include "builtin_shaders.hpp"  // the typeset program's sources, built into the library
#include "cache.hpp"            // cache_get: which slot a new glyph will take
#include "font_internal.hpp"    // glyph-id entries, their placement, the coverage image
#include "ren_gl_state.hpp"     // the host's state, saved and put back around each call
#include "ren_internal.hpp"
#include "text_layout.hpp"

// --- constants ---

constexpr float min_size = 6.0f;     // smallest size drawn, pixels
constexpr float max_size = 512.0f;   // largest size drawn, pixels
constexpr float atlas_size = (float)glyph_h;  // the size at which the atlas's fields are drawn 1:1
constexpr int quad_vertices = 6;     // two triangles

// --- module state ---

typeset_counters ren_typeset_counters;

namespace {

struct typeset_state {
    bool ready;                   // ren_typeset_init succeeded
    GLuint prog;                  // the typeset program
    GLint viewport_at;            // its uniform locations
    GLint scale_at;
    GLuint vao;                   // vertex array of the typeset vertex format
    GLuint buffer;                // vertices of one draw
    GLuint texture;               // the coverage image, RGB, linear filtering
    std::vector<typeset_vertex> vertices;  // queued for the next draw
    std::vector<typeset_vertex> last;      // of the most recent draw, for tests
    uint64_t queued[font_cells / 64];      // slots whose cells quads of this call show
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
    stbtt_GetFontVMetrics(&((font_priv *)ren.font->priv)->stb, &m.ascent, &m.descent, &m.line_gap);
    return m;
}

float size_scale(float size)
{
    return stbtt_ScaleForPixelHeight(&((font_priv *)ren.font->priv)->stb, size);
}

// The checks both entry points make; 0, or -1 with ren_errno set.
int check_call(const void *str, const void *out, float size)
{
    if (!ts.ready) {
        ren_errno = REN_NOT_READY;
        return -1;
    }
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

GLuint build_program(void)
{
    using namespace textren::builtin_shader;
    GLuint vs = shader_compile(typeset_vertshader, (int32_t)(sizeof typeset_vertshader - 1), GL_VERTEX_SHADER);
    GLuint fs = vs ? shader_compile(typeset_fragshader, (int32_t)(sizeof typeset_fragshader - 1), GL_FRAGMENT_SHADER) : 0;
    GLuint prog = fs ? glCreateProgram() : 0;
    if (prog) {
        glAttachShader(prog, vs);
        glAttachShader(prog, fs);
        glLinkProgram(prog);
        if (shader_link_error(prog)) {
            glDeleteProgram(prog);
            prog = 0;
            ren_errno = REN_LINK;
        }
    } else if (fs) {
        ren_errno = REN_PROGRAM;
    }
    glDeleteShader(vs);  // flagged only while attached; names 0 are ignored
    glDeleteShader(fs);
    return prog;
}

// Attribute 0: position, 1: texel, 2: colour (normalised bytes), on ts.vao and ts.buffer.
void set_vertex_format(void)
{
    glBindVertexArray(ts.vao);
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
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // rows of 4096 * 3 bytes
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB16, font_atlas_w, font_atlas_h, 0, GL_RGB, GL_UNSIGNED_BYTE, zero.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return t;
}

void delete_objects(void)
{
    glDeleteProgram(ts.prog);
    glDeleteVertexArrays(1, &ts.vao);
    glDeleteBuffers(1, &ts.buffer);
    glDeleteTextures(1, &ts.texture);
    ts.prog = ts.vao = ts.buffer = ts.texture = 0;
}

// Uploads g's cell of the coverage image (the texture is bound on unit 0).
void upload_cell(const font_glyph *g)
{
    const uint8_t *image = ((const font_priv *)ren.font->priv)->coverage;
    uint8_t cell[glyph_h][glyph_w * 3];
    for (uint32_t y = 0; y < glyph_h; y++)
        memcpy(cell[y], image + 3 * ((size_t)(g->v + y) * font_atlas_w + g->u), sizeof cell[y]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)g->u, (GLint)g->v, glyph_w, glyph_h, GL_RGB, GL_UNSIGNED_BYTE, cell);
    ren_typeset_counters.cell_uploads++;
}

// The state of a typeset draw: the program, vertex array and coverage texture bound, blending
// of coverage in alpha, no clipping, the viewport of the drawable (the host's own viewport
// when none was given).
void bind_for_drawing(const gl_saved_state &host, float size)
{
    int w = ren_drawable_width, h = ren_drawable_height;
    if (w <= 0 || h <= 0) {
        w = host.viewport[2];
        h = host.viewport[3];
    }
    glUseProgram(ts.prog);
    glUniform2f(ts.viewport_at, (float)w, (float)h);
    glUniform1f(ts.scale_at, size / atlas_size);
    glBindVertexArray(ts.vao);
    glBindBuffer(GL_ARRAY_BUFFER, ts.buffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ts.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // cell rows of 96 bytes
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
}

// Draws the queued quads and empties the queue.
void flush(void)
{
    const GLsizei count = (GLsizei)ts.vertices.size();
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(count * sizeof(typeset_vertex)), ts.vertices.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, count);
    ts.last.swap(ts.vertices);
    ts.vertices.clear();
    for (uint64_t &word : ts.queued)
        word = 0;
    ren_typeset_counters.draws++;
    ren_typeset_counters.last_draw_vertices = count;
}

bool is_queued(uint32_t slot)
{
    return slot < font_cells && ((ts.queued[slot / 64] >> (slot % 64)) & 1);
}

// The glyph's entry, generated and its cell uploaded on first use; null when it cannot be made.
const font_glyph *glyph_entry(uint32_t glyph)
{
    if (const font_glyph *g = font_find_glyph_id(glyph))
        return g;
    if (is_queued(cache_get()))
        flush();
    const font_glyph *g = font_make_glyph_id(ren.font, glyph);
    if (g)
        upload_cell(g);
    return g;
}

// One line's pen and scale: where the quads of its glyphs go.
struct pen {
    float x, y;      // the line's start on the baseline, drawable pixels
    float scale;     // font units -> drawable pixels
    float k;         // atlas pixels -> drawable pixels, size / 32
    uint8_t rgba[4];
};

// Queues the quad of glyph entry g whose origin is (ox, oy): texel centre u + c + 0.5 lands on
// ox + (c + place.x) * k, and row r of the cell (from the top) on oy - (h - 1 - r + place.y) * k.
void queue_quad(const font_glyph *g, float ox, float oy, const pen &p)
{
    const font_place place = font_glyph_place(ren.font, g);
    const float x0 = ox + ((float)place.x - 0.5f) * p.k, x1 = x0 + (float)g->w * p.k;
    const float y1 = oy - ((float)place.y - 0.5f) * p.k, y0 = y1 - (float)g->h * p.k;
    const float u0 = (float)g->u, u1 = u0 + (float)g->w, v0 = (float)g->v, v1 = v0 + (float)g->h;
    auto vertex = [&](float x, float y, float u, float v) {
        return typeset_vertex{x, y, u, v, {p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3]}};
    };
    const typeset_vertex a = vertex(x0, y1, u0, v1), b = vertex(x1, y1, u1, v1), c = vertex(x1, y0, u1, v0),
                         d = vertex(x0, y0, u0, v0);
    ts.vertices.insert(ts.vertices.end(), {a, b, c, a, c, d});
    ts.queued[font_slot_of(g) / 64] |= UINT64_C(1) << (font_slot_of(g) % 64);
}

// Queues one line; 0, or -1 with ren_errno set.
int queue_line(const char *bytes, size_t len, const pen &p)
{
    text_line line;
    if (text_layout_line(bytes, len, &line) != 0) {
        ren_errno = REN_FONT;
        return -1;
    }
    ts.vertices.reserve(ts.vertices.size() + (size_t)line.count * quad_vertices);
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
    bind_for_drawing(host.saved, size);
    const font_metrics m = metrics();
    pen p{x, y, size_scale(size), size / atlas_size, {color.r, color.g, color.b, color.a}};
    const float line_height = (float)(m.ascent - m.descent + m.line_gap) * p.scale;
    ts.vertices.clear();
    for (uint64_t &word : ts.queued)
        word = 0;
    const int r = for_each_line(str, [&](const char *line, size_t len) {
        const int q = queue_line(line, len, p);
        p.y += line_height;
        return q;
    });
    if (r != 0) {
        ts.vertices.clear();
        return -1;
    }
    flush();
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
    ts.prog = build_program();
    glGenVertexArrays(1, &ts.vao);
    glGenBuffers(1, &ts.buffer);
    if (!ts.prog || !ts.vao || !ts.buffer) {
        if (ts.prog && (!ts.vao || !ts.buffer))
            ren_errno = REN_BUFFER;
        delete_objects();
        text_layout_free();
        return -1;
    }
    try {
        ts.texture = coverage_texture();
    } catch (const std::bad_alloc &) {
        ts.texture = 0;
    }
    if (!ts.texture) {
        ren_errno = REN_TEXTURE;
        delete_objects();
        text_layout_free();
        return -1;
    }
    ts.viewport_at = glGetUniformLocation(ts.prog, "viewport");
    ts.scale_at = glGetUniformLocation(ts.prog, "pixels_per_texel");
    glUseProgram(ts.prog);
    glUniform1i(glGetUniformLocation(ts.prog, "coverage_image"), 0);
    set_vertex_format();
    ts.ready = true;
    return 0;
}

void ren_typeset_free(void)
{
    if (!ts.ready)
        return;
    delete_objects();
    text_layout_free();
    ts.vertices = {};
    ts.last = {};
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
        ts.vertices.clear();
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
        if (text_layout_line(line, len, &shaped) != 0)
            return -1;
        widest = std::max(widest, shaped.advance);
        lines++;
        return 0;
    });
    if (r != 0) {
        ren_errno = REN_FONT;
        return -1;
    }
    *box = ren_text_box{(float)widest * scale, (float)m.ascent * scale, (float)m.descent * scale,
                        (float)(m.ascent - m.descent + m.line_gap) * scale, lines};
    return 0;
}

const typeset_vertex *ren_typeset_vertices(void)
{
    return ts.last.data();
}
