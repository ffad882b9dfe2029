// ren_gl_state: the host's GL state around the renderer's calls. A drawing call saves what it
// is about to change, binds what it uses, and puts the host's state back before it returns,
// so that a host can interleave its own drawing with the module's in one context.
#pragma once

#include <GL/glew.h>

// The pixel-store parameters an upload depends on, in the order of gl_saved_state::unpack.
constexpr int gl_unpack_params = 6;

// What a drawing call may change: the bindings it makes, the blending it needs, the tests it
// switches off, the rasterisation it relies on, the viewport it draws into and the scissor box
// it clips to.
struct gl_saved_state {
    GLint program;              // GL_CURRENT_PROGRAM
    GLint vertex_array;         // GL_VERTEX_ARRAY_BINDING
    GLint array_buffer;         // GL_ARRAY_BUFFER_BINDING
    GLint element_buffer;       // GL_ELEMENT_ARRAY_BUFFER_BINDING of that vertex array
    GLint active_texture;       // GL_ACTIVE_TEXTURE
    GLint texture_unit0;        // GL_TEXTURE_BINDING_2D of unit 0
    GLint texture_arrays[2];    // GL_TEXTURE_BINDING_2D_ARRAY of units 0 and 1 (the glyph store's pages)
    GLint sampler_unit0;        // GL_SAMPLER_BINDING of unit 0: a sampler overrides the texture's filters
    GLint sampler_unit1;        // and of unit 1 (the glyph store's fine pages)
    GLint pixel_unpack_buffer;  // GL_PIXEL_UNPACK_BUFFER_BINDING: uploads read memory without one
    GLint unpack[gl_unpack_params];  // GL_UNPACK_ALIGNMENT, _ROW_LENGTH, _SKIP_ROWS, _SKIP_PIXELS,
                                     // _IMAGE_HEIGHT, _SKIP_IMAGES
    GLboolean blend;            // GL_BLEND enabled
    GLint blend_func[4];        // source and destination factors, RGB then alpha
    GLint blend_equation[2];    // RGB and alpha
    GLboolean cull_face;        // GL_CULL_FACE enabled
    GLboolean depth_test;       // GL_DEPTH_TEST enabled
    GLint polygon_mode[2];      // GL_POLYGON_MODE of front and back faces
    GLboolean primitive_restart;    // GL_PRIMITIVE_RESTART enabled
    GLint viewport[4];          // x, y, width, height
    GLboolean scissor_test;     // GL_SCISSOR_TEST enabled
    GLint scissor_box[4];       // x, y, width, height
};

// Which parts a restore leaves as the call set them.
enum gl_keep {
    GL_KEEP_NOTHING = 0,
    GL_KEEP_SCISSOR = 1,  // the scissor test and box stay in force (the clipped text call)
};

namespace textren {

gl_saved_state gl_save_state(void);
void           gl_restore_state(const gl_saved_state *saved, gl_keep keep);

// Uploads read client memory as it lies: no pixel unpack buffer, rows one after another from
// the first pixel, each starting on a 4-byte boundary. Within a gl_state_scope, which puts the
// host's unpack state back.
void gl_unpack_from_memory(void);

// The fixed-function state of a text draw, whatever the host left set: coverage blended in alpha
// (a destination's alpha taking `alpha_source` times the source's), no culling or depth test,
// filled polygons without primitive restart (an index of a quad would end its triangles), no
// sampler object on units 0 and 1 (the text textures' own filters apply), and the drawable of
// `width` by `height` pixels as viewport. Within a gl_state_scope.
void gl_set_text_draw_state(GLenum alpha_source, int width, int height);

// True when the draw framebuffer stores sRGB: GL_FRAMEBUFFER_SRGB is enabled and its first
// draw buffer's colour encoding is sRGB, so the GL encodes what a fragment writes.
bool gl_draws_srgb(void);

// Takes every pending GL error, so that none is left for the next caller; true when there
// was one.
bool gl_take_errors(void);

// Makes the host's program current again, or none when it no longer exists: a program the host
// deleted while it was current lived on only as long as it stayed current.
void gl_use_host_program(GLint program);

// Saves the state when made and restores it when it goes, early returns included.
struct gl_state_scope {
    gl_saved_state saved = gl_save_state();
    gl_keep keep = GL_KEEP_NOTHING;
    ~gl_state_scope() { gl_restore_state(&saved, keep); }
};

}  // namespace textren
using textren::gl_save_state;
using textren::gl_restore_state;
using textren::gl_unpack_from_memory;
using textren::gl_set_text_draw_state;
using textren::gl_draws_srgb;
using textren::gl_take_errors;
using textren::gl_use_host_program;
using textren::gl_state_scope;
