// ren_typeset: typeset text of any font from the glyph store's pages.
//
// Each line is laid out by text_layout (runs by font, bidi runs in visual order, shaped by
// HarfBuzz) in the line font's units, scaled to `size` with stbtt_ScaleForPixelHeight. A glyph's
// quad is its cell's field scaled by size / 32 (size / 64 for a fine cell) and placed so that
// each texel's centre lands on the point the generator sampled for it; coverage comes from the
// median of the wide-ramp texels. The glyphs a call has not met before are made first, on
// worker threads, and filed into the store in call order; all quads of a call then go out in
// one draw of triangles, except that a glyph needing a cell while every cell is shown by a quad
// of the call first draws what is queued.
//
// A call that meets many new glyphs at once (a page of CJK text) would pause for their fields;
// it draws stand-ins instead, each glyph's coverage at the call's size as stb_truetype rasterises
// it, and the field maker makes the fields in the background. The first call that starts a queue
// once they are made files them in place of the stand-ins, in the order they were handed over.
#include <algorithm>  // max, min, swap
#include <climits>    // INT_MAX: the vertex queue's capacity is an int
#include <cmath>      // floor: a stand-in's sub-pixel shift
#include <cstdlib>    // getenv, strtoul: the store's cap
#include <cstring>    // memcpy of the colour, strchr and strlen of lines
#include <new>        // bad_alloc: a full heap fails the call
#include <list>       // the jobs of the field maker
#include <optional>   // a batched call saves the host's state only when it touches the GL
#include <unordered_map>
#include <vector>

#include <GL/glew.h>

#include "builtin_shaders.hpp"  // the typeset program's sources, built into the library
#include "field_maker.hpp"      // fields made in the background for stand-ins
#include "font_face.hpp"        // the cells of glyphs
#include "font_workers.hpp"     // the threads that make a call's new cells
#include "glyph_store.hpp"
#include "ren_font_internal.hpp"
#include "ren_gl_state.hpp"     // the host's state, saved and put back around each call
#include "ren_internal.hpp"
#include "ren_text_effect.hpp"  // the outline and shadow layers and their uniforms
#include "text_layout.hpp"

// --- constants ---

constexpr float min_size = 6.0f;     // smallest size drawn, pixels
constexpr float max_size = 512.0f;   // largest size drawn, pixels
constexpr float base_size = (float)font_cell_side;  // the size at which base cells are drawn 1:1
constexpr int quad_vertices = 4;     // corners of a quad: bottom-left, bottom-right, top-right, top-left
constexpr uint32_t max_glyph_pages = 256;  // the largest cap TEXTREN_GLYPH_PAGES may set
constexpr uint16_t stand_in_kind = 2;  // typeset_vertex.kind's bit of a stand-in
static_assert(store_grids[0].side == font_cell_side && store_grids[1].side == font_fine_cell_side,
              "the store's classes are the face's cells");
// A texel in the coordinates of a page of each class, 0 to 1 across it.
constexpr float page_texel[store_classes] = {1.0f / (float)store_grids[0].page_side(),
                                             1.0f / (float)store_grids[1].page_side()};

// --- module state ---

namespace textren {
typeset_counters ren_typeset_counters;
// The fields of 64 new hanzi take some 13 ms on four cores (a dense one's is 0.8 ms on one core),
// their stand-ins a fiftieth of that.
size_t ren_stand_in_glyphs = 64;
}

namespace {

// A glyph already looked up in the current queue.
struct seen_glyph {
    uint64_t key;     // the store's key
    uint32_t stamp;   // typeset_state.seen_stamp when it was found; others are stale
    store_ref ref;
};
constexpr uint32_t seen_glyphs = 4096;  // direct-mapped by key
static_assert((seen_glyphs & (seen_glyphs - 1)) == 0, "a mask picks the entry");

// A glyph of the call: its line's glyph and the face it comes from, and its cell when the store
// held it as the call began.
struct call_glyph {
    const font_face *face;
    uint32_t glyph;
    float x, y;      // origin, drawable pixels
    bool held;       // `ref` is its cell, unless the queue was drawn since
    store_ref ref;
};

// A line of the call whose glyphs' places were not remembered: its glyphs are ts.call[first,
// first + count), and it is remembered once the call has found them.
struct call_line {
    const char *bytes;
    size_t len;
    uint32_t first, count;
};

// Where a call began: what a failed call takes back, and whether its places still hold.
struct call_start {
    int queued;           // vertices queued before it
    uint64_t flushes;     // queues drawn before it
    uint64_t generation;  // the store's generation
};

// One class's pages on the GL side: a 2D array texture of `layers` pages.
struct page_texture {
    GLuint texture;
    uint32_t layers;
};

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
    page_texture pages[store_classes];  // unit 0: base cells, unit 1: fine cells; 16 bits a
                                        // channel, so that filtering keeps the distance finer
                                        // than the bytes it comes from
    bool copy_pages;              // the GL copies layers into a grown texture; else the texture
                                  // is made with every page the cap allows
    bool clear_pages;             // the GL zeroes a new texture's layers itself
    glyph_store store;
    vstack<typeset_vertex> vertices;  // queued for the next draw, four per quad
    vstack<typeset_vertex> last;      // of the most recent draw, for tests (swapped, not copied)
    seen_glyph seen[seen_glyphs];     // glyphs looked up in the current queue
    uint32_t seen_stamp;
    uint64_t flushes;                 // queues drawn so far
    std::vector<call_glyph> call;                 // the glyphs of the call being drawn
    std::vector<call_line> lines;                 // its lines that are to be remembered
    std::vector<font_cell> made;                  // cells of the call's new glyphs
    std::unordered_map<uint64_t, uint32_t> made_at;  // key -> index in `made`
    field_maker fields;           // the fields of stand-ins, made in the background
    int uniform_w, uniform_h;     // the program's viewport uniform
    float uniform_size;           // the size its pixels_per_texel uniform is set for
    int uniform_srgb;             // its srgb_target uniform
    int layers;                   // instances of each draw: the effect's layers and the fill
    bool batch_open;              // between ren_begin and ren_end: calls queue, ren_end draws
    float queue_size;             // the size of the quads queued in a batch
};

typeset_state ts;

// --- private helpers ---

// The checks of a call's arguments once the typeset path is known to be usable; 0, or -1 with
// ren_errno set.
int check_arguments(ren_font *font, const void *str, const void *out, float size)
{
    if (!ren_font_checked(font))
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

// The checks every drawing and measuring call makes; 0, or -1 with ren_errno set.
int check_call(ren_font *font, const void *str, const void *out, float size)
{
    return ren_typeset_check_queued() != 0 ? -1 : check_arguments(font, str, out, size);
}

// Saves the host's state before a call's GL work; 0, or -1 with ren_errno set. In a batch the
// call's checks neither looked at the context nor took the errors pending from before it (most
// calls there queue vertices alone): both are done now.
int save_host(std::optional<gl_state_scope> &host)
{
    if (ts.batch_open && ren_require_context() != 0)
        return -1;
    host.emplace();
    return 0;
}

// The store's cap: TEXTREN_GLYPH_PAGES when it is a positive integer (at most 256), else the default.
uint32_t page_cap(void)
{
    const char *text = getenv(ren_glyph_pages_variable);
    if (!text || *text < '1' || *text > '9')
        return store_default_pages;
    char *end = nullptr;
    const unsigned long pages = strtoul(text, &end, 10);
    return *end == '\0' ? (uint32_t)std::min<unsigned long>(pages, max_glyph_pages) : store_default_pages;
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

// Attribute 0: position, 1: texel, 2: page and class (integers), 3: colour (normalised bytes), on
// ts.vao and ts.buffer, with the element buffer of the quads' triangles.
void set_vertex_format(void)
{
    glBindVertexArray(ts.vao);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ts.indices);  // part of the vertex array's state
    glBindBuffer(GL_ARRAY_BUFFER, ts.buffer);
    const GLsizei stride = sizeof(typeset_vertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, (const void *)offsetof(typeset_vertex, x));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, (const void *)offsetof(typeset_vertex, u));
    glEnableVertexAttribArray(2);
    glVertexAttribIPointer(2, 2, GL_UNSIGNED_SHORT, stride, (const void *)offsetof(typeset_vertex, page));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, (const void *)offsetof(typeset_vertex, rgba));
}
static_assert(sizeof(typeset_vertex) == 24, "the buffer's vertex format");

// --- the store's pages on the GL side ---

// Binds class `cls`'s texture on its unit (left active).
void bind_pages(uint32_t cls)
{
    glActiveTexture(GL_TEXTURE0 + cls);
    glBindTexture(GL_TEXTURE_2D_ARRAY, ts.pages[cls].texture);
}

// Zeroes layers first .. last - 1 of class `cls`'s texture `t`, bound on its unit: far outside
// every glyph, the gutters included. A GL that clears textures does it without a page of zeros
// converted to 16 bits on the calling thread for every layer.
void zero_layers(uint32_t cls, GLuint t, uint32_t first, uint32_t last)
{
    const GLsizei side = (GLsizei)store_grids[cls].page_side();
    if (ts.clear_pages) {
        glClearTexSubImage(t, 0, 0, 0, (GLint)first, side, side, (GLsizei)(last - first), GL_RGB, GL_UNSIGNED_BYTE,
                           nullptr);  // no data: zero
        return;
    }
    const std::vector<uint8_t> zero((size_t)side * (size_t)side * 3);
    gl_unpack_from_memory();
    for (uint32_t layer = first; layer < last; layer++)
        glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, (GLint)layer, side, side, 1, GL_RGB, GL_UNSIGNED_BYTE,
                        zero.data());
}

// A texture of `layers` zeroed pages of class `cls`, bound on its unit; 0 when the GL has none.
GLuint new_page_texture(uint32_t cls, uint32_t layers)
{
    const GLsizei side = (GLsizei)store_grids[cls].page_side();
    GLuint t = 0;
    glGenTextures(1, &t);
    if (!t)
        return 0;
    glActiveTexture(GL_TEXTURE0 + cls);
    glBindTexture(GL_TEXTURE_2D_ARRAY, t);
    gl_unpack_from_memory();  // no host's unpack buffer: no data is no data
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGB16, side, side, (GLsizei)layers, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    return t;
}

// Makes sure class `cls`'s texture has every page the store uses: the first one made, then
// grown by doubling, the pages so far copied over. False when the GL refuses.
bool cover_pages(uint32_t cls)
{
    page_texture &p = ts.pages[cls];
    const uint32_t needed = glyph_store_pages(&ts.store, cls);
    if (needed <= p.layers)
        return true;
    const uint32_t cap = ts.store.classes[cls].max_pages;
    const uint32_t layers = ts.copy_pages ? std::min(cap, std::max(needed, 2 * p.layers)) : cap;
    const GLuint grown = new_page_texture(cls, layers);
    if (!grown)
        return false;
    zero_layers(cls, grown, p.layers, layers);
    if (p.texture) {
        const GLsizei side = (GLsizei)store_grids[cls].page_side();
        glCopyImageSubData(p.texture, GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, grown, GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, side,
                           side, (GLsizei)p.layers);
        glDeleteTextures(1, &p.texture);
    }
    p = page_texture{grown, layers};
    return !gl_take_errors();
}

// Uploads a cell to its place in the pages.
void upload_cell(store_ref ref, const font_cell &cell)
{
    const store_texel at = glyph_store_texel(ref);
    bind_pages(ref.cls);
    gl_unpack_from_memory();  // rows of side * 3 bytes; the host's unpack state comes back after the call
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, (GLint)at.u, (GLint)at.v, (GLint)at.page, (GLsizei)cell.side,
                    (GLsizei)cell.side, 1, GL_RGB, GL_UNSIGNED_BYTE, cell.rgb);
    ren_typeset_counters.cell_uploads++;
}

// Deleted on their own context; under another, or none, only forgotten.
void delete_objects(void)
{
    if (ren_context_is_current()) {
        glDeleteProgram(ts.prog);
        glDeleteVertexArrays(1, &ts.vao);
        glDeleteBuffers(1, &ts.buffer);
        glDeleteBuffers(1, &ts.indices);
        for (const page_texture &p : ts.pages)
            glDeleteTextures(1, &p.texture);
    }
    for (page_texture &p : ts.pages)
        p = page_texture{};
    ts.prog = ts.vao = ts.buffer = ts.indices = 0;
    ts.index_quads = 0;
}

// --- drawing ---

// The state of a typeset draw: the program, vertex array and both page textures bound, the
// fixed-function state of text; the host's scissor as it is. Colours are sRGB values: where the
// framebuffer encodes what it stores, the shader takes them to linear first.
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
        glUniform1f(ts.scale_at, size / base_size);
        ts.uniform_size = size;
    }
    ts.layers = text_effect_apply(size);
    glBindVertexArray(ts.vao);
    glBindBuffer(GL_ARRAY_BUFFER, ts.buffer);
    bind_pages(1);
    bind_pages(0);
    gl_set_text_draw_state(GL_ONE, w, h);  // the destination's alpha gathers coverage
    const int srgb = gl_draws_srgb();
    if (srgb != ts.uniform_srgb) {
        glUniform1i(ts.srgb_at, srgb);
        ts.uniform_srgb = srgb;
    }
}

// Forgets the glyphs looked up so far (a new queue).
void forget_seen(void)
{
    if (++ts.seen_stamp == 0) {  // wrapped: no stale entry may carry the new stamp
        for (seen_glyph &s : ts.seen)
            s = seen_glyph{};
        ts.seen_stamp = 1;
    }
}

// Draws the queued quads, empties the queue and starts a new one in the store.
void flush(void)
{
    const int count = ts.vertices.idx;
    const int quads = count / quad_vertices;
    bind_pages(1);  // uploads may have bound others, or grown a texture
    bind_pages(0);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)count * (GLsizeiptr)sizeof(typeset_vertex), ts.vertices.items,
                 GL_STREAM_DRAW);
    if (ren_cover_quads(quads, &ts.index_quads) == 0)  // no draw when the indices cannot be stored
        glDrawElementsInstanced(GL_TRIANGLES, quads * 6, GL_UNSIGNED_INT, nullptr, ts.layers);
    std::swap(ts.last, ts.vertices);
    ts.vertices.idx = 0;
    glyph_store_new_queue(&ts.store);
    forget_seen();
    ts.flushes++;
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


// The glyph's cell if the store holds it (now shown by the queue), through the glyphs seen in
// this queue.
bool find_glyph(uint64_t key, store_ref *ref)
{
    seen_glyph &seen = ts.seen[key & (seen_glyphs - 1)];
    if (seen.stamp == ts.seen_stamp && seen.key == key) {
        *ref = seen.ref;
        return true;
    }
    if (!glyph_store_find(&ts.store, key, ref))
        return false;
    seen = seen_glyph{key, ts.seen_stamp, *ref};
    return true;
}

// Hands the fields of the stand-ins among ts.made (wanted[i]'s cell is ts.made[i]) to the maker.
void hand_over_fields(const std::vector<call_glyph> &wanted)
{
    std::list<made_field> jobs;
    int stand_ins = 0;
    for (size_t i = 0; i < wanted.size(); i++) {
        if (ts.made[i].size == 0)
            continue;
        stand_ins++;
        const uint64_t key = glyph_store_key(wanted[i].face->id, wanted[i].glyph);
        if (field_maker_pending(&ts.fields, key))
            continue;  // its field is being made already
        made_field &job = jobs.emplace_back();
        job.face = wanted[i].face;
        job.glyph = wanted[i].glyph;
        job.key = key;
    }
    const int handed_over = (int)jobs.size();
    field_maker_add(&ts.fields, jobs);
    ren_typeset_counters.stand_ins += stand_ins;
    ren_typeset_counters.fields_handed_over += handed_over;
    ren_typeset_counters.generated += (int)wanted.size() - stand_ins;
}

// Finds the cells of the call's glyphs the store holds, and makes the cells of the others on
// worker threads (the TEXTREN_THREADS rule of font loading): each job writes only its own cell.
// Many new glyphs get stand-ins at `size` (where the size lets them), their fields handed over.
void find_and_make_cells(float size)
{
    ts.made_at.clear();
    std::vector<call_glyph> wanted;
    for (call_glyph &g : ts.call) {
        const uint64_t key = glyph_store_key(g.face->id, g.glyph);
        g.held = find_glyph(key, &g.ref);
        if (!g.held && ts.made_at.emplace(key, (uint32_t)wanted.size()).second)
            wanted.push_back(g);
    }
    ts.made.resize(wanted.size());
    const uint32_t jobs = (uint32_t)wanted.size();
    if (jobs == 0)
        return;
    // A stand-in has no outline: outlined text waits for its fields.
    const bool stand_ins = jobs >= ren_stand_in_glyphs && !text_effect_outlined(size);
    font_run_workers(jobs, font_worker_count(jobs), [&wanted, stand_ins, size](uint32_t i) {
        const call_glyph &g = wanted[i];  // the stand-in's texels land on pixels where it is first drawn
        const float shift_x = g.x - std::floor(g.x), shift_y = g.y - std::floor(g.y);
        if (!(stand_ins && font_face_make_stand_in(g.face, g.glyph, size, shift_x, shift_y, &ts.made[i])))
            font_face_make_cell(g.face, g.glyph, &ts.made[i], font_system_hooks);
    });
    hand_over_fields(wanted);
}

// The cell of a glyph made in this call, or made now (one evicted since it was made).
const font_cell &cell_of(uint64_t key, const font_face *face, uint32_t glyph, font_cell *spare)
{
    if (const auto at = ts.made_at.find(key); at != ts.made_at.end())
        return ts.made[at->second];
    font_face_make_cell(face, glyph, spare, font_system_hooks);
    ren_typeset_counters.generated++;
    return *spare;
}

uint32_t class_of(const font_cell &cell) { return cell.side == font_cell_side ? 0 : 1; }

// Where a cell's texels lie from the glyph's origin: a texel's centre on the point its value
// stands for.
store_quad quad_of(const font_cell &cell)
{
    const float unit = base_size / (cell.size > 0 ? cell.size : (float)cell.side);  // a texel: a pixel at the size made for
    return store_quad{(float)cell.left - cell.shift_x, (float)cell.bottom - 1.0f + cell.shift_y, (float)cell.w,
                      (float)cell.h, unit, cell.size > 0};
}

// Files the fields made in the background in place of their stand-ins; 0, or -1 with ren_errno
// set when the GL refuses a page. Only at the start of a queue: no queued quad shows a stand-in.
int file_fields(void)
{
    std::list<made_field> made = field_maker_take(&ts.fields), later;
    int result = 0;
    while (!made.empty() && result == 0) {
        const made_field &f = made.front();
        store_ref ref;
        const uint32_t cls = class_of(f.cell);
        if (glyph_store_add_field(&ts.store, f.key, cls, quad_of(f.cell), &ref)) {
            ren_typeset_counters.generated++;
            if (cover_pages(cls))
                upload_cell(ref, f.cell);
            else
                result = -1;
        } else if (!glyph_store_holds_field(&ts.store, f.key)) {
            later.splice(later.end(), made, made.begin());  // its stand-in is shown: a later queue files it
            continue;
        }
        field_maker_filed(&ts.fields, f.key);
        made.pop_front();
    }
    later.splice(later.end(), made);  // what a refused page left
    field_maker_give_back(&ts.fields, later);
    forget_seen();
    if (result != 0)
        ren_errno = REN_TEXTURE;
    return result;
}

// The store's cell of a glyph, filed and uploaded when it is new (drawing the queue first when
// every cell of its class is shown by it); false when the GL refuses a page.
bool glyph_cell(const call_glyph &g, store_ref *ref)
{
    const uint64_t key = glyph_store_key(g.face->id, g.glyph);
    if (!find_glyph(key, ref)) {
        font_cell spare;
        const font_cell &cell = cell_of(key, g.face, g.glyph, &spare);
        const uint32_t cls = class_of(cell);
        const store_quad quad = quad_of(cell);
        if (!glyph_store_add(&ts.store, key, cls, quad, ref)) {
            flush();
            glyph_store_add(&ts.store, key, cls, quad, ref);  // nothing is shown now: it succeeds
        }
        if (!cover_pages(cls))
            return false;
        upload_cell(*ref, cell);
        ts.seen[key & (seen_glyphs - 1)] = seen_glyph{key, ts.seen_stamp, *ref};
    }
    return true;
}

// Queues the quad of a glyph's cell with its origin at (ox, oy), drawable pixels; `k` is the
// drawable pixels of a base texel.
void queue_quad(store_ref ref, float ox, float oy, float k, uint32_t rgba)
{
    const store_quad &q = glyph_store_cell(&ts.store, ref).quad;
    if (q.w == 0 || q.h == 0)
        return;
    const float kk = k * q.unit;
    const store_texel at = glyph_store_texel(ref);
    const float x0 = ox + q.left * kk, x1 = x0 + q.w * kk;
    const float y1 = oy - q.bottom * kk, y0 = y1 - q.h * kk;
    const float texel = page_texel[ref.cls];
    const float u0 = (float)at.u * texel, v0 = (float)at.v * texel, u1 = u0 + q.w * texel, v1 = v0 + q.h * texel;
    const uint16_t page = (uint16_t)at.page, kind = (uint16_t)(ref.cls | (q.stand_in ? stand_in_kind : 0));
    auto vertex = [&](float x, float y, float u, float v) {
        return typeset_vertex{x, y, u, v, page, kind, rgba};
    };
    vstack_push4(&ts.vertices, vertex(x0, y1, u0, v1), vertex(x1, y1, u1, v1), vertex(x1, y0, u1, v0),
                 vertex(x0, y0, u0, v0));
}

// A remembered place packed in a line's memo, and back.
uint64_t packed(store_ref ref) { return (uint64_t)ref.cls << 32 | ref.cell; }
store_ref unpacked(uint64_t place) { return store_ref{(uint32_t)(place >> 32), (uint32_t)place}; }

// Whether a cached line's memo holds the places of its glyphs in the store as it is now.
bool remembered(const text_line &line)
{
    return line.memo && line.memo->stamp == ts.store.generation && line.memo->entries.size() == line.count;
}

// Queues the quads of a line whose glyphs' places are remembered, the pen at (x, base), with no
// lookup: each glyph is marked as shown by the queue.
void queue_remembered(const text_line &line, float x, float base, float scale, float k, uint32_t rgba)
{
    reserve_quads(line.count);
    const uint64_t *places = line.memo->entries.data();
    for (uint32_t i = 0; i < line.count; i++) {
        const store_ref ref = unpacked(places[i]);
        glyph_store_show(&ts.store, ref);
        queue_quad(ref, x + (float)line.glyphs[i].x * scale, base - (float)line.glyphs[i].y * scale, k, rgba);
    }
}

// In a batch: draws what is queued, under the state the caller saved.
void draw_queue(void)
{
    bind_for_drawing(ts.queue_size);
    flush();
}

// Starts a call at `size`. In a batch, what is queued is drawn first when its size differs (the
// size is one uniform of a draw), the host's state saved in `host`; outside a batch the queue
// starts empty, as a new queue of the store. A queue that starts files the fields made in the
// background (saving the host's state). 0, or -1 with ren_errno set.
int begin_call(float size, std::optional<gl_state_scope> &host, call_start *start)
{
    if (ts.batch_open) {
        if (ts.vertices.idx > 0 && size != ts.queue_size) {
            if (save_host(host) != 0)
                return -1;
            draw_queue();
        }
        ts.queue_size = size;
    } else {
        ts.vertices.idx = 0;
        glyph_store_new_queue(&ts.store);
        forget_seen();
    }
    if (ts.vertices.idx == 0 && field_maker_has_done(&ts.fields)) {
        if ((!host && save_host(host) != 0) || file_fields() != 0)
            return -1;
    }
    *start = call_start{ts.vertices.idx, ts.flushes, ts.store.generation};
    return 0;
}

// Lays out every line of str with `font`, the pen at (x, y): the lines whose places are
// remembered are queued at once, the glyphs of the others go into ts.call (and their lines into
// ts.lines); 0, or -1 with ren_errno set and nothing of the call queued.
int lay_out_call(ren_font *font, const char *str, float x, float y, float size, uint32_t rgba,
                 const call_start &start)
{
    const text_fonts fonts = ren_font_line_fonts(font);
    const font_line_metrics m = font_face_line_metrics(&font->face, size);
    const float k = size / base_size;
    ts.call.clear();
    ts.lines.clear();
    float base = y;
    const int r = for_each_line(str, [&](const char *bytes, size_t len) {
        text_line line;
        if (int result = text_layout_line(&fonts, bytes, len, &line))
            return result;
        if (remembered(line)) {
            queue_remembered(line, x, base, m.scale, k, rgba);
        } else {
            ts.lines.push_back(call_line{bytes, len, (uint32_t)ts.call.size(), line.count});
            for (uint32_t i = 0; i < line.count; i++) {
                const text_glyph &tg = line.glyphs[i];
                ts.call.push_back(call_glyph{ren_font_face_of(font, tg.font), tg.glyph, x + (float)tg.x * m.scale,
                                             base - (float)tg.y * m.scale, false, {}});
            }
        }
        base += m.line_height;
        return 0;
    });
    if (r != 0) {
        ts.vertices.idx = start.queued;
        ren_errno = ren_layout_error(r);
        return -1;
    }
    return 0;
}

// Remembers the places of the glyphs of ts.lines in their cached lines, unless a glyph gave up
// its cell during the call (then a place found early may be another glyph's by now).
void remember_lines(ren_font *font, const call_start &start)
{
    if (ts.store.generation != start.generation)
        return;
    const text_fonts fonts = ren_font_line_fonts(font);
    for (const call_line &l : ts.lines) {
        text_line line;
        if (!text_layout_cached(&fonts, l.bytes, l.len, &line) || line.count != l.count)
            continue;
        line.memo->entries.resize(l.count);  // within the room reserved with the line
        for (uint32_t i = 0; i < l.count; i++)
            line.memo->entries[i] = packed(ts.call[l.first + i].ref);
        line.memo->stamp = start.generation;
    }
}

// Finds or makes the cells of ts.call and queues their quads after the call's remembered lines;
// outside a batch, then draws the queue. The host's state is saved (in `host`) outside a batch,
// and in a batch only when the call uploads a cell. 0, or -1 with ren_errno set and none of the
// call's quads queued.
int finish_call(float size, uint32_t rgba, const call_start &start, std::optional<gl_state_scope> &host)
{
    if (ts.call.empty() && ts.batch_open)  // every line was queued from its remembered places
        return 0;
    find_and_make_cells(size);
    bool uploads = !ts.batch_open;
    for (const call_glyph &g : ts.call)
        uploads = uploads || !g.held;
    if (uploads && !host && save_host(host) != 0) {
        ts.vertices.idx = start.queued;  // the call's remembered lines
        return -1;
    }
    if (host)
        bind_for_drawing(size);  // a store that fills up draws the queue
    reserve_quads(ts.call.size());
    const float k = size / base_size;
    for (call_glyph &g : ts.call) {
        if (!(g.held && ts.flushes == start.flushes) && !glyph_cell(g, &g.ref)) {
            ts.vertices.idx = ts.flushes == start.flushes ? start.queued : 0;  // none of this call's quads
            ren_errno = REN_TEXTURE;
            return -1;
        }
        queue_quad(g.ref, g.x, g.y, k, rgba);
    }
    ts.made.clear();
    if (!ts.batch_open)
        flush();
    if (host && gl_take_errors()) {
        ren_errno = REN_DRAW;
        return -1;
    }
    return 0;
}

uint32_t packed_colour(ren_color color)
{
    uint32_t rgba;
    static_assert(sizeof rgba == sizeof color);
    memcpy(&rgba, &color, sizeof color);
    return rgba;
}

// Draws or queues str with a checked font; 0, or -1 with ren_errno set (a full heap fails the call).
int draw_text(ren_font *font, const char *str, float x, float y, float size, ren_color color)
{
    try {
        const uint32_t rgba = packed_colour(color);
        std::optional<gl_state_scope> host;
        call_start start;
        if (begin_call(size, host, &start) != 0)
            return -1;
        if (lay_out_call(font, str, x, y, size, rgba, start) != 0 || finish_call(size, rgba, start, host) != 0)
            return -1;
        remember_lines(font, start);
        return 0;
    } catch (const std::bad_alloc &) {
        ts.vertices.idx = 0;
        ren_errno = REN_FONT;
        return -1;
    }
}

}  // namespace

// --- lifecycle ---

int ren_typeset_check(void)
{
    if (!ts.ready) {
        ren_errno = REN_NOT_READY;
        return -1;
    }
    return ts.batch_open ? ren_check_context() : ren_require_context();  // see save_host
}

int ren_typeset_check_queued(void)
{
    return ts.batch_open ? 0 : ren_typeset_check();  // an open batch is a started path
}

void ren_typeset_forget_face(const font_face *face)
{
    field_maker_drop_face(&ts.fields, face);
    ren_typeset_draw_batch();  // queued quads may show the face's cells, which go now
    glyph_store_forget_font(&ts.store, face->id);
    forget_seen();
}

int ren_typeset_init(void)
{
    if (ts.ready)
        return 0;
    if (!ren.font || !ren.font->file || text_layout_init() != 0) {
        ren_errno = REN_FONT;
        return -1;
    }
    if (ren_fonts_init(ren.font->file, ren.font->file_size) != 0) {
        text_layout_free();
        return -1;
    }
    gl_state_scope host;
    auto fail = [](int code) {
        if (code != REN_SUCCESS)  // else the program's build has set its own
            ren_errno = code;
        delete_objects();
        ren_fonts_free();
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
    ts.copy_pages = GLEW_VERSION_4_3 || GLEW_ARB_copy_image;
    ts.clear_pages = GLEW_VERSION_4_4 || GLEW_ARB_clear_texture;
    glyph_store_init(&ts.store, page_cap());  // pages are made as glyphs need them
    ts.uniform_w = ts.uniform_h = 0;
    ts.uniform_size = 0;
    ts.uniform_srgb = 0;
    ts.viewport_at = glGetUniformLocation(ts.prog, "viewport");
    ts.scale_at = glGetUniformLocation(ts.prog, "pixels_per_texel");
    ts.srgb_at = glGetUniformLocation(ts.prog, "srgb_target");
    glUseProgram(ts.prog);
    glUniform1i(glGetUniformLocation(ts.prog, "coverage_image"), 0);
    glUniform1i(glGetUniformLocation(ts.prog, "fine_image"), 1);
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
    ts.batch_open = false;  // what a batch queued is dropped with the fonts
    field_maker_stop(&ts.fields);  // before the faces its jobs read go
    ren_fonts_free();
    delete_objects();
    glyph_store_free(&ts.store);
    text_layout_free();
    vstack_free(&ts.vertices);
    vstack_free(&ts.last);
    ts.vertices = vstack_init<typeset_vertex>();
    ts.last = vstack_init<typeset_vertex>();
    ts.call = {};
    ts.lines = {};
    ts.made = {};
    ts.made_at = {};
    ts.ready = false;
}

// --- drawing and measuring ---

int ren_typeset_check_call(ren_font *font, const void *str, const void *out, float size)
{
    return check_call(font, str, out, size);
}

int ren_layout_error(int result)
{
    return result == text_layout_too_wide ? REN_RANGE : REN_FONT;
}

int ren_typeset_draw_glyphs(ren_font *font, const ren_placed_glyph *glyphs, size_t count, float size,
                            ren_color color)
{
    try {
        std::optional<gl_state_scope> host;
        call_start start;
        if (begin_call(size, host, &start) != 0)
            return -1;
        ts.call.clear();
        ts.lines.clear();
        for (size_t i = 0; i < count; i++)
            ts.call.push_back(call_glyph{ren_font_face_of(font, glyphs[i].font), glyphs[i].glyph, glyphs[i].x,
                                         glyphs[i].y, false, {}});
        return finish_call(size, packed_colour(color), start, host);
    } catch (const std::bad_alloc &) {
        ts.vertices.idx = 0;
        ren_errno = REN_FONT;
        return -1;
    }
}

int ren_font_draw(ren_font *font, const char *str, float x, float y, float size, ren_color color)
{
    if (check_call(font, str, str, size) != 0)
        return -1;
    return draw_text(font, str, x, y, size, color);
}

int ren_font_measure(ren_font *font, const char *str, float size, ren_text_box *box)
{
    if (check_call(font, str, box, size) != 0)
        return -1;
    const text_fonts fonts = ren_font_line_fonts(font);
    const font_line_metrics m = font_face_line_metrics(&font->face, size);
    int32_t widest = 0;
    int lines = 0;
    const int r = for_each_line(str, [&](const char *line, size_t len) {
        text_line shaped;
        if (int result = text_layout_line(&fonts, line, len, &shaped))
            return result;
        widest = std::max(widest, shaped.advance);
        lines++;
        return 0;
    });
    if (r != 0) {
        ren_errno = ren_layout_error(r);
        return -1;
    }
    *box = ren_text_box{(float)widest * m.scale, m.ascent, m.descent, m.line_height, lines};
    return 0;
}

// --- batches ---

int ren_begin(void)
{
    if (ren_typeset_check() != 0)
        return -1;
    if (ts.batch_open) {
        ren_errno = REN_ORDER;
        return -1;
    }
    ts.batch_open = true;
    text_layout_frame(true);  // the frame's lines stay cached however many there are
    ts.vertices.idx = 0;
    glyph_store_new_queue(&ts.store);
    forget_seen();
    return 0;
}

int ren_end(void)
{
    if (ren_typeset_check() != 0)
        return -1;
    if (!ts.batch_open) {
        ren_errno = REN_ORDER;
        return -1;
    }
    const int r = ren_typeset_draw_batch();
    ts.batch_open = false;
    text_layout_frame(false);
    return r;
}

int ren_typeset_draw_batch(void)
{
    if (!ts.ready || !ts.batch_open || ts.vertices.idx == 0)
        return 0;
    gl_take_errors();  // errors raised before the call are not the module's to report
    {
        gl_state_scope host;
        draw_queue();
    }
    if (gl_take_errors()) {
        ren_errno = REN_DRAW;
        return -1;
    }
    return 0;
}

int ren_draw_text(const char *str, float x, float y, float size, ren_color color)
{
    ren_font *font = ren_default_font();  // checks the typeset path, once for the call
    if (!font || check_arguments(font, str, str, size) != 0)
        return -1;
    return draw_text(font, str, x, y, size, color);
}

int ren_measure_text(const char *str, float size, ren_text_box *box)
{
    return ren_font_measure(ren_default_font(), str, size, box);
}

void ren_typeset_finish_fields(void)
{
    field_maker_wait(&ts.fields);
}

const typeset_vertex *ren_typeset_vertices(void)
{
    return ts.last.items;
}

GLuint ren_typeset_page_texture(uint32_t cls)
{
    return cls < store_classes ? ts.pages[cls].texture : 0;
}
