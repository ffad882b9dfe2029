// Internals of the renderer that its tests reach; not part of the installed interface. Results:
// 0 on success and -1 on failure (with ren_errno set where a public call reports it), or a
// pointer or GL name that is null or 0 on failure; bool answers a question.
#pragma once

#include <cstddef>
#include <cstdint>

#include <GL/glew.h>
#include <SDL2/SDL.h>  // the context the renderer makes for a window

#include "font.hpp"
#include "ren.hpp"

// --- errors ---
enum REN_ERR {
    REN_SUCCESS = 0, REN_ERRNO, REN_INVAL, REN_VERTEX, REN_FRAGMENT, REN_PROGRAM, REN_COMPILE,
    REN_LINK, REN_TEXTURE, REN_CONTEXT, REN_GLEW, REN_FONT, REN_BUFFER,
    REN_NOT_READY,  // a call before a successful start-up or after ren_free
    REN_LIVE,       // a start-up while the renderer is already started
    REN_DRAW,       // the GL raised an error while the module drew
    REN_RANGE,      // an argument outside its range (a typeset size)
    REN_WRONG_CONTEXT,  // a call while the start-up's GL context is not the current one
    REN_BOUNDARY,   // a text offset inside a grapheme cluster
    REN_ORDER,      // a call out of order: ren_begin inside a batch, ren_end outside one
    REN_ERR_COUNT
};
namespace textren {
extern const char *const ren_err_msg[REN_ERR_COUNT];
extern int ren_errno;  // code of the most recent failure; no success resets it
}  // namespace textren
using textren::ren_err_msg;
using textren::ren_errno;

// --- scope guard ---

// Runs a release on every path out of a scope, early returns included.
template <class F> struct scope_exit {
    F release;
    ~scope_exit() { release(); }
};
template <class F> scope_exit(F) -> scope_exit<F>;

#include "ren_vstack.hpp"  // the vertex stacks, inline for the drawing paths

// --- the renderer record ---

// A GL context as the windowing system names it: the handle of GLX's or EGL's current
// context, whichever API made it current (the other is null).
struct ren_context_id {
    const void *glx;  // glXGetCurrentContext()
    const void *egl;  // eglGetCurrentContext(); EGL_NO_CONTEXT is null
};

struct ren_state {
    SDL_GLContext gl;     // the context created for the window; null on the host's context
    font_atlas *font;     // font record and atlas image; owned
    GLuint font_texture;  // RGB texture mirroring the atlas, bound to unit 0 by every use
    GLuint font_prog;     // the text program
    GLuint box_prog;      // kept for the interface: never created, stays 0
    GLuint font_buffer;   // vertex buffer of the queued text
    vtstack font_stack;   // text vertices queued for the next draw
    vcstack box_stack;    // kept for the interface: created and released, never filled
    // Beyond the start-up of a window of its own:
    bool ready;           // a start-up succeeded and ren_free has not run since
    GLuint vertex_array;  // the module's vertex array on the host's context or a core profile;
                          // 0: the context's default one, as ren_init sets it up
    GLuint quad_indices;  // core profile: index buffer drawing quad k as two triangles; else 0
    int index_quads;      // quads quad_indices covers
    ren_context_id context;  // the context of the start-up, which every later call must run on
    GLuint context_marker;   // a labelled vertex array that only that context has; 0 where the
                             // GL has no object labels (the handles are compared there)
};
namespace textren {
extern ren_state ren;
extern int ren_drawable_width;   // drawable size last set (ren_update_viewport or a start-up),
extern int ren_drawable_height;  // in pixels: the viewport of a draw and the scissor box's frame
}  // namespace textren
using textren::ren;
using textren::ren_drawable_width;
using textren::ren_drawable_height;

// --- the start-up's context (ren_context.cpp) ---
ren_context_id ren_current_context(void);
// The start-up's context is current on this thread: it has the module's marker, or, before the
// marker is made or where the GL has no object labels, its handle is the current one.
bool ren_context_is_current(void);
// The check every entry point after a start-up makes before it touches the GL: 0 when the
// renderer is started and its context is current, the errors pending there taken; else -1
// with ren_errno REN_NOT_READY or REN_WRONG_CONTEXT, and no GL call made.
int ren_require_context(void);
// ren_require_context without taking the pending errors: for a call that takes them itself
// before its first GL call that could raise one, if it makes any.
int ren_check_context(void);
// Makes the marker on the current context, where the GL has object labels.
void ren_mark_context(void);
// Benchmarks of the CPU side alone run the calls with no context current, which the check would
// refuse: while set, ren_context_is_current holds.
namespace textren {
extern bool ren_context_unchecked;
}
using textren::ren_context_unchecked;
// GLEW's entry points for the current context; GLEW's result. `hosted`, for the start-ups of a
// host (ren_init_font, ren_init_context): also those of extensions the context does not list in
// the old way, as a core profile lists none there, and on an EGL context as on GLX's; ren_init
// passes GLEW's result on as it comes. The host's setting of glewExperimental is kept.
GLenum ren_load_entry_points(bool hosted);
// Takes the GL errors pending when an entry point begins, on the renderer's context while it
// is started and current, so that no call, a refused one included, leaves them or reports them
// as its own; ren_require_context does it when it lets a call through.
void ren_take_pending_errors(void);

// --- GL resources ---
GLuint ren_compile_program(const char *vs_path, const char *fs_path);
// The same from two terminated source texts (the shaders built into the library).
GLuint ren_compile_sources(const char *vs, const char *fs);
namespace textren {
GLuint shader_compile(const char *shader, int32_t length, GLenum type);
int    shader_compile_error(GLuint shader);
int    shader_link_error(GLuint prog);
}  // namespace textren
using textren::shader_compile;
using textren::shader_compile_error;
using textren::shader_link_error;
GLuint ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale);
// Kept for the interface, not called by the library: an RGBA texture like the RGB one above.
GLuint ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale);

// --- text drawing ---
int ren_draw_font_stack(void);
int ren_cover_quads(int quads, int *covered);  // the quad index buffer, ren_text.cpp
// Kept for the interface, not called by the library (drawing uploads the cells of new glyphs):
// the whole atlas image into the atlas texture, then ren_write_atlas_png; -1 when the GL
// refuses the upload. Inside a gl_state_scope.
namespace textren {
int update_font_texture(void);
}  // namespace textren
using textren::update_font_texture;
// The 32 by 32 cell of g (an entry of the atlas) from the atlas image into the atlas texture,
// bound on unit 0 whatever the host had bound; -1 when the GL refuses the upload. Inside a
// gl_state_scope, which puts the host's bindings and unpack state back.
int ren_upload_glyph_cell(const font_glyph *g);
// Writes the atlas image to "./atlas.png", unless the environment has TEXTREN_NO_ATLAS_PNG=1.
void ren_write_atlas_png(void);
// Decodes one codepoint at s into *cp (U+FFFD for an ill-formed sequence, its maximal
// subpart consumed); returns the bytes processed. A zero byte decodes as codepoint 0 with
// length 1, and nothing past it is read.
size_t ren_decode_utf8(const char *s, uint32_t *cp);

// --- typeset text (ren_typeset.cpp) ---
// Its GL objects (program, vertex array, buffer), the glyph store, the fonts (the default one over
// ren.font's bytes) and the layout module, for a loaded ren.font and a current context: 0, or -1
// with ren_errno set and nothing left behind. The typeset and font calls answer REN_NOT_READY
// until it succeeded.
int  ren_typeset_init(void);
void ren_typeset_free(void);  // while the context exists; harmless when not started

struct typeset_vertex {
    float x, y;       // drawable pixels, origin top-left, y down
    float u, v;       // position in the glyph's page, 0 to 1 across it
    uint16_t page;    // the page: a layer of its class's array texture
    uint16_t kind;    // bit 0: the class (0 base cells on unit 0, 1 fine cells on unit 1);
                      // bit 1: a stand-in's coverage rather than a field
    uint32_t rgba;    // colour: the bytes r, g, b, a in memory order (an int, so that writing it
                      // cannot alias the queue's own fields as byte stores would)
};
struct typeset_counters {
    int draws;              // draw calls of the typeset path
    int last_draw_vertices; // vertices of the most recent one
    int cell_uploads;       // cell uploads of the glyph store's pages
    int generated;          // glyphs whose fields were made (a stand-in's when its field is filed)
    int stand_ins;          // stand-ins made for glyphs whose fields are made in the background
    int fields_handed_over; // the fields of those glyphs handed over: once a glyph until filed
};
namespace textren {
extern typeset_counters ren_typeset_counters;
}
using textren::ren_typeset_counters;
// The vertices of the most recent typeset draw call: four per quad, from the bottom-left corner
// counter-clockwise.
const typeset_vertex *ren_typeset_vertices(void);
// The 2D array texture of the glyph store's pages of class `cls` (0 base, 1 fine cells); 0 before
// the first glyph of the class. For tools that read the pages back.
GLuint ren_typeset_page_texture(uint32_t cls);
// Returns once the fields of every stand-in drawn so far are made (the next call files them).
void ren_typeset_finish_fields(void);
// The environment variable capping the glyph store's pages of each class.
constexpr const char *ren_glyph_pages_variable = "TEXTREN_GLYPH_PAGES";

// --- test seams ---
struct ren_counters {
    int atlas_uploads;      // whole-atlas texture updates
    int cell_uploads;       // single-cell texture updates, one per generated glyph
    int draws;              // draw calls of the text stack
    int last_draw_vertices; // vertices in the most recent draw
    int png_writes;         // atlas PNG rewrites
};
namespace textren {
extern ren_counters ren_test_counters;
// A typeset call with at least this many new glyphs draws stand-ins for them (SIZE_MAX: never).
extern size_t ren_stand_in_glyphs;
}
using textren::ren_test_counters;
using textren::ren_stand_in_glyphs;
