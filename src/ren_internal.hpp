// Internals of the renderer that its tests reach; not part of the installed interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include <GL/glew.h>

#include "font.hpp"
#include "ren.hpp"

// --- errors ---
enum REN_ERR {
    REN_SUCCESS = 0, REN_ERRNO, REN_INVAL, REN_VERTEX, REN_FRAGMENT, REN_PROGRAM, REN_COMPILE,
    REN_LINK, REN_TEXTURE, REN_CONTEXT, REN_GLEW, REN_FONT, REN_BUFFER, REN_ERR_COUNT
};
extern const char *const ren_err_msg[REN_ERR_COUNT];
extern int ren_errno;  // code of the most recent failure; no success resets it

// --- the renderer record ---
struct ren_state {
    SDL_GLContext gl;     // the context created for the window
    font_atlas *font;     // font record and atlas image; owned
    GLuint font_texture;  // RGB texture mirroring the atlas, bound to unit 0 for good
    GLuint font_prog;     // the text program
    GLuint box_prog;      // never created; stays 0
    GLuint font_buffer;   // vertex buffer of the queued text
    vtstack font_stack;   // text vertices queued for the next draw
    vcstack box_stack;    // created and released, never filled
};
extern ren_state ren;
extern int ren_drawable_height;  // height last given to ren_update_viewport, for the scissor box

// --- GL resources ---
GLuint ren_compile_program(const char *vs_path, const char *fs_path);
GLuint shader_compile(const char *shader, int32_t length, GLenum type);
int    shader_compile_error(GLuint shader);
int    shader_link_error(GLuint prog);
GLuint ren_texturergb_2d(const char *buf, int w, int h, int upscale, int downscale);
GLuint ren_texturergba_2d(const char *buf, int w, int h, int upscale, int downscale);

// --- text drawing ---
int ren_draw_font_stack(void);
int update_font_texture(void);
// Decodes one codepoint at s into *cp (U+FFFD for an ill-formed sequence, its maximal
// subpart consumed); returns the bytes processed. A zero byte decodes as codepoint 0 with
// length 1, and nothing past it is read.
size_t ren_decode_utf8(const char *s, uint32_t *cp);

// --- test seams ---
struct ren_counters {
    int atlas_uploads;      // whole-atlas texture updates
    int draws;              // draw calls of the text stack
    int last_draw_vertices; // vertices in the most recent draw
    int png_writes;         // atlas PNG rewrites
};
extern ren_counters ren_test_counters;
// The stacks take their memory through this; a test may swap it to make a growth fail.
extern void *(*vstack_realloc)(void *ptr, size_t size);
