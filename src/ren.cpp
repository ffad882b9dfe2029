// ren: renderer start-up and tear-down. The error table, shader programs and textures live in
// ren_gl.cpp, text drawing and the vertex stacks in ren_text.cpp and ren_stack.cpp, the host's
// GL state around a call in ren_gl_state.cpp.
#include <cstddef>
#include <cstdint>
#include <optional> // the host's state kept around a start-up on its context

#include <GL/glew.h>  // GL entry points beyond 1.1, loaded at start-up
#include <SDL2/SDL.h>

#include "builtin_shaders.hpp"  // the shaders in shaders/, compiled into the library
#include "font.hpp"
#include "ren.hpp"
#include "ren_gl_state.hpp"
#include "ren_internal.hpp"

// --- constants ---

constexpr char font_path[] = "./monospace.ttf";
constexpr char vertshader_path[] = "./font_vertshader.glsl";
constexpr char fragshader_path[] = "./font_fragshader.glsl";

// --- module state ---

namespace textren {

ren_state ren;
int ren_drawable_width;
int ren_drawable_height;

}  // namespace textren

// --- private helpers ---

namespace {

// The text program from the sources built into the library.
GLuint compile_builtin_program(void)
{
    return ren_compile_sources(textren::builtin_shader::font_vertshader, textren::builtin_shader::font_fragshader);
}

}  // namespace

// --- start-up ---

// How a start-up sets the module up on its context.
struct ren_setup {
    const char *font_path;  // the font file
    bool embedded;          // a host's start-up: a font file that may fail without ending the
                            // process, and the shaders built into the library; else the
                            // specified files in the working directory
    bool host_context;      // the context is the host's: its bindings are kept as they were
    bool core_profile;      // no default vertex array and no GL_QUADS
};

namespace {

// Blending for coverage in alpha, no culling or depth, every draw clipped to its box.
void set_fixed_state(void)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_TEXTURE_2D);
}

// Attribute 0: pixel position, attribute 1: atlas texel position; both pairs of ints that
// reach the shader as floats, in the vertex array bound, with the quad index buffer where
// there is one. The pointers keep referring to font_buffer after the unbind.
void set_vertex_format(void)
{
    glBindBuffer(GL_ARRAY_BUFFER, ren.font_buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, sizeof(v_text), (const void *)offsetof(v_text, pos));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, sizeof(v_text), (const void *)offsetof(v_text, uv));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (ren.quad_indices) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ren.quad_indices);  // kept by the vertex array
}

}  // namespace
static_assert(sizeof(v_text) == 16 && offsetof(v_text, uv) == 8, "the buffer's vertex format");

namespace {

bool is_core_profile(void)
{
    GLint mask = 0;
    if (GLEW_VERSION_3_2) glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    return (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
}

// The drawable size in pixels: the size uniform of the text program, the viewport of a draw
// and the frame of the scissor box. The host's current program stays current.
void set_drawable_size(int w, int h)
{
    ren_drawable_width = w;
    ren_drawable_height = h;
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glUseProgram(ren.font_prog);
    glUniform2i(0, w, h);
    gl_use_host_program(current);
}

// The module's GL objects, on the context that made them.
void delete_gl_objects(void)
{
    if (ren.font_prog) {
        // A program still current would outlive its deletion; deleted buffers, textures and
        // vertex arrays are unbound by the GL itself.
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        if ((GLuint)current == ren.font_prog) glUseProgram(0);
        glDeleteProgram(ren.font_prog);
    }
    if (ren.font_texture) glDeleteTextures(1, &ren.font_texture);
    if (ren.font_buffer) glDeleteBuffers(1, &ren.font_buffer);
    if (ren.quad_indices) glDeleteBuffers(1, &ren.quad_indices);
    if (ren.vertex_array) glDeleteVertexArrays(1, &ren.vertex_array);
    if (ren.context_marker) glDeleteVertexArrays(1, &ren.context_marker);
    if (!ren.gl) gl_take_errors();  // the host's context: nothing of the module's left pending
}

// Everything the module made, released in any state a start-up may have reached: GL objects
// while their context is current (a name is only set once GLEW is loaded), then the context if
// it is the module's own, then the memory. Under another context, or none, the names are only
// forgotten: they died with their context, or belong to it and go with it. The record ends as
// at program start.
void release_renderer(void)
{
    ren_typeset_free();  // its objects first, while the context exists
    if (ren_context_is_current()) delete_gl_objects();
    if (ren.gl) SDL_GL_DeleteContext(ren.gl);
    vtstack_free(&ren.font_stack);
    vcstack_free(&ren.box_stack);
    if (ren.font) font_free(ren.font);
    ren = ren_state{};
}

// The one start-up of the module's resources on the current context, whose entry points are
// loaded: the font, the atlas texture, the text program, the stacks, the vertex buffer and
// its format (in a vertex array of the module's own on the host's context or in a core
// profile, with the quad index buffer in a core profile). 0 with the renderer ready, or -1
// with ren_errno set; the caller then releases what was made.
int create_resources(const ren_setup &setup)
{
    std::optional<gl_state_scope> host;  // the host's bindings stay as they were
    if (setup.host_context) host.emplace();
    gl_take_errors();  // errors raised before belong to whoever raised them
    ren.context = ren_current_context();  // every later call must run on this one
    ren_mark_context();

    ren.font = font_init();  // ends the program when there is no memory
    if ((setup.embedded ? font_load_file(ren.font, setup.font_path) : font_load(ren.font, setup.font_path)) != 0) {
        ren_errno = REN_FONT;
        return -1;
    }
    gl_unpack_from_memory();  // the atlas image as it lies, whatever the host's pixel store says
    ren.font_texture = ren_texturergb_2d((const char *)ren.font->atlas, (int)ren.font->width,
                                         (int)ren.font->height, GL_LINEAR, GL_LINEAR);
    if (!ren.font_texture) return -1;
    if (gl_take_errors()) {
        ren_errno = REN_TEXTURE;
        return -1;
    }
    ren.font_prog = setup.embedded ? compile_builtin_program() : ren_compile_program(vertshader_path, fragshader_path);
    if (!ren.font_prog) return -1;

    ren.font_stack = vtstack_init();
    ren.box_stack = vcstack_init();
    if (setup.host_context || setup.core_profile) {
        glGenVertexArrays(1, &ren.vertex_array);
        glBindVertexArray(ren.vertex_array);
    }
    glGenBuffers(1, &ren.font_buffer);
    if (setup.core_profile) glGenBuffers(1, &ren.quad_indices);
    if (!ren.font_buffer || (setup.core_profile && (!ren.vertex_array || !ren.quad_indices))) {
        ren_errno = REN_BUFFER;
        return -1;
    }
    set_vertex_format();
    if (gl_take_errors()) {
        ren_errno = REN_BUFFER;
        return -1;
    }
    if (ren_typeset_init() != 0) return -1;  // typeset text: its program, buffers and texture
    ren.ready = true;
    return 0;
}

// The start-up on a context made for the window: 0; -1 or GLEW's code of a failed load, with
// ren_errno set and nothing left behind.
int start_in_window(SDL_Window *w, const char *font_path, bool embedded)
{
    ren.gl = SDL_GL_CreateContext(w);
    if (!ren.gl) {
        ren_errno = REN_CONTEXT;
        return -1;
    }
    set_fixed_state();  // GL_TEXTURE_2D is refused by a core profile: that error is taken
    GLenum glew = ren_load_entry_points(embedded);
    if (glew != GLEW_OK) {
        ren_errno = REN_GLEW;
        release_renderer();
        return (int)glew;
    }
    if (create_resources({font_path, embedded, false, is_core_profile()}) != 0) {
        release_renderer();
        return -1;
    }
    return 0;
}

// A start-up may begin only while no renderer is live.
bool refuse_second_start(void)
{
    ren_take_pending_errors();
    if (!ren.ready) return false;
    ren_errno = REN_LIVE;
    return true;
}

// The frame of a new window's renderer starts grey.
void clear_frame(void)
{
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

// --- lifecycle ---

int ren_init(SDL_Window *w)
{
    if (refuse_second_start()) return -1;
    if (!w) {
        ren_errno = REN_INVAL;
        return -1;
    }
    if (int started = start_in_window(w, font_path, false); started != 0) return started;
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    ren_update_viewport(width, height);
    clear_frame();
    return 0;
}

int ren_init_font(SDL_Window *w, const char *font_path)
{
    if (refuse_second_start()) return -1;
    if (!w || !font_path) {
        ren_errno = REN_INVAL;
        return -1;
    }
    if (start_in_window(w, font_path, true) != 0) return -1;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(w, &width, &height);
    ren_update_viewport(width, height);
    clear_frame();
    return 0;
}

int ren_init_context(const char *font_path)
{
    if (refuse_second_start()) return -1;
    // A GL 1.1 query, answered without GLEW: null when no context is current.
    const bool current = glGetString(GL_VERSION) != nullptr;
    if (current) gl_take_errors();  // the host's, before even a refusal
    if (!font_path) {
        ren_errno = REN_INVAL;
        return -1;
    }
    if (!current) {
        ren_errno = REN_CONTEXT;
        return -1;
    }
    if (ren_load_entry_points(true) != GLEW_OK) {
        ren_errno = REN_GLEW;
        return -1;
    }
    if (!GLEW_VERSION_3_3) {  // the shaders' version
        ren_errno = REN_CONTEXT;
        return -1;
    }
    if (create_resources({font_path, true, true, is_core_profile()}) != 0) {
        release_renderer();
        return -1;
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    set_drawable_size(viewport[2], viewport[3]);
    return 0;
}

int ren_update_viewport(int w, int h)
{
    if (ren_require_context() != 0) return -1;
    if (w < 0 || h < 0) {
        ren_errno = REN_INVAL;
        return -1;
    }
    glViewport(0, 0, w, h);
    set_drawable_size(w, h);
    return 0;
}

// Before a start-up, after a failed one and a second time there is nothing to release. Under a
// context other than the start-up's the GL names are forgotten, not deleted, so that a new
// start-up may follow on a new context.
int ren_free(void)
{
    ren_take_pending_errors();
    if (ren.ready) release_renderer();
    return 0;
}
