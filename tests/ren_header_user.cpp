// A host's file that only names the renderer's interface: it must compile with the module's
// include folder alone, without SDL2's include path (the window type is declared, not included).
#include <textren/ren.hpp>

int start(SDL_Window *window)
{
    return ren_init_font(window, "font.ttf") == 0 ? ren_render_text("a", 0, 0, 10, 10, 12) : -1;
}

// SDL.h's include guard: the header reached SDL after all.
#ifdef SDL_h_
#error "<textren/ren.hpp> includes SDL's headers"
#endif
