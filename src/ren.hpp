// ren: draws UTF-8 text in an OpenGL window from the font atlas's distance fields.
//
// Calling order, all on the thread that called ren_init: ren_init once, then any number of
// ren_render_text and ren_update_viewport, then at most one ren_free. Pixel positions have
// their origin at the window's top-left corner with y growing downward. Results: 0 on
// success; on failure -1 (ren_init may also return the GL loader's code) with the reason
// in ren_strerror(). Drawing neither clears nor presents the frame: the host swaps buffers.
//
// A glyph drawn for the first time is generated and its atlas cell uploaded; a drawing call
// that added glyphs then rewrites "./atlas.png" in the working directory, once, unless the
// environment has TEXTREN_NO_ATLAS_PNG=1. TEXTREN_THREADS (the font's loading threads) is in
// font.hpp.
#pragma once

#include <cstdint>

#include <SDL2/SDL.h>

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

vtstack vtstack_init(void);
int     vtstack_grow(vtstack *stack, int step);       // 0, or -1 with the stack unchanged
int     vtstack_push(vtstack *stack, const v_text *e); // 0, or -1 with nothing stored
v_text  vtstack_pop(vtstack *stack);                   // the top element, or all zero
int     vtstack_clear(vtstack *stack);                 // keeps the storage
int     vtstack_free(vtstack *stack);

vcstack vcstack_init(void);
int     vcstack_grow(vcstack *stack, int step);
int     vcstack_push(vcstack *stack, const v_col *e);
v_col   vcstack_pop(vcstack *stack);
int     vcstack_clear(vcstack *stack);
int     vcstack_free(vcstack *stack);

int         ren_init(SDL_Window *w);
int         ren_update_viewport(int w, int h);
int         ren_free(void);
// Draws str with the pen starting at (x, y), clipped to the box from (x, y) to (x + w, y + h).
// `size` has no effect: the glyph size is fixed by the atlas.
int         ren_render_text(const char *str, int x, int y, int w, int h, int size);
const char *ren_strerror(void);
